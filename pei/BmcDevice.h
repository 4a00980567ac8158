// The device on the BMC's private I2C bus that tells the board about the
// add-on card and receives the port-kind report, reached through IPMI Master
// Write-Read requests.
#pragma once
#include "Ppi/IpmiTransportPpi.h"

namespace KORVANE_NS {

constexpr UINT8 BMC_DEVICE_BUS = IpmiPrivateBus(0, 6);  // 0x0D
constexpr UINT8 BMC_DEVICE_ADDRESS = 0x33 << 1;         // 8-bit form
constexpr UINT8 BMC_DEVICE_CARD_REGISTER = 0x07;        // read: card byte
constexpr UINT8 BMC_DEVICE_REPORT_REGISTER = 0x08;      // written: port kinds

// Response area and announced capacity of every request to the BMC.
constexpr UINT8 IPMI_RESPONSE_CAPACITY = 10;

static_assert(BMC_DEVICE_BUS == 0x0D && BMC_DEVICE_ADDRESS == 0x66, "device on private bus 6");

}  // namespace KORVANE_NS
