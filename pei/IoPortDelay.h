// Passing time before memory: writes to the unused port 0xEB.
#pragma once
#include "KorvaneBase.h"

namespace KORVANE_NS {

constexpr UINT16 DELAY_PORT = 0xEB;

// Each pass writes 0x55 and then 0xAA to port 0xEB; nothing is read back.
VOID IoPortDelay(UINTN Passes);

}  // namespace KORVANE_NS
