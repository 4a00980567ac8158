// The configuration block changes a boot reports: every byte that differs
// (the port map's entries as 16-bit words), wherever it lies in the block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board/PlatformConfigBlock.h"
#include "boardfile/Board.h"
#include "records/BootRecords.h"
#include "records/Names.h"

namespace {

using korvane::BlockChange;

struct Edit {
  size_t Offset;
  uint8_t Value;
};

struct Expected {
  size_t Offset;
  unsigned Width;
  uint64_t Old, New;
};

struct Case {
  const char *Name;
  std::vector<Edit> Edits;
  std::vector<Expected> Changes;
};

constexpr size_t SIZE = korvane::CONFIG_BLOCK_DEFAULT_SIZE;
constexpr size_t WORDS = PlatformConfigBlock::PORT_MAP_PORT;

TEST(BlockChanges, EveryChangedByteOrPortMapWordIsReported) {
  // The port map's words lie at WORDS + 2 * n; the block is compared in
  // 64-byte spans, so the cases put changes on and around their edges.
  static_assert(WORDS % 2 == 0 && WORDS > 64 && WORDS + 2 * PlatformConfigBlock::PORT_MAP_ENTRIES > 130,
                "the cases below assume the port map between 64 and 130");
  const Case Cases[] = {
      {"nothing changed", {}, {}},
      {"the first byte", {{0, 0x11}}, {{0, 1, 0x00, 0x11}}},
      {"the last byte", {{SIZE - 1, 0x22}}, {{SIZE - 1, 1, 0x00, 0x22}}},
      {"both sides of a span's edge", {{63, 1}, {64, 2}}, {{63, 1, 0, 1}, {64, 1, 0, 2}}},
      {"a word's high byte only", {{WORDS + 3, 0x05}}, {{WORDS + 2, 2, 0x0000, 0x0500}}},
      // After a change at 64 the next span ends inside the port map at an
      // odd byte: the word there is still compared whole.
      {"a word just past a span from outside the port map", {{64, 1}, {129, 0x07}},
       {{64, 1, 0, 1}, {128, 2, 0x0000, 0x0700}}},
      {"a word's low byte on a span's edge", {{128, 0x09}}, {{128, 2, 0x0000, 0x0009}}},
      {"the byte after the port map", {{WORDS + 2 * PlatformConfigBlock::PORT_MAP_ENTRIES, 3}},
       {{WORDS + 2 * PlatformConfigBlock::PORT_MAP_ENTRIES, 1, 0, 3}}},
      {"far apart", {{5, 1}, {2000, 2}, {4000, 3}}, {{5, 1, 0, 1}, {2000, 1, 0, 2}, {4000, 1, 0, 3}}},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Before(SIZE, 0), After(SIZE, 0);
    for (const Edit &E : C.Edits) After[E.Offset] = E.Value;
    std::vector<BlockChange> Got = korvane::DiffBlock(Before, After);
    ASSERT_EQ(Got.size(), C.Changes.size()) << C.Name;
    for (size_t I = 0; I < Got.size(); I++) {
      EXPECT_EQ(Got[I].Offset, C.Changes[I].Offset) << C.Name;
      EXPECT_EQ(Got[I].Width, C.Changes[I].Width) << C.Name;
      EXPECT_EQ(Got[I].Old, C.Changes[I].Old) << C.Name;
      EXPECT_EQ(Got[I].New, C.Changes[I].New) << C.Name;
      unsigned Width = 0;
      EXPECT_STREQ(Got[I].Field, korvane::BlockFieldName(Got[I].Offset, &Width).c_str()) << C.Name;
    }
  }
}

}  // namespace
