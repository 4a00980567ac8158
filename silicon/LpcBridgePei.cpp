// The chipset's LPC bridge as the pre-memory module reaches it: through its
// own register access service, and identified again at every call (the
// module runs from flash and keeps nothing).
#include "Gpio.h"
#include "RegisterAccess.h"

namespace KORVANE_NS {

constexpr UINT32 LPC_BRIDGE_FUNCTION = 0;

UINTN LpcBridgeConfigAddress() { return ChipsetConfigAddress(LPC_BRIDGE_FUNCTION); }

UINT32 ChipsetSeries() { return ChipsetSeriesOf(ChipsetDeviceId()); }

UINT32 ChipsetClass() { return ChipsetClassOf(ChipsetDeviceId()); }

}  // namespace KORVANE_NS
