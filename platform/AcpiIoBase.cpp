#include "AcpiIoBase.h"

#include "ConfigTokens.h"
#include "HardwareAccess.h"
#if defined(KORVANE_PHASE_PEI)
#include "PeiTokens.h"
#else
#include "DxeModuleState.h"
#endif

namespace KORVANE_NS {

namespace {
// Bus 0, device 31, function 2 in memory-mapped configuration space.
constexpr UINT32 PMC_CONFIG_OFFSET = (31u << 15) | (2u << 12);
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
  if ((MmioRead8(PmcRegister(REG_ACPI_CONTROL)) & ACPI_CONTROL_ENABLE) != 0) {
    return;
  }
  MmioWrite16(PmcRegister(REG_ACPI_BASE), ACPI_IO_BASE);
  uintptr_t Control = PmcRegister(REG_ACPI_CONTROL);
  MmioWrite8(Control, static_cast<UINT8>(MmioRead8(Control) | ACPI_CONTROL_ENABLE));
}

}  // namespace KORVANE_NS
