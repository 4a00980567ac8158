// Writer of one port's settings in the platform's configuration block.
#pragma once
#include "KorvaneBase.h"

namespace KORVANE_NS {

// The two port kinds the platform distinguishes.
constexpr UINT8 PORT_KIND_3 = 3;
constexpr UINT8 PORT_KIND_4 = 4;

// Writes the nine per-port settings of Port (below 84). Kind 3 leaves the
// port's setting E as it was. Cannot fail; the caller provides a valid block.
VOID SetPortConfig(UINT8 *Block, UINTN Port, UINT8 ValueH, UINT8 ValueI, UINT8 Kind);

}  // namespace KORVANE_NS
