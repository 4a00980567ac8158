// The GPIO groups (communities) of the server-class chipset: each group's
// sideband port and where its registers sit in that port's private
// configuration space (16-bit register offsets). The modules program and
// read pads through this table; the simulator's chipset lays out its private
// space from it.
#pragma once
#include "Uefi/UefiBaseType.h"

struct GpioGroupRow {
  UINT8 PortId;
  UINT16 PadOwnershipOffset;   // 4 bits per pad, 8 pads per register
  UINT16 HostOwnershipOffset;  // 1 bit per pad
  UINT16 EnableOffset;         // 1 bit per pad
  UINT16 ConfigLockOffset;     // 1 bit per pad, 32 pads per register
  UINT16 OutputLockOffset;     // as the configuration lock
  UINT16 PadConfigOffset;      // pad n: DW0 at + 8n, DW1 at + 8n + 4
  UINT8 PadCount;
};

constexpr UINT32 GPIO_GROUP_COUNT = 13;
// The chipset series in the identifiers of these groups' pads.
constexpr UINT32 GPIO_SERIES_SERVER = 1;
constexpr UINT16 GPIO_NO_REGISTER = 0xFFFF;  // a group without this register

// In group index order.
inline constexpr GpioGroupRow GPIO_GROUPS[GPIO_GROUP_COUNT] = {
    // port  pad own  host own  enable  cfg lock  out lock  pad cfg  pads
    {0xAF, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 24},  // 0
    {0xAF, 0x2C, 0x84, 0x134, 0x68, 0x6C, 0x4C0, 24},  // 1
    {0xAE, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 24},  // 2
    {0xAE, 0x2C, 0x84, 0x134, 0x68, 0x6C, 0x4C0, 24},  // 3
    {0xAE, 0x38, 0x88, 0x138, 0x70, 0x74, 0x580, 13},  // 4
    {0xAF, 0x38, 0x88, 0x138, 0x70, 0x74, 0x580, 24},  // 5
    {0x11, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 24},  // 6: board revision straps
    {0x11, 0x2C, 0x84, 0x134, 0x68, 0x6C, 0x4C0, 24},  // 7
    {0xAC, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 11},  // 8
    {0xAB, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 24},  // 9
    {0xAB, 0x2C, 0x84, 0x134, 0x68, 0x6C, 0x4C0, 11},  // 10
    {0x11, 0x38, 0x88, 0x138, 0x70, 0x74, 0x580, 20},  // 11
    {0xAD, 0x20, 0x80, 0x130, 0x60, 0x64, 0x400, 12},  // 12
};
