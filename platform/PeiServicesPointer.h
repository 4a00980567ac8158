// Finding the PEI services pointer on IA-32: the PEI core keeps it in the
// pointer-sized word just below the interrupt descriptor table.
#pragma once
#include "Uefi/PiPeiCis.h"

namespace KORVANE_NS {
const EFI_PEI_SERVICES **GetPeiServices();
}
