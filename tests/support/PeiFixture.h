// PeiTest: a simulated machine with the PEI core in place and, of the
// board's platform (Platform.h), only the configuration base and the
// chipset's power management function (bus 0, device 31, function 2).
// PeiPlatformTest: the board's whole platform as korvane-sim builds it, with
// the PEI core in place.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Machine.h"
#include "PeiCore.h"
#include "Platform.h"
#include "Printers.h"

constexpr uint64_t TEST_PCIE_BASE = sim::DEFAULT_PCIE_BASE;

class PeiTest : public ::testing::Test {
 protected:
  PeiTest() { sim::SetConfigurationBase(M, TEST_PCIE_BASE); }

  sim::Machine M;
  sim::PeiCore Pei{M};
  std::shared_ptr<sim::PciFunction> Pmc = sim::AddPowerManagement(M);
};

class PeiPlatformTest : public ::testing::Test, public sim::Platform {
 protected:
  explicit PeiPlatformTest(const sim::PlatformParts &Parts = sim::PlatformParts()) : sim::Platform(Parts) {}

  sim::PeiCore Pei{M};
};
