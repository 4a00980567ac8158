// The pre-memory module reaches the LPC bridge through its own register
// access service.
#include "Gpio.h"
#include "RegisterAccess.h"

namespace KORVANE_NS {

constexpr UINT32 LPC_BRIDGE_FUNCTION = 0;

UINTN LpcBridgeConfigAddress() { return ChipsetConfigAddress(LPC_BRIDGE_FUNCTION); }

}  // namespace KORVANE_NS
