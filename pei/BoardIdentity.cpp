#include "PeiHooks.h"

namespace KORVANE_NS {

EFI_STATUS EFIAPI GetBoardIdentity(VOID *, VOID *, UINT8 *, UINT8 *) { return EFI_UNSUPPORTED; }

}  // namespace KORVANE_NS
