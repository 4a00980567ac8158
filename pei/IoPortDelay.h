// Passing time before memory: writes to the board's delay port.
#pragma once
#include "Board/BoardIoMap.h"

namespace KORVANE_NS {

// Each pass writes DELAY_PASS_FIRST and then DELAY_PASS_SECOND to the delay
// port; nothing is read back.
VOID IoPortDelay(UINTN Passes);

}  // namespace KORVANE_NS
