#include "PeiHooks.h"

namespace KORVANE_NS {

EFI_STATUS EFIAPI ConfigureBoard(const EFI_PEI_SERVICES **, VOID *) { return EFI_UNSUPPORTED; }

}  // namespace KORVANE_NS
