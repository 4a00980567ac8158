// Chipset identification in the driver phase: each code is kept in the
// module's state once the chipset has been identified. A code still at its
// start value ("not identified") is looked up again at the next call. The
// bridge's address comes from the platform's register access protocol
// (PciAccess.cpp).
#include "DxeModuleState.h"
#include "Gpio.h"

namespace KORVANE_NS {

UINT32 ChipsetSeries() {
  if (gDxe.ChipsetSeriesCache != CHIPSET_SERIES_UNKNOWN) {
    return gDxe.ChipsetSeriesCache;
  }
  gDxe.ChipsetSeriesCache = ChipsetSeriesOf(ChipsetDeviceId());
  return gDxe.ChipsetSeriesCache;
}

UINT32 ChipsetClass() {
  if (gDxe.ChipsetClassCache != CHIPSET_CLASS_OTHER) {
    return gDxe.ChipsetClassCache;
  }
  gDxe.ChipsetClassCache = ChipsetClassOf(ChipsetDeviceId());
  return gDxe.ChipsetClassCache;
}

}  // namespace KORVANE_NS
