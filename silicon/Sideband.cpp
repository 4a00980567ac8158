#include "Sideband.h"

#include "HardwareAccess.h"
#include "RegisterAccess.h"

#if !defined(KORVANE_FIRMWARE)
uint32_t KorvanePeiSidebandPollLimit = KORVANE_NS::SIDEBAND_POLL_LIMIT;
#endif

namespace KORVANE_NS {

namespace {

constexpr UINT32 SIDEBAND_BRIDGE_FUNCTION = 1;

// Bridge configuration registers.
constexpr UINT32 REG_VENDOR_ID = 0x00;
constexpr UINT32 REG_MESSAGE_ADDRESS = 0xD0;   // port id << 24 | offset bits 0-15
constexpr UINT32 REG_MESSAGE_DATA = 0xD4;
constexpr UINT32 REG_MESSAGE_STATUS = 0xD8;    // 16-bit: busy, response status, opcode
constexpr UINT32 REG_MESSAGE_ROUTING = 0xDA;   // 16-bit
constexpr UINT32 REG_EXTENDED_ADDRESS = 0xDC;  // offset bits 16-47
constexpr UINT32 REG_HIDE_CONTROL = 0xE1;      // 8-bit

constexpr UINT16 VENDOR_ID_HIDDEN = 0xFFFF;
constexpr UINT8 BRIDGE_VISIBLE = 0;
constexpr UINT8 BRIDGE_HIDDEN = 1;
constexpr UINT16 STATUS_BUSY = 1u << 0;
constexpr UINT16 STATUS_KEEP_MASK = 0x7F;  // busy, response status and bits 3-6; bit 7 cleared
constexpr UINT16 STATUS_OPCODE_SHIFT = 8;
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
  for (UINT32 Reads = 0; Reads < Limit; Reads++) {
    *Last = MmioRead16(Status);
    if ((*Last & STATUS_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS SidebandWrite(UINT32 PortId, UINT64 Offset, const UINT32 *Data, UINT8 *Response) {
  uintptr_t Bridge = ChipsetConfigAddress(SIDEBAND_BRIDGE_FUNCTION);
  uintptr_t Status = Bridge + REG_MESSAGE_STATUS;

  BOOLEAN WasHidden = MmioRead16(Bridge + REG_VENDOR_ID) == VENDOR_ID_HIDDEN;
  if (WasHidden) {
    MmioWrite8(Bridge + REG_HIDE_CONTROL, BRIDGE_VISIBLE);
  }

  EFI_STATUS Result = EFI_DEVICE_ERROR;
  UINT16 Value = 0;
  if (WaitIdle(Status, &Value)) {
    *Response = SIDEBAND_RESPONSE_PENDING;
    MmioWrite32(Bridge + REG_MESSAGE_ADDRESS, ((PortId & 0xFF) << 24) | static_cast<UINT32>(Offset & 0xFFFF));
    MmioWrite32(Bridge + REG_EXTENDED_ADDRESS, static_cast<UINT32>(Offset >> 16));
    Value = MmioRead16(Status);
    MmioWrite16(Status, static_cast<UINT16>((Value & STATUS_KEEP_MASK) | (SIDEBAND_OPCODE_WRITE << STATUS_OPCODE_SHIFT)));
    MmioWrite16(Bridge + REG_MESSAGE_ROUTING, ROUTING_WORD);
    MmioWrite32(Bridge + REG_MESSAGE_DATA, *Data);
    Value = MmioRead16(Status);
    MmioWrite16(Status, static_cast<UINT16>(Value | STATUS_BUSY));
    if (WaitIdle(Status, &Value)) {
      *Response = static_cast<UINT8>((Value >> 1) & 3);
      Result = *Response == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  }

  if (WasHidden) {
    MmioWrite8(Bridge + REG_HIDE_CONTROL, BRIDGE_HIDDEN);
  }
  return Result;
}

}  // namespace KORVANE_NS
