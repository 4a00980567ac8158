// Writer of one port's settings in the platform's configuration block.
#pragma once
#include "KorvaneBase.h"

namespace KORVANE_NS {

// The two port kinds the platform chooses between with a port's kind-select
// byte in the configuration block: 0 leaves the port at the default kind
// (code 4), any other value selects the other kind (code 3).
constexpr UINT8 PORT_KIND_SELECTED = 3;
constexpr UINT8 PORT_KIND_DEFAULT = 4;

// Writes the nine per-port settings of Port (below 84); PortSettingH and
// PortSettingI are the values of those two settings. The selected kind leaves
// the port's setting E as it was. Cannot fail; the caller provides a valid
// block.
VOID SetPortConfig(UINT8 *Block, UINTN Port, UINT8 PortSettingH, UINT8 PortSettingI, UINT8 Kind);

}  // namespace KORVANE_NS
