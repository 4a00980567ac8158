// Which GPIO pads carry the board's straps. Each strap code comes in on
// neighbouring pads of group 6: bit n of the code is the input level of pad
// FirstPad + n, and the modules read the pads in that order. The simulator's
// board and the tests wire their straps from the same definitions.
#pragma once
#include "Chipset/GpioPads.h"

struct StrapPads {
  GpioPadId FirstPad;
  UINT32 Bits;
};

// The 4-bit board revision: series 1, group 6, pads 0 to 3.
inline constexpr StrapPads REVISION_STRAPS = {0x01060000, 4};

// The second strap group: two 2-bit codes, P on pads 0xB and 0xC, Q on pads
// 8 and 9.
inline constexpr StrapPads STRAP_P = {0x0106000B, 2};
inline constexpr StrapPads STRAP_Q = {0x01060008, 2};
