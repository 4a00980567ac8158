#include "AcpiIoBase.h"

#include "ConfigTokens.h"
#include "PciConfigAccess.h"
#if defined(KORVANE_PHASE_PEI)
#include "PeiTokens.h"
#else
#include "DxeModuleState.h"
#endif

namespace KORVANE_NS {

namespace {
// The chipset's power management controller: bus 0, device 31, function 2.
constexpr UINT32 PMC_CONFIG_OFFSET = PciConfigOffset(0, 31, 2, 0);
constexpr UINT32 REG_ACPI_BASE = 0x40;
constexpr UINT32 REG_ACPI_CONTROL = 0x44;
constexpr UINT8 ACPI_CONTROL_ENABLE = 0x80;

// The pre-memory module reads the configuration base afresh for every
// access; the driver-phase module uses the base it kept at start-up.
uintptr_t PmcRegister(UINT32 Register) {
#if defined(KORVANE_PHASE_PEI)
  UINT32 Base = static_cast<UINT32>(TokenGet64(TOKEN_PCIE_BASE));
#else
  UINTN Base = static_cast<UINTN>(gDxe.PcieBase);
#endif
  return static_cast<uintptr_t>(Base + PMC_CONFIG_OFFSET + Register);
}
}  // namespace

void EnsureAcpiIoBase() {
  if ((PciRead8(PmcRegister(REG_ACPI_CONTROL)) & ACPI_CONTROL_ENABLE) != 0) {
    return;
  }
  PciWrite16(PmcRegister(REG_ACPI_BASE), ACPI_IO_BASE);
  uintptr_t Control = PmcRegister(REG_ACPI_CONTROL);
  PciWrite8(Control, static_cast<UINT8>(PciRead8(Control) | ACPI_CONTROL_ENABLE));
}

}  // namespace KORVANE_NS
