// Card identification and board configuration: the pre-memory entry and
// the identity and configuration hooks on a board with arbitrary card
// EEPROM contents at any card address (failing reads included), BMC answers
// and failures, configuration block bytes, strap levels and pad states.
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_STRAPS | fuzz::AREA_PADS | fuzz::AREA_CHIPSET |
                                                 fuzz::AREA_CONFIG_BLOCK | fuzz::AREA_TOKENS | fuzz::AREA_SMBUS |
                                                 fuzz::AREA_BMC);
  korvane::RunResult Run = fuzz::BootFuzzedBoard(B, /*PreMemoryOnly=*/true);
  for (const korvane::BootResult &Boot : Run.Boots) {
    fuzz::Require(Boot.ReportAttempts <= 3, "the port-kind report was sent more than three times");
    fuzz::Require(Boot.MuxWrites.size() <= 4, "the card multiplexer was steered more than a few times");
  }
  return 0;
}
