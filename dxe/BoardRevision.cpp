/*
 * Stores the code read from the revision straps as the module's board revision.
 */
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "StrapRead.h"

namespace KORVANE_NS {

VOID ReadBoardRevision() {
  gDxe.BoardRevision = ReadStrapCode(REVISION_STRAPS, gDxe.StrapLevels);
}

}  // namespace KORVANE_NS
