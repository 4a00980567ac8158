// The chipset's LPC bridge as the pre-memory module reaches it: through its
// own register access service, and identified again at every call (the
// module runs from flash and keeps nothing).
#include "Chipset/ChipsetFunctions.h"
#include "Gpio.h"
#include "RegisterAccess.h"

namespace KORVANE_NS {

UINTN LpcBridgeConfigAddress() { return ChipsetConfigAddress(LPC_BRIDGE_FUNCTION); }

UINT32 ChipsetSeries() { return ChipsetSeriesOf(ChipsetDeviceId()); }

UINT32 ChipsetClass() { return ChipsetClassOf(ChipsetDeviceId()); }

}  // namespace KORVANE_NS
