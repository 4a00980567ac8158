/*
 * Reads the PEI services pointer from the pointer-sized word just below the IDT base that sidt
 * reports.
 */
#include "PeiServicesPointer.h"

#include "HardwareAccess.h"

namespace KORVANE_NS {

const EFI_PEI_SERVICES **GetPeiServices() {
  const UINTN *Below = reinterpret_cast<const UINTN *>(ReadIdtBase()) - 1;
  return reinterpret_cast<const EFI_PEI_SERVICES **>(*Below);
}

}  // namespace KORVANE_NS
