// Messages on the chipset's sideband fabric, sent through the message
// interface of the primary-to-sideband bridge (bus 0, device 31, function 1).
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Chipset/SidebandBridge.h"

namespace KORVANE_NS {
// Status reads per wait for the bridge's busy bit, with no delay between.
constexpr UINT32 SIDEBAND_POLL_LIMIT = 0x0FFFFFFF;
// Response status output while the message has not completed.
constexpr UINT8 SIDEBAND_RESPONSE_PENDING = 4;

// Writes Data to register Offset of the sideband port PortId (low 8 bits).
// Response receives 4 once the message is loaded and the 2-bit response
// status when it completes. EFI_DEVICE_ERROR when the bridge stays busy or
// answers with a non-zero response status. A hidden bridge is unhidden for
// the message and hidden again on every path.
EFI_STATUS SidebandWrite(UINT32 PortId, UINT64 Offset, const UINT32 *Data, UINT8 *Response);

}  // namespace KORVANE_NS

#if !defined(KORVANE_FIRMWARE)
// Host programs may shorten the two waits so that a simulated bridge that
// never goes idle costs a few reads, not 0x0FFFFFFF. Not in the firmware
// image, which always waits the full bound.
extern "C" uint32_t KorvanePeiSidebandPollLimit;
#endif
