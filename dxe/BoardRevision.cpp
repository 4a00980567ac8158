#include "BoardTypes.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "Gpio.h"

namespace KORVANE_NS {

VOID ReadBoardRevision() {
  UINT32 Revision = 0;
  for (UINT32 Strap = 0; Strap < 4; Strap++) {
    // The read stores the raw input bit (0 or 2); a failed read stores
    // nothing and the shift turns what was left into level 0.
    GpioReadInput(BOARD_REVISION_STRAP_PAD0 + Strap, &gDxe.StrapLevels[Strap]);
    gDxe.StrapLevels[Strap] >>= 1;
    Revision |= gDxe.StrapLevels[Strap] << Strap;
  }
  gDxe.BoardRevision = Revision;
}

}  // namespace KORVANE_NS
