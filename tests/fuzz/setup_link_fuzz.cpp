// Setup item suppression and link-training recovery, over as many boots as
// the firmware asks for by resetting: arbitrary location tokens, device
// identifiers, link states, CMOS bytes and board revisions.
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_STRAPS | fuzz::AREA_TOKENS | fuzz::AREA_PCI |
                                                 fuzz::AREA_CMOS | fuzz::AREA_SERVICES | fuzz::AREA_BOOTS);
  korvane::RunResult Run = fuzz::BootFuzzedBoard(B, /*PreMemoryOnly=*/false, 4);
  for (const korvane::BootResult &Boot : Run.Boots) {
    fuzz::Require(Boot.SetupItems.size() <= 64, "an unbounded number of setup items suppressed");
  }
  return 0;
}
