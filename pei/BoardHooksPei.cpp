#include "PeiHooks.h"

namespace KORVANE_NS {

constexpr UINTN FEATURE_FLAG_COUNT = 5;

BOOLEAN EFIAPI BoardQueryFalse(VOID) { return FALSE; }

BOOLEAN EFIAPI BoardQueryTrue(VOID) { return TRUE; }

EFI_STATUS EFIAPI GetBoardFeatureFlags(VOID *, VOID *, UINT8 *Flags) {
  for (UINTN I = 0; I < FEATURE_FLAG_COUNT; I++) {
    Flags[I] = 1;
  }
  return EFI_SUCCESS;
}

// Constant in the image: the platform calls these slots for the rest of the
// pre-memory phase.
const BOARD_HOOKS_PEI BoardHooksPei = {
    BoardQueryFalse,      // 0
    nullptr,              // 1
    nullptr,              // 2
    GetBoardIdentity,     // 3
    BoardQueryTrue,       // 4
    nullptr,              // 5
    GetBoardFeatureFlags, // 6
    ConfigureBoard,       // 7
    nullptr,              // 8
    nullptr,              // 9
    nullptr,              // 10
};

}  // namespace KORVANE_NS
