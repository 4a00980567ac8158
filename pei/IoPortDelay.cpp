#include "IoPortDelay.h"

#include "HardwareAccess.h"

namespace KORVANE_NS {

VOID IoPortDelay(UINTN Passes) {
  for (UINTN Pass = 0; Pass < Passes; Pass++) {
    IoWrite8(DELAY_PORT, 0x55);
    IoWrite8(DELAY_PORT, 0xAA);
  }
}

}  // namespace KORVANE_NS
