// SMBIOS slot record pruning: arbitrary SMBIOS structure sets (wrong
// lengths, strings without terminators, hundreds of type 40 structures),
// board revisions and SAS controller identifiers behind the port of token
// 122.
#include <algorithm>

#include "FuzzBoard.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_STRAPS | fuzz::AREA_SMBIOS | fuzz::AREA_PCI |
                                                 fuzz::AREA_TOKENS | fuzz::AREA_SERVICES);
  korvane::RunResult Run = fuzz::BootFuzzedBoard(B, /*PreMemoryOnly=*/false, 1);
  for (const korvane::BootResult &Boot : Run.Boots) {
    // Only structures of the table are deleted, each once.
    std::vector<uint16_t> Deleted = Boot.SmbiosDeleted;
    std::sort(Deleted.begin(), Deleted.end());
    fuzz::Require(std::adjacent_find(Deleted.begin(), Deleted.end()) == Deleted.end(),
                  "an SMBIOS structure was deleted twice");
    fuzz::Require(Deleted.size() <= B.Smbios.size(), "more SMBIOS deletions than structures");
  }
  return 0;
}
