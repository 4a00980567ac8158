// The message interface of the chipset's primary-to-sideband bridge (bus 0,
// device 31, function 1): its registers in the bridge's configuration space
// and the fields of the words a message is loaded through.
#pragma once
#include "BitField.h"
#include "Chipset/ChipsetFunctions.h"
#include "RegisterRow.h"

constexpr UINT32 SIDEBAND_BRIDGE_DEVICE = CHIPSET_DEVICE;

constexpr UINT32 SB_MESSAGE_ADDRESS = 0xD0;   // target port and offset bits 0-15
constexpr UINT32 SB_MESSAGE_DATA = 0xD4;
constexpr UINT32 SB_MESSAGE_STATUS = 0xD8;    // busy, response status, opcode
constexpr UINT32 SB_MESSAGE_ROUTING = 0xDA;
constexpr UINT32 SB_EXTENDED_ADDRESS = 0xDC;  // offset bits 16-47
constexpr UINT32 SB_HIDE_CONTROL = 0xE1;      // bit 0 hides the bridge

inline constexpr RegisterRow SIDEBAND_BRIDGE_REGISTERS[] = {{SB_MESSAGE_ADDRESS, 4, "SidebandAddress"},
                                                            {SB_MESSAGE_DATA, 4, "SidebandData"},
                                                            {SB_MESSAGE_STATUS, 2, "SidebandStatus"},
                                                            {SB_MESSAGE_ROUTING, 2, "SidebandRouting"},
                                                            {SB_EXTENDED_ADDRESS, 4, "SidebandExtendedAddress"},
                                                            {SB_HIDE_CONTROL, 1, "SidebandHide"}};

namespace SidebandAddressFields {
using Offset = BitField<UINT32, 0, 16>;
using Port = BitField<UINT32, 24, 8>;
}  // namespace SidebandAddressFields

// Setting Busy starts the loaded message; the bridge clears it once the
// message completes, with the target's answer in Response (0 success).
namespace SidebandStatusFields {
using Busy = BitFlag<UINT16, 0>;
using Response = BitField<UINT16, 1, 2>;
using Opcode = BitField<UINT16, 8, 8>;
}  // namespace SidebandStatusFields

// Opcode of a private configuration register write.
constexpr UINT8 SIDEBAND_OPCODE_WRITE = 0x13;
// Bits of the hide control byte.
constexpr UINT8 SIDEBAND_BRIDGE_VISIBLE = 0;
constexpr UINT8 SIDEBAND_BRIDGE_HIDDEN = 1;
