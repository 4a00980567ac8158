// Setup item suppression and link-training recovery, over as many boots as
// the firmware asks for by resetting: arbitrary location tokens, device
// identifiers, link states, CMOS bytes and board revisions.
//
// What the suppression promises: only items of its documented list are
// hidden (twelve always, 0x5C4, the network controller's items and the two
// device pairs' items: 21 at most on one board), each once, all in the
// "Setup" form set.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzBoard.h"

namespace {

// The documented items, as the board's setup menu numbers them.
constexpr uint64_t DOCUMENTED_ITEMS[] = {
    // hidden on every population
    0x5E1, 0x5E3, 0x5E5, 0x5E7, 0x5E9, 0x5EB, 0x5ED, 0x5EF, 0x5B3, 0x5B5, 0x5B7, 0x5B9, 0x5C4,
    // by the onboard network controller
    0x5AD, 0x5AF, 0x5C8, 0x5CA, 0x5C3, 0x5C6,
    // the device pairs of tokens 45 and 96 when absent
    0x5DD, 0x5DE, 0x5DF, 0x5E0};
// Twelve always, 0x5C4, four for either kind of network controller, four
// for the device pairs.
constexpr size_t MOST_HIDDEN = 21;

bool Documented(uint64_t Item) {
  return std::find(std::begin(DOCUMENTED_ITEMS), std::end(DOCUMENTED_ITEMS), Item) != std::end(DOCUMENTED_ITEMS);
}

}  // namespace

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
    const std::vector<uint64_t> &Items = Boot.SetupItems;
    fuzz::Require(Boot.SetupItemForms.size() == Items.size(), "a hidden item without its form name");
    fuzz::Require(Items.size() <= MOST_HIDDEN, "more setup items hidden than the board documents");
    for (size_t I = 0; I < Items.size(); I++) {
      fuzz::Require(Documented(Items[I]), "a setup item hidden that is not documented");
      fuzz::Require(std::find(Items.begin(), Items.begin() + I, Items[I]) == Items.begin() + I,
                    "a setup item hidden twice");
      fuzz::Require(Boot.SetupItemForms[I] == "Setup", "a setup item hidden under another form name");
    }
  }
  return 0;
}
