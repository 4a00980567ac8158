// A simulated machine with the DXE core in place (system table, boot
// services, token and register access protocols), CMOS, the reset control
// port, a running ACPI power-management timer, the chipset (LPC bridge,
// GPIO pads; board revision 0) and its power management function (bus 0,
// device 31, function 2) with the ACPI I/O base already decoding at 0x0500.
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
#include "Chipset.h"
#include "Cmos.h"
#include "DxeCore.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "Machine.h"
#include "Printers.h"
#include "PmTimer.h"
#include "ResetControl.h"
#include "StrapPads.h"

constexpr uint64_t TEST_PCIE_BASE = 0x80000000;

class DxeTest : public ::testing::Test {
 protected:
  DxeTest() {
    KorvaneDxeResetState();
    M.Tokens.Set(TOKEN_PCIE_BASE, TEST_PCIE_BASE);
    M.EcamBase = TEST_PCIE_BASE;
    sim::SetAcpiDecoding(*Pmc, KorvaneDxe::ACPI_IO_BASE);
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
    ResetPort.Clear();
    Core.Reset();
    KorvaneDxeResetState();
    return Boot();
  }

  void SetBoardRevision(uint32_t Revision) { Chip.SetStrapCode(REVISION_STRAPS, Revision); }

  // A platform component installs an interface (notifications run).
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, void *Interface) { return Core.Install(Guid, Interface); }

  sim::Machine M;
  sim::Cmos Cmos{M};
  sim::ResetControl ResetPort{M};
  sim::PmTimer Timer{M};
  sim::DxeCore Core{M};
  sim::Chipset Chip{M};
  std::shared_ptr<sim::PciFunction> Pmc = sim::AddPowerManagement(M);
};
