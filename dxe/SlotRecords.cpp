#include "DxeHooks.h"

namespace KORVANE_NS {

VOID EFIAPI PruneSlotRecords(EFI_EVENT, VOID *) {}

}  // namespace KORVANE_NS
