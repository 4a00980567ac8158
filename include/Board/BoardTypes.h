// Types the board modules share: pads, register descriptors, device locations.
#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// GPIO pad identifier: chipset series, group index within the chipset's
// group table, pad number within the group.
typedef UINT32 GpioPadId;
namespace GpioPadFields {
using Series = BitField<UINT32, 24, 8>;
using Group = BitField<UINT32, 16, 8>;
using Pad = BitField<UINT32, 0, 16>;
}  // namespace GpioPadFields

constexpr GpioPadId GpioPad(UINT32 Series, UINT32 Group, UINT32 Pad) {
  return GpioPadFields::Series::Place(Series) | GpioPadFields::Group::Place(Group) | GpioPadFields::Pad::Place(Pad);
}

// The chipset's private configuration space: 64 KiB of registers for each
// sideband port, at a fixed place in memory.
constexpr UINT32 CHIPSET_PRIVATE_BASE = 0xFD000000;
constexpr UINT32 CHIPSET_PRIVATE_SIZE = 0x01000000;
namespace PrivateAddressFields {
using Offset = BitField<UINT32, 0, 16>;
using Port = BitField<UINT32, 16, 8>;
}  // namespace PrivateAddressFields

constexpr UINT32 PrivateRegisterAddress(UINT32 Port, UINT32 Offset) {
  return CHIPSET_PRIVATE_BASE | PrivateAddressFields::Port::Place(Port) | PrivateAddressFields::Offset::Place(Offset);
}

// Pad configuration record: two little-endian words whose fields are written
// as (value << 1) | 1.
struct PadConfigRecord {
  UINT32 W0;
  UINT32 W1;
};
static_assert(sizeof(PadConfigRecord) == 8, "pad configuration record is 8 bytes");

// A pad's two configuration registers in the GPIO community (DW0 at 8n, DW1
// at 8n + 4 from the group's pad configuration offset), the fields a record
// reaches.
namespace PadDw0Fields {
using TxState = BitFlag<UINT32, 0>;
using RxState = BitFlag<UINT32, 1>;  // the pad's input level, set by the pin
using RxTxDisable = BitField<UINT32, 8, 2>;
using PadMode = BitField<UINT32, 10, 3>;
using Route = BitField<UINT32, 17, 4>;
using RxInvert = BitFlag<UINT32, 23>;
using RxEventConfig = BitField<UINT32, 25, 2>;
using RxRawOverride = BitFlag<UINT32, 28>;
using ResetConfig = BitField<UINT32, 30, 2>;
}  // namespace PadDw0Fields
namespace PadDw1Fields {
using Termination = BitField<UINT32, 10, 4>;
using PadTolerance = BitFlag<UINT32, 25>;
}  // namespace PadDw1Fields

// The record's words. A field that reaches a register field of n bits is
// n + 1 bits wide and holds (value << 1) | 1: all zero leaves the register
// field alone. The ownership and enable requests are single bits; those of
// the enable lie inside the routing field.
namespace PadRecordW0Fields {
using PadMode = BitField<UINT32, 0, 4>;
using HostOwnershipClear = BitFlag<UINT32, 4>;
using HostOwnershipSet = BitFlag<UINT32, 5>;
using RxTxDisable = BitField<UINT32, 6, 3>;
using RxInvert = BitField<UINT32, 9, 2>;
using TxState = BitField<UINT32, 11, 2>;
using Route = BitField<UINT32, 13, 5>;
using EnableClear = BitFlag<UINT32, 13>;
using EnableSet = BitFlag<UINT32, 16>;
using RxEventConfig = BitField<UINT32, 18, 3>;
using ResetConfig = BitField<UINT32, 21, 3>;
using Termination = BitField<UINT32, 25, 5>;
using PadTolerance = BitField<UINT32, 30, 2>;
}  // namespace PadRecordW0Fields
namespace PadRecordW1Fields {
using LockRequest = BitFlag<UINT32, 0>;
using LockConfig = BitFlag<UINT32, 1>;
using LockOutput = BitFlag<UINT32, 2>;
using RxRawOverride = BitField<UINT32, 3, 2>;
}  // namespace PadRecordW1Fields

// Register access descriptor: address, location, attribute and host data.
struct RegAccessDescriptor {
  UINT32 Address;
  UINT32 Location;
  UINT32 Attribute;
  VOID *HostData;
};

// Attribute word: the target type and the width code.
namespace RegAttributeFields {
using Type = BitField<UINT32, 0, 8>;
using Width = BitField<UINT32, 8, 4>;
}  // namespace RegAttributeFields

// Target types.
enum RegAccessType : UINT32 {
  REG_TYPE_PCIE = 0,        // one PCI Express configuration register
  REG_TYPE_PCIE_BLOCK = 1,  // a run of them
  REG_TYPE_CSR = 2,         // a processor configuration register
  REG_TYPE_COUNT = 3,
};

// Width codes: element size in bits 0-1 (8, 16, 32, 64 bits). Codes 4-7 keep
// the device address fixed during a block access, codes 8-11 the buffer
// position; codes 0-3 advance both.
enum RegAccessWidth : UINT32 {
  REG_WIDTH_8 = 0,
  REG_WIDTH_16 = 1,
  REG_WIDTH_32 = 2,
  REG_WIDTH_64 = 3,
  REG_WIDTH_FIFO_8 = 4,
  REG_WIDTH_FIFO_64 = 7,
  REG_WIDTH_FILL_8 = 8,
  REG_WIDTH_FILL_64 = 11,
  REG_WIDTH_LIMIT = 12,
};

constexpr UINT32 RegAttribute(UINT32 Type, UINT32 Width) {
  return RegAttributeFields::Type::Place(Type) | RegAttributeFields::Width::Place(Width);
}

// PCI Express targets: the address word is a configuration address (Pci.h);
// the location word holds the PCI segment and, for a block, the number of
// elements.
namespace PcieLocationFields {
using Segment = BitField<UINT32, 0, 16>;
using BlockCount = BitField<UINT32, 16, 16>;
}  // namespace PcieLocationFields

// Processor configuration register (CSR) targets. Address word: the register
// offset in its function's configuration space, a bit that only takes part in
// the translation cache's key, the width code, the pseudo-offset flag, the
// functional block and the box type. Location word: box instance and socket;
// the upper half only takes part in the cache comparison.
namespace CsrAddressFields {
using Offset = BitField<UINT32, 0, 12>;
using Carried = BitFlag<UINT32, 12>;
using Width = BitField<UINT32, 13, 2>;
using PseudoOffset = BitFlag<UINT32, 15>;
using FunctionalBlock = BitField<UINT32, 16, 8>;
using BoxType = BitField<UINT32, 24, 8>;
using Page = BitField<UINT32, 12, 20>;  // everything above the offset: the cache key
}  // namespace CsrAddressFields
namespace CsrLocationFields {
using Instance = BitField<UINT32, 0, 8>;
using Socket = BitField<UINT32, 8, 8>;
using Carried = BitField<UINT32, 16, 16>;
}  // namespace CsrLocationFields

#if defined(__x86_64__)
static_assert(sizeof(RegAccessDescriptor) == 24, "");
#else
static_assert(sizeof(RegAccessDescriptor) == 16, "");
#endif
static_assert(__builtin_offsetof(RegAccessDescriptor, HostData) == (sizeof(VOID *) == 8 ? 16 : 12), "");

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

// Configuration registers of the board's own PCI Express devices: the byte
// of an onboard root port that reads 0x43 ('C') once its link has trained as
// the board expects, and where the onboard network controllers keep their
// device serial number (8 bytes).
constexpr UINT32 ROOT_PORT_LINK_STATUS = 0xA2;
constexpr UINT8 ROOT_PORT_LINK_TRAINED = 0x43;
constexpr UINT32 NIC_DEVICE_SERIAL_NUMBER = 0x140;

// Where an onboard network controller keeps its station address in its
// register window: six bytes in a row (plain), or bytes 0-3 and, 0x20
// further on than their place, bytes 4-5 (split).
constexpr UINT32 NIC_MAC_REGISTER_PLAIN = 0x5400;
constexpr UINT32 NIC_MAC_REGISTER_SPLIT = 0x1E2120;
constexpr UINT32 NIC_MAC_SPLIT_LOW_BYTES = 4;
constexpr UINT32 NIC_MAC_SPLIT_HIGH_DISTANCE = 0x20;

#ifndef KORVANE_BOARD_VENDOR_ID
#define KORVANE_BOARD_VENDOR_ID 0x4B56
#endif
// PCI subsystem vendor identifier of the board maker.
constexpr UINT16 BOARD_VENDOR_ID = KORVANE_BOARD_VENDOR_ID;
