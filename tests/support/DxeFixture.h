// The board's platform as korvane-sim builds it (Platform.h: the machine,
// CMOS, the reset control port, a running ACPI power-management timer, the
// chipset with board revision 0 on its straps, the power management
// function) with the ACPI I/O base already decoding at 0x0500, and the DXE
// core in place (system table, boot services, token and register access
// protocols).
//
//   SetBoardRevision(12);  the four revision straps
//   Attach()  the module state start-up leaves, to call module code directly;
//   Boot()    runs the driver's entry point as the DXE core would;
//   Reboot()  boots again after a reset: CMOS, devices and the clock stay,
//             the module state and the core start afresh.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "AcpiIoBase.h"
#include "DxeCore.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "Platform.h"
#include "Printers.h"
#include "Board/StrapPads.h"

constexpr uint64_t TEST_PCIE_BASE = sim::DEFAULT_PCIE_BASE;

class DxeTest : public ::testing::Test, public sim::Platform {
 protected:
  DxeTest() {
    KorvaneDxeResetState();
    sim::SetAcpiDecoding(*Pmc, ACPI_IO_BASE);
  }
  ~DxeTest() override { KorvaneDxeResetState(); }

  // The module state the start-up steps would leave, for calling module
  // functions directly without booting.
  void Attach() {
    KorvaneDxe::gDxe.SystemTable = Core.SystemTable();
    KorvaneDxe::gDxe.BootServices = Core.BootServices();
    KorvaneDxe::gDxe.RegisterAccess = Core.RegisterAccess();
    KorvaneDxe::gDxe.PcieBase = TEST_PCIE_BASE;
  }

  EFI_STATUS Boot() { return KorvaneDxeEntry(Core.ImageHandle(), Core.SystemTable()); }

  EFI_STATUS Reboot() {
    Reset.Clear();
    Core.Reset();
    KorvaneDxeResetState();
    return Boot();
  }

  void SetBoardRevision(uint32_t Revision) { Chip.SetStrapCode(REVISION_STRAPS, Revision); }

  // A platform component installs an interface (notifications run).
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, void *Interface) { return Core.Install(Guid, Interface); }

  sim::DxeCore Core{M};
};
