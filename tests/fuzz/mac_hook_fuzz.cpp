// The network address hook (slot 4 of BoardHooksDxe) after a whole boot, on
// a board with arbitrary identifiers, BAR values, layout and location
// tokens, absent functions, bridges with odd bus numbers, VPD images and
// serial numbers.
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_STRAPS | fuzz::AREA_TOKENS | fuzz::AREA_PCI);
  korvane::RunResult Run = fuzz::BootFuzzedBoard(B, /*PreMemoryOnly=*/false, 1);
  for (const korvane::BootResult &Boot : Run.Boots) {
    fuzz::Require(!Boot.DxeRan || Boot.ResetRequested || Boot.MacHookRan || !Boot.HooksDxeFound,
                  "the network address hook did not run");
  }
  return 0;
}
