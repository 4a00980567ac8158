#include "Sideband.h"

#include "PciConfigAccess.h"
#include "RegisterAccess.h"

#if !defined(KORVANE_FIRMWARE)
uint32_t KorvanePeiSidebandPollLimit = KORVANE_NS::SIDEBAND_POLL_LIMIT;
#endif

namespace KORVANE_NS {

namespace {

// A hidden bridge answers like a function that is not there.
constexpr UINT16 VENDOR_ID_HIDDEN = PCI_VENDOR_NONE;

constexpr UINT16 STATUS_BUSY = SidebandStatusFields::Busy::MASK;
constexpr UINT16 STATUS_KEEP_MASK = 0x7F;  // busy, response status and bits 3-6; bit 7 cleared
constexpr UINT16 ROUTING_WORD = 0xF000;

UINT32 PollLimit() {
#if defined(KORVANE_FIRMWARE)
  return SIDEBAND_POLL_LIMIT;
#else
  return KorvanePeiSidebandPollLimit;
#endif
}

// Reads the status register until the busy bit is clear, at most the poll
// bound; returns TRUE with the last value read when the bridge went idle.
BOOLEAN WaitIdle(uintptr_t Status, UINT16 *Last) {
  UINT32 Limit = PollLimit();
  // guard: sideband-poll-bound
  for (UINT32 Reads = 0; Reads < Limit; Reads++) {
    *Last = PciRead16(Status);
    if ((*Last & STATUS_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS SidebandWrite(UINT32 PortId, UINT64 Offset, const UINT32 *Data, UINT8 *Response) {
  uintptr_t Bridge = ChipsetConfigAddress(SIDEBAND_BRIDGE_FUNCTION);
  uintptr_t Status = Bridge + SB_MESSAGE_STATUS;

  BOOLEAN WasHidden = PciRead16(Bridge + PCI_VENDOR_ID) == VENDOR_ID_HIDDEN;
  if (WasHidden) {
    PciWrite8(Bridge + SB_HIDE_CONTROL, SIDEBAND_BRIDGE_VISIBLE);
  }

  EFI_STATUS Result = EFI_DEVICE_ERROR;
  UINT16 Value = 0;
  if (WaitIdle(Status, &Value)) {
    *Response = SIDEBAND_RESPONSE_PENDING;
    PciWrite32(Bridge + SB_MESSAGE_ADDRESS, SidebandAddressFields::Port::Place(PortId) |
                                                SidebandAddressFields::Offset::Place(static_cast<UINT32>(Offset)));
    PciWrite32(Bridge + SB_EXTENDED_ADDRESS, static_cast<UINT32>(Offset >> 16));
    Value = PciRead16(Status);
    PciWrite16(Status, static_cast<UINT16>((Value & STATUS_KEEP_MASK) |
                                           SidebandStatusFields::Opcode::Place(SIDEBAND_OPCODE_WRITE)));
    PciWrite16(Bridge + SB_MESSAGE_ROUTING, ROUTING_WORD);
    PciWrite32(Bridge + SB_MESSAGE_DATA, *Data);
    Value = PciRead16(Status);
    PciWrite16(Status, static_cast<UINT16>(Value | STATUS_BUSY));
    if (WaitIdle(Status, &Value)) {
      *Response = static_cast<UINT8>(SidebandStatusFields::Response::Get(Value));
      Result = *Response == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  }

  if (WasHidden) {
    PciWrite8(Bridge + SB_HIDE_CONTROL, SIDEBAND_BRIDGE_HIDDEN);
  }
  return Result;
}

}  // namespace KORVANE_NS
