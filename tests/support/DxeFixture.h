// A simulated machine with the DXE core in place (system table, boot
// services, token and register access protocols), CMOS, the reset control
// port, a running ACPI power-management timer, and the chipset's power
// management function (bus 0, device 31, function 2) with its ACPI I/O base
// already decoding at 0x0500.
//
//   Boot()    runs the driver's entry point as the DXE core would;
//   Reboot()  boots again after a reset: CMOS, devices and the clock stay,
//             the module state and the core start afresh.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Cmos.h"
#include "DxeCore.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "Machine.h"
#include "PmTimer.h"
#include "ResetControl.h"

constexpr uint64_t TEST_PCIE_BASE = 0x80000000;

class DxeTest : public ::testing::Test {
 protected:
  DxeTest() {
    KorvaneDxeResetState();
    M.Tokens.Set(TOKEN_PCIE_BASE, TEST_PCIE_BASE);
    M.EcamBase = TEST_PCIE_BASE;
    Pmc->Set(0x40, 2, 0x0501);
    Pmc->Set(0x44, 1, 0x80);
    M.AddPci(0, 31, 2, Pmc);
  }
  ~DxeTest() override { KorvaneDxeResetState(); }

  EFI_STATUS Boot() { return KorvaneDxeEntry(Core.ImageHandle(), Core.SystemTable()); }

  EFI_STATUS Reboot() {
    ResetPort.Clear();
    Core.Reset();
    KorvaneDxeResetState();
    return Boot();
  }

  // A platform component installs an interface (notifications run).
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, void *Interface) { return Core.Install(Guid, Interface); }

  sim::Machine M;
  sim::Cmos Cmos{M};
  sim::ResetControl ResetPort{M};
  sim::PmTimer Timer{M};
  sim::DxeCore Core{M};
  std::shared_ptr<sim::PciFunction> Pmc = std::make_shared<sim::PciFunction>(0x8086, 0xA1A1);
};
