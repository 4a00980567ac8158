#include "DxeHooks.h"

namespace KORVANE_NS {

EFI_STATUS EFIAPI GetOnboardMacAddresses(UINT8 *, UINT8 *) { return EFI_UNSUPPORTED; }

}  // namespace KORVANE_NS
