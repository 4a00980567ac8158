// The device on the BMC's private I2C bus that tells the board about the
// add-on card and receives the port-kind report, reached through IPMI Master
// Write-Read requests.
#pragma once
#include "Board/BoardIoMap.h"
#include "Ppi/IpmiTransportPpi.h"

namespace KORVANE_NS {

// Response area and announced capacity of every request to the BMC.
constexpr UINT8 IPMI_RESPONSE_CAPACITY = 10;

}  // namespace KORVANE_NS
