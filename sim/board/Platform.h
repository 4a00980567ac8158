// The parts around the board modules that every Korvane board has: the
// machine with the PCI Express configuration base in its token, the chipset
// (LPC bridge, sideband bridge, GPIO pads and straps), CMOS, the reset
// control port, the ACPI power-management timer and the chipset's power
// management function. korvane-sim's board rig and the test fixtures build
// their boards on it, so a test machine is the simulator's machine.
#pragma once

#include <cstdint>
#include <memory>

#include "Chipset.h"
#include "Cmos.h"
#include "Machine.h"
#include "PmTimer.h"
#include "ResetControl.h"

namespace sim {

// Where the platform maps PCI Express configuration space unless a board
// says otherwise (token TOKEN_PCIE_BASE).
constexpr uint64_t DEFAULT_PCIE_BASE = 0x80000000;

struct PlatformParts {
  uint16_t LpcDeviceId = Chipset::SERVER_LPC_DEVICE_ID;
  bool SidebandHidden = true;
  // False when the board brings its own function at bus 0, device 31,
  // function 2.
  bool PowerManagement = true;
};

// Sets the configuration base token and the machine's decoding of it.
void SetConfigurationBase(Machine &M, uint64_t Base);

class Platform {
 public:
  explicit Platform(const PlatformParts &Parts = PlatformParts());

  Machine M;
  Chipset Chip;
  ::sim::Cmos Cmos{M};
  ResetControl Reset{M};
  PmTimer Timer{M};
  std::shared_ptr<PciFunction> Pmc;  // none when the board brings its own
};

}  // namespace sim
