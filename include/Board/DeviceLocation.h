#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// A PCI bus, device and function in 16 bits, as device locations carry them.
namespace PciLocationFields {
using Function = BitField<UINT16, 0, 3>;
using Device = BitField<UINT16, 3, 5>;
using Bus = BitField<UINT16, 8, 8>;
}  // namespace PciLocationFields

constexpr UINT16 PciLocation(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return static_cast<UINT16>(PciLocationFields::Bus::Place(static_cast<UINT16>(Bus)) |
                             PciLocationFields::Device::Place(static_cast<UINT16>(Device)) |
                             PciLocationFields::Function::Place(static_cast<UINT16>(Function)));
}

// Device location code kept in configuration tokens. In the token form
// (token selector 1 to 4, byte selector 0 to 5) the bus is byte ByteSelector
// of the platform's bus-number token TokenSelector, and the low word holds
// the device and function; any other code is literal: its low word is the
// bus, device and function.
typedef UINT32 DeviceLocation;
namespace DeviceLocationFields {
using Word = BitField<UINT32, 0, 16>;
using ByteSelector = BitField<UINT32, 16, 4>;
using TokenSelector = BitField<UINT32, 20, 4>;
}  // namespace DeviceLocationFields

constexpr DeviceLocation DeviceLocationInBusToken(UINT32 Token, UINT32 Byte, UINT32 Device, UINT32 Function) {
  return DeviceLocationFields::TokenSelector::Place(Token) | DeviceLocationFields::ByteSelector::Place(Byte) |
         DeviceLocationFields::Word::Place(PciLocation(0, Device, Function));
}
constexpr DeviceLocation DeviceLocationLiteral(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return PciLocation(Bus, Device, Function);
}

// Marks a location as not in use (a literal code: bus 0x88, device 17).
constexpr DeviceLocation DEVICE_LOC_ABSENT = 0x88888888;

// Device locations the pre-memory module writes for the driver phase: a
// device on the bus kept in one byte of the platform's first bus-number
// token, or bus 0, device 28, function 4 itself.
constexpr DeviceLocation LOC_BUS_TOKEN1_BYTE3_DEVICE2 = DeviceLocationInBusToken(1, 3, 2, 0);
constexpr DeviceLocation LOC_BUS_TOKEN1_BYTE3_DEVICE0 = DeviceLocationInBusToken(1, 3, 0, 0);
constexpr DeviceLocation LOC_BUS_TOKEN1_BYTE2_DEVICE2 = DeviceLocationInBusToken(1, 2, 2, 0);
constexpr DeviceLocation LOC_BUS_TOKEN1_BYTE1_DEVICE3 = DeviceLocationInBusToken(1, 1, 3, 0);
constexpr DeviceLocation LOC_BUS_TOKEN1_BYTE1_DEVICE2 = DeviceLocationInBusToken(1, 1, 2, 0);
constexpr DeviceLocation LOC_BUS0_DEVICE28_FUNCTION4 = DeviceLocationLiteral(0, 28, 4);
static_assert(LOC_BUS_TOKEN1_BYTE3_DEVICE2 == 0x130010 && LOC_BUS_TOKEN1_BYTE3_DEVICE0 == 0x130000 &&
                  LOC_BUS_TOKEN1_BYTE2_DEVICE2 == 0x120010 && LOC_BUS_TOKEN1_BYTE1_DEVICE3 == 0x110018 &&
                  LOC_BUS_TOKEN1_BYTE1_DEVICE2 == 0x110010 && LOC_BUS0_DEVICE28_FUNCTION4 == 0xE4,
              "the codes the driver phase decodes");
