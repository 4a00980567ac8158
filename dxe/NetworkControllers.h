// The network controllers the board is built with, as the station-address
// hook tells them apart, and the conversion of address text into bytes.
#pragma once
#include "Board/BoardIoMap.h"

namespace KORVANE_NS {

// How a known controller gives its station address.
enum : UINT8 {
  // Address bytes 0-3 at register offset 0x1E2120 and bytes 4-5 at 0x1E2144;
  // when the first controller is one, all four ports are read this way.
  NIC_SPLIT_REGISTERS = 1u << 0,
  // Address taken from the PCI Express device serial number.
  NIC_SERIAL_NUMBER = 1u << 1,
  // No address of its own: reported as six bytes 0xFF.
  NIC_NO_ADDRESS = 1u << 2,
};

// Class code reported for the onboard controller.
enum : UINT8 {
  NIC_CLASS_BASIC = 0,
  NIC_CLASS_OTHER = 1,
  NIC_CLASS_HIGH_SPEED = 3,
  NIC_CLASS_NONE = 0xFF,  // in the table: the controller takes the default class
};

struct KnownController {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 NicClass;
  UINT8 Flags;
};

// The entry for a vendor/device word (configuration register 0: vendor in
// bits 0-15, device in bits 16-31); null for a controller not in the table.
const KnownController *FindController(UINT32 VendorDevice);

// Class code of the first controller from its vendor/device word and its
// subsystem word (register 0x2C: subsystem vendor in bits 0-15, subsystem
// in bits 16-31). Board-maker subsystems of the high-speed mezzanine
// population override the controller's own class.
UINT8 NicClassOf(UINT32 VendorDevice, UINT32 Subsystem);

// Offset from the memory base of each port at which its address bytes are
// read, chosen by the first controller.
constexpr UINT32 MAC_REGISTER_PLAIN = NIC_MAC_REGISTER_PLAIN;
constexpr UINT32 MAC_REGISTER_SPLIT = NIC_MAC_REGISTER_SPLIT;

// Converts twelve hexadecimal characters, most significant digit first,
// into six address bytes. EFI_INVALID_PARAMETER, with Mac left alone, when
// any character is not a hexadecimal digit (0-9, A-F, a-f).
EFI_STATUS MacFromHexText(const UINT8 *Text, UINT8 *Mac);

}  // namespace KORVANE_NS
