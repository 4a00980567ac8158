// Types the board modules share: pads, register descriptors, device locations.
#pragma once
#include "Uefi/UefiBaseType.h"

// GPIO pad identifier: bits 31-24 chipset series, 23-16 group, 15-0 pad.
typedef UINT32 GpioPadId;

constexpr GpioPadId GpioPad(UINT32 Series, UINT32 Group, UINT32 Pad) {
  return (Series << 24) | (Group << 16) | Pad;
}

// Pad configuration record: two little-endian words whose fields are written
// as (value << 1) | 1.
struct PadConfigRecord {
  UINT32 W0;
  UINT32 W1;
};
static_assert(sizeof(PadConfigRecord) == 8, "pad configuration record is 8 bytes");

// Register access descriptor: address, location, attribute and host data.
struct RegAccessDescriptor {
  UINT32 Address;
  UINT32 Location;
  UINT32 Attribute;
  VOID *HostData;
};
#if defined(__x86_64__)
static_assert(sizeof(RegAccessDescriptor) == 24, "");
#else
static_assert(sizeof(RegAccessDescriptor) == 16, "");
#endif
static_assert(__builtin_offsetof(RegAccessDescriptor, HostData) == (sizeof(VOID *) == 8 ? 16 : 12), "");

// Device location code kept in configuration tokens.
typedef UINT32 DeviceLocation;
constexpr DeviceLocation DEVICE_LOC_ABSENT = 0x88888888;

#ifndef KORVANE_BOARD_VENDOR_ID
#define KORVANE_BOARD_VENDOR_ID 0x4B56
#endif
// PCI subsystem vendor identifier of the board maker.
constexpr UINT16 BOARD_VENDOR_ID = KORVANE_BOARD_VENDOR_ID;
