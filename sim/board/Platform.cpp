/*
 * Sets the PCI Express configuration base, as both the token and the machine's decoding of it, and
 * builds the platform with power management unless the parts turn it off.
 */
#include "Platform.h"

#include "Board/ConfigTokens.h"

namespace sim {

void SetConfigurationBase(Machine &M, uint64_t Base) {
  M.Tokens.Set(TOKEN_PCIE_BASE, Base);
  // Only the low 32 bits decode, so a base of 0x180000000 maps at 0x80000000.
  M.EcamBase = Base & 0xFFFFFFFFull;
}

Platform::Platform(const PlatformParts &Parts) : Chip(M, Parts.LpcDeviceId, Parts.SidebandHidden) {
  SetConfigurationBase(M, DEFAULT_PCIE_BASE);
  if (Parts.PowerManagement) Pmc = AddPowerManagement(M);
}

}  // namespace sim
