#include "AcpiIoBase.h"

#include "Chipset/ChipsetFunctions.h"
#include "Board/ConfigTokens.h"
#include "ConfigTokenAccess.h"
#include "PciConfigAccess.h"

namespace KORVANE_NS {

namespace {
constexpr UINT32 PMC_CONFIG_OFFSET = PciConfigOffset(CHIPSET_BUS, CHIPSET_DEVICE, PMC_FUNCTION, 0);

// The pre-memory module reads the configuration base afresh for every
// access; the driver-phase module uses the base it kept at start-up.
uintptr_t PmcRegister(UINT32 Register) { return PcieConfigAddress(PMC_CONFIG_OFFSET + Register); }
}  // namespace

void EnsureAcpiIoBase() {
  if ((PciRead8(PmcRegister(PMC_ACPI_CONTROL)) & PMC_ACPI_DECODE_ENABLE) != 0) {
    return;
  }
  PciWrite16(PmcRegister(PMC_ACPI_BASE), ACPI_IO_BASE);
  uintptr_t Control = PmcRegister(PMC_ACPI_CONTROL);
  PciWrite8(Control, static_cast<UINT8>(PciRead8(Control) | PMC_ACPI_DECODE_ENABLE));
}

}  // namespace KORVANE_NS
