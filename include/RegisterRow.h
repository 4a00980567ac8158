// A register as a row: its offset in its space, its width in bytes and its
// name. Each space's rows sit in the header that defines the space's
// registers, and whatever names a register (korvane-sim's trace) walks the
// rows instead of restating them.
#pragma once
#include "KorvaneBase.h"

struct RegisterRow {
  UINT16 Offset;
  UINT8 Width;  // bytes
  const CHAR8 *Name;
};
