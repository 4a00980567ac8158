/*
 * Fills the driver-phase hook table with constant query answers and the station-address slot; the
 * entry installs it as a protocol, and slots 3 and 7 to 10 stay null.
 */
#include "DxeHooks.h"

namespace KORVANE_NS {

BOOLEAN EFIAPI DxeQueryFalse(VOID) { return FALSE; }
BOOLEAN EFIAPI DxeQueryTrue(VOID) { return TRUE; }
UINTN EFIAPI DxeQueryZero(VOID) { return 0; }

const BOARD_HOOKS_DXE BoardHooksDxe = {
    DxeQueryFalse,           // 0
    DxeQueryZero,            // 1
    DxeQueryFalse,           // 2
    nullptr,                 // 3
    GetOnboardMacAddresses,  // 4
    DxeQueryTrue,            // 5
    DxeQueryZero,            // 6
    nullptr,                 // 7
    nullptr,                 // 8
    nullptr,                 // 9
    nullptr,                 // 10
};

}  // namespace KORVANE_NS
