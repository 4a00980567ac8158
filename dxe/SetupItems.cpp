#include "DxeHooks.h"

namespace KORVANE_NS {

VOID EFIAPI SuppressSetupItems(EFI_EVENT, VOID *) {}

}  // namespace KORVANE_NS
