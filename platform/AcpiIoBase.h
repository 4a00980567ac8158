// Start-up step of both modules: the chipset's ACPI I/O base (bus 0,
// device 31, function 2) programmed to 0x0500 and decoding enabled.
#pragma once
#include "KorvaneBase.h"

namespace KORVANE_NS {
constexpr UINT16 ACPI_IO_BASE = 0x0500;
void EnsureAcpiIoBase();
}
