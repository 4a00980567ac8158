// The board identity hook: fixed identity bytes, the revision-dependent byte,
// and the straps programmed as inputs before they are read.
#include <gtest/gtest.h>

#include <cstring>

#include "PeiBoardFixture.h"

using namespace KorvanePei;
using namespace sim;

namespace {

struct IdentityCase {
  const char *What;
  uint16_t LpcDeviceId;
  uint8_t Straps;  // levels of pads 0x01060000..3, bit n = pad n
  uint8_t RevisionByte;
};

void PrintTo(const IdentityCase &C, std::ostream *Os) { *Os << C.What; }

class BoardIdentity : public PeiBoardTest, public ::testing::WithParamInterface<IdentityCase> {
 protected:
  BoardIdentity() : PeiBoardTest(BoardParts{true, true, GetParam().LpcDeviceId}) {}
};

TEST_P(BoardIdentity, RecordAndDoneByte) {
  const IdentityCase &C = GetParam();
  SetRevision(C.Straps);
  UINT8 Record[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  UINT8 Done = 0xEE;

  EXPECT_EQ(BoardHooksPei.GetBoardIdentity(nullptr, nullptr, Record, &Done), EFI_SUCCESS);
  const UINT8 Expected[5] = {0x77, 0x09, 0x01, C.RevisionByte, 0xEE};
  EXPECT_EQ(std::memcmp(Record, Expected, sizeof Record), 0)
      << int(Record[0]) << " " << int(Record[1]) << " " << int(Record[2]) << " " << int(Record[3]);
  EXPECT_EQ(Done, 1);
  EXPECT_TRUE(M.Tokens.Writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Straps, BoardIdentity,
                         ::testing::Values(IdentityCase{"Revision0", 0xA1C6, 0x0, 1},
                                           IdentityCase{"Revision8", 0xA1C6, 0x8, 0},
                                           IdentityCase{"Revision15", 0xA1C6, 0xF, 1},
                                           IdentityCase{"Revision9", 0xA1C6, 0x9, 1},
                                           IdentityCase{"Revision8OnUnrecognisedChipset", 0x9D44, 0x8, 1}),
                         [](const auto &Info) { return std::string(Info.param.What); });

TEST_F(PeiBoardTest, IdentityProgramsTheStrapsAsInputsInOrderBeforeReadingThem) {
  for (uint32_t Pad = 0x01060000; Pad <= 0x01060003; Pad++) {
    Chip.SetHostOwned(Pad, false);
    Chip.SetEnabled(Pad, true);
  }
  SetRevision(8);
  UINT8 Record[4] = {};
  UINT8 Done = 0;
  size_t Start = M.Trace.size();
  EXPECT_EQ(BoardHooksPei.GetBoardIdentity(nullptr, nullptr, Record, &Done), EFI_SUCCESS);
  EXPECT_EQ(Record[3], 0);

  // The record sets host ownership, clears the enable bit and locks nothing.
  for (uint32_t Pad = 0x01060000; Pad <= 0x01060003; Pad++) {
    EXPECT_TRUE(Chip.HostOwned(Pad)) << std::hex << Pad;
    EXPECT_FALSE(Chip.Enabled(Pad)) << std::hex << Pad;
    EXPECT_FALSE(Chip.LockedConfig(Pad)) << std::hex << Pad;
    EXPECT_FALSE(Chip.LockedOutput(Pad)) << std::hex << Pad;
  }
  // Each strap's DW0 is written (pads in order), and the last write to any
  // strap comes before the input reads of all four.
  std::vector<uint32_t> Written;
  size_t LastWrite = 0, Index = 0;
  std::vector<size_t> Reads;
  for (const Access &A : M.HardwareAccesses(Start)) {
    for (uint32_t Pad = 0x01060000; Pad <= 0x01060003; Pad++) {
      if (A.Address != Chipset::Dw0Address(Pad)) continue;
      if (A.Kind == Op::MmioWrite) {
        if (Written.empty() || Written.back() != Pad) Written.push_back(Pad);
        LastWrite = Index;
      } else {
        Reads.push_back(Index);
      }
    }
    Index++;
  }
  EXPECT_EQ(Written, (std::vector<uint32_t>{0x01060000, 0x01060001, 0x01060002, 0x01060003}));
  ASSERT_GE(Reads.size(), 4u);
  EXPECT_LT(LastWrite, Reads[Reads.size() - 4]);
}

}  // namespace
