// The chipset's functions on bus 0, device 31: the LPC bridge (whose device
// identifier names the chipset), the primary-to-sideband bridge
// (SidebandBridge.h) and the power management controller with the ACPI I/O
// base.
#pragma once
#include "KorvaneBase.h"
#include "RegisterRow.h"

constexpr UINT32 CHIPSET_BUS = 0;
constexpr UINT32 CHIPSET_DEVICE = 31;
constexpr UINT32 LPC_BRIDGE_FUNCTION = 0;
constexpr UINT32 SIDEBAND_BRIDGE_FUNCTION = 1;
constexpr UINT32 PMC_FUNCTION = 2;

// Power management controller registers.
constexpr UINT32 PMC_ACPI_BASE = 0x40;     // the ACPI I/O base; bit 0 reads 1 (I/O space)
constexpr UINT32 PMC_ACPI_CONTROL = 0x44;
inline constexpr RegisterRow PMC_REGISTERS[] = {{PMC_ACPI_BASE, 4, "AcpiBase"}, {PMC_ACPI_CONTROL, 1, "AcpiControl"}};
constexpr UINT8 PMC_ACPI_DECODE_ENABLE = 0x80;
