// Strap codes read from the GPIO inputs that carry them (StrapPads.h).
#pragma once
#include "Board/StrapPads.h"

namespace KORVANE_NS {

// Reads the pads in order, as they are configured now; bit n of the code is
// the input level (0 or 1) of the n-th pad, also stored in Levels[n] when
// Levels is given. A pad that cannot be read counts as low.
UINT32 ReadStrapCode(StrapPads Straps, UINT32 *Levels = nullptr);

}  // namespace KORVANE_NS
