// Device locations and PCI configuration access of the driver-phase module.
//
// The pre-memory module records where onboard devices sit as DeviceLocation
// codes: either a literal bus/device/function in the low word, or a reference
// to a byte of one of the four platform-maintained bus-number tokens.
#pragma once
#include "Board/DeviceLocation.h"

namespace KORVANE_NS {

// A decoded location: bus, device and function (PciLocationFields).
UINT16 DecodeDeviceLocation(DeviceLocation Location);

constexpr UINT8 LocationBus(UINT16 Decoded) { return static_cast<UINT8>(PciLocationFields::Bus::Get(Decoded)); }
constexpr UINT8 LocationDevice(UINT16 Decoded) { return static_cast<UINT8>(PciLocationFields::Device::Get(Decoded)); }
constexpr UINT8 LocationFunction(UINT16 Decoded) {
  return static_cast<UINT8>(PciLocationFields::Function::Get(Decoded));
}

// Memory address of a configuration register of PCI segment 0, as the
// platform's register access protocol resolves it. Without the protocol the
// address is formed from the configuration base kept at start-up.
UINTN PciConfigAddress(UINT8 Bus, UINT32 Device, UINT32 Function, UINT32 Register);

// Memory address of a configuration register formed directly from the PCI
// Express configuration base kept at start-up.
UINTN EcamConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);

// Secondary bus number of the PCI bridge at that address.
UINT8 BridgeSecondaryBus(UINT32 Bus, UINT32 Device, UINT32 Function);

}  // namespace KORVANE_NS
