// Start-up step of both modules: the chipset's ACPI I/O base (bus 0,
// device 31, function 2) programmed to the board's ACPI_IO_BASE and decoding
// enabled.
#pragma once
#include "Board/BoardIoMap.h"

namespace KORVANE_NS {
void EnsureAcpiIoBase();
}
