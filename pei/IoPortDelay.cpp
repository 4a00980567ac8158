/*
 * Passes time with two writes to the delay port per pass; zero passes write nothing.
 */
#include "IoPortDelay.h"

#include "HardwareAccess.h"

namespace KORVANE_NS {

VOID IoPortDelay(UINTN Passes) {
  for (UINTN Pass = 0; Pass < Passes; Pass++) {
    IoWrite8(DELAY_PORT, DELAY_PASS_FIRST);
    IoWrite8(DELAY_PORT, DELAY_PASS_SECOND);
  }
}

}  // namespace KORVANE_NS
