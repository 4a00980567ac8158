// The board's strap inputs: the four revision straps and the second strap
// group, read as GPIO input levels.
#pragma once
#include "BoardTypes.h"

namespace KORVANE_NS {

// Revision straps, bit n of the board revision = pad n (one copy per image).
inline constexpr GpioPadId REVISION_STRAP_PADS[4] = {BOARD_REVISION_STRAP_PAD0, BOARD_REVISION_STRAP_PAD0 + 1,
                                              BOARD_REVISION_STRAP_PAD0 + 2, BOARD_REVISION_STRAP_PAD0 + 3};

// Input level (0 or 1) of a pad; a pad that cannot be read counts as low.
UINT8 ReadStrapLevel(GpioPadId Pad);

// The 4-bit board revision: level(pad 3) x 8 + ... + level(pad 0), read in
// pad order as the pads are configured now.
UINT8 ReadBoardRevision();

}  // namespace KORVANE_NS
