// The per-port writer of the configuration block: which nine bytes it owns
// and what each kind leaves in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigBlockBuffer.h"
#include "PortConfig.h"

using namespace KorvanePei;
using namespace PlatformConfigBlock;

namespace {

// Fill value for every byte of a fresh block, so any byte the writer leaves alone can be told from
// one it wrote; kind SELECTED expects it back in setting E for that reason.
constexpr uint8_t PATTERN = 0xA5;
// Base offsets of the nine per-port arrays; a port's byte in each lives at Base + Port, so one
// call should change exactly nine bytes, one per array.
const size_t NINE_ARRAYS[] = {PORT_SETTING_A, PORT_SETTING_B, PORT_SETTING_C, PORT_SETTING_D, PORT_SETTING_E,
                              PORT_SETTING_F, PORT_SETTING_G, PORT_SETTING_H, PORT_SETTING_I};

struct KindCase {
  uint8_t Kind;
  // Expected A B C D E F G, then H and I are the values passed.
  uint8_t A, B, C, D, E, F, G;
};
// A case shows as its name in test listings and failures.
void PrintTo(const KindCase &C, std::ostream *Os) { *Os << "kind " << int(C.Kind); }

class SetPortConfigKinds : public ::testing::TestWithParam<KindCase> {};

// Each port gets its own freshly filled block, so the changed-offset list shows only what that
// single call wrote.
TEST_P(SetPortConfigKinds, EveryPortTouchesOnlyItsOwnBytes) {
  const KindCase &K = GetParam();
  for (size_t Port = 0; Port < PORT_COUNT; Port++) {
    sim::ConfigBlockBuffer Block(PATTERN);
    SetPortConfig(Block.Data(), Port, 0x21, 0x42, K.Kind);

    std::vector<size_t> Expected;
    for (size_t Base : NINE_ARRAYS) {
      // Kind SELECTED leaves setting E untouched, so that offset stays PATTERN and is not listed
      // among the changed ones.
      if (!(K.Kind == PORT_KIND_SELECTED && Base == PORT_SETTING_E)) Expected.push_back(Base + Port);
    }
    // ChangedOffsets is compared element by element, so the expected offsets are put in ascending
    // order rather than in the order of NINE_ARRAYS.
    std::sort(Expected.begin(), Expected.end());
    ASSERT_EQ(Block.ChangedOffsets(), Expected) << "port " << Port;

    EXPECT_EQ(Block.Get8(PORT_SETTING_A + Port), K.A);
    EXPECT_EQ(Block.Get8(PORT_SETTING_B + Port), K.B);
    EXPECT_EQ(Block.Get8(PORT_SETTING_C + Port), K.C);
    EXPECT_EQ(Block.Get8(PORT_SETTING_D + Port), K.D);
    EXPECT_EQ(Block.Get8(PORT_SETTING_E + Port), K.E);
    EXPECT_EQ(Block.Get8(PORT_SETTING_F + Port), K.F);
    EXPECT_EQ(Block.Get8(PORT_SETTING_G + Port), K.G);
    EXPECT_EQ(Block.Get8(PORT_SETTING_H + Port), 0x21);
    EXPECT_EQ(Block.Get8(PORT_SETTING_I + Port), 0x42);
  }
}

// DEFAULT writes 1,0,1,1,1,1,1 into A-G; SELECTED writes B as 1 and F as 0 and leaves E holding
// the fill byte.
INSTANTIATE_TEST_SUITE_P(Kinds, SetPortConfigKinds,
                         ::testing::Values(KindCase{PORT_KIND_DEFAULT, 1, 0, 1, 1, 1, 1, 1},
                                           KindCase{PORT_KIND_SELECTED, 1, 1, 1, 1, PATTERN, 0, 1}),
                         [](const auto &Info) { return "Kind" + std::to_string(Info.param.Kind); });

// Writing every port must leave every byte from 0x354 up to PORT_SETTING_E at the fill value.
TEST(SetPortConfig, GapBetweenSettingsDAndEIsNeverWritten) {
  sim::ConfigBlockBuffer Block(PATTERN);
  for (size_t Port = 0; Port < PORT_COUNT; Port++) {
    SetPortConfig(Block.Data(), Port, 1, 2, PORT_KIND_DEFAULT);
  }
  for (size_t Offset = 0x354; Offset < PORT_SETTING_E; Offset++) {
    EXPECT_EQ(Block.Get8(Offset), PATTERN) << std::hex << Offset;
  }
}

TEST(SetPortConfig, LastCallWinsExceptThatKind3KeepsSettingE) {
  sim::ConfigBlockBuffer Block(PATTERN);
  const size_t Port = 26;
  Block.Set8(PORT_SETTING_E + Port, 0);
  SetPortConfig(Block.Data(), Port, 1, 2, PORT_KIND_SELECTED);
  EXPECT_EQ(Block.Get8(PORT_SETTING_E + Port), 0);

  SetPortConfig(Block.Data(), Port, 1, 2, PORT_KIND_DEFAULT);
  SetPortConfig(Block.Data(), Port, 0, 0, PORT_KIND_SELECTED);
  EXPECT_EQ(Block.Get8(PORT_SETTING_E + Port), 1);
  EXPECT_EQ(Block.Get8(PORT_SETTING_B + Port), 1);
  EXPECT_EQ(Block.Get8(PORT_SETTING_F + Port), 0);
  EXPECT_EQ(Block.Get8(PORT_SETTING_H + Port), 0);
  EXPECT_EQ(Block.Get8(PORT_SETTING_I + Port), 0);
}

}  // namespace
