// The board's platform with the PEI core (PeiPlatformTest): the chipset's
// LPC bridge, sideband bridge and GPIO communities on the bus. The configuration base comes from the default
// segment table (0x80000000), as when the platform publishes no table.
#pragma once

#include <ostream>
#include <vector>

#include "Chipset.h"
#include "PeiFixture.h"

constexpr uint64_t LPC_DEVICE_ID_REG = TEST_PCIE_BASE + 0xF8002;
constexpr uint64_t SIDEBAND_BRIDGE = TEST_PCIE_BASE + 0xF9000;

class SiliconTest : public PeiPlatformTest {
 protected:
  explicit SiliconTest(uint16_t LpcDeviceId = sim::Chipset::SERVER_LPC_DEVICE_ID)
      : PeiPlatformTest(sim::PlatformParts{LpcDeviceId}) {}

  size_t Mark() const { return M.Trace.size(); }

  // Accesses to the chipset's private configuration space since From.
  std::vector<sim::Access> PrivateSpaceTraffic(size_t From) const {
    std::vector<sim::Access> Out;
    for (const sim::Access &A : M.HardwareAccesses(From)) {
      if (A.Address >= sim::Chipset::PRIVATE_BASE && A.Address < sim::Chipset::PRIVATE_BASE + sim::Chipset::PRIVATE_SIZE) {
        Out.push_back(A);
      }
    }
    return Out;
  }

  size_t Writes(size_t From) const {
    size_t Count = 0;
    for (const sim::Access &A : M.HardwareAccesses(From)) {
      Count += A.Kind == sim::Op::MmioWrite || A.Kind == sim::Op::IoWrite;
    }
    return Count;
  }
};

// Address of a register of a sideband port in the private space.
inline uint64_t Private(uint8_t Port, uint16_t Offset) { return sim::Chipset::RegisterAddress(Port, Offset); }

// Shortens the sideband bridge's busy waits for the life of the object so
// that a bridge that never goes idle costs a few reads.
#include "Sideband.h"
class ShortSidebandWaits {
 public:
  explicit ShortSidebandWaits(uint32_t Reads) : Saved_(KorvanePeiSidebandPollLimit) {
    KorvanePeiSidebandPollLimit = Reads;
  }
  ~ShortSidebandWaits() { KorvanePeiSidebandPollLimit = Saved_; }

 private:
  uint32_t Saved_;
};
