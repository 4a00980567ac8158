// Chipset identification and GPIO pad access.
//
// Both modules carry the read side (identification, group table, ownership,
// input state); only the pre-memory module programs and locks pads.
#pragma once
#include "BoardTypes.h"

namespace KORVANE_NS {

// Memory address of the configuration space of the chipset's LPC bridge
// (bus 0, device 31, function 0). The pre-memory module forms it with the
// register access service; the driver-phase module asks the platform's
// register access protocol.
UINTN LpcBridgeConfigAddress();

UINT32 ChipsetSeries();
UINT32 ChipsetClass();

EFI_STATUS GpioReadInput(GpioPadId Pad, UINT32 *Value);

#if defined(KORVANE_PHASE_PEI)
EFI_STATUS GpioSetPadConfig(const PadConfigRecord *Record, GpioPadId Pad);
#endif

}  // namespace KORVANE_NS
