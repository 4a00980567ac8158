// A simulated machine with the PEI core in place and the chipset's power
// management function (bus 0, device 31, function 2) on the bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Chipset.h"
#include "Machine.h"
#include "Printers.h"
#include "PeiCore.h"

constexpr uint64_t TEST_PCIE_BASE = 0x80000000;

class PeiTest : public ::testing::Test {
 protected:
  PeiTest() {
    M.Tokens.Set(TOKEN_PCIE_BASE, TEST_PCIE_BASE);
    M.EcamBase = TEST_PCIE_BASE;
  }

  sim::Machine M;
  sim::PeiCore Pei{M};
  std::shared_ptr<sim::PciFunction> Pmc = sim::AddPowerManagement(M);
};
