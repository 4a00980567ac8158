// What the report says is what happened: address sources from what the
// controllers answered, straps as the firmware read them.
#include <gtest/gtest.h>

#include <string>

#include "boardfile/Board.h"
#include "boot/Simulation.h"

namespace {

using korvane::Board;
using korvane::BootResult;
using korvane::ParseBoard;
using korvane::RunBoard;

std::string DefaultWith(const std::string &From, const std::string &To) {
  std::string Json = korvane::DefaultBoardJson();
  size_t At = Json.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  return At == std::string::npos ? Json : Json.replace(At, From.size(), To);
}

// The VPD supplies text for the first two ports only: those two come from
// the text, the other two from the controller's registers.
TEST(ReportFacts, AddressSourcesFollowWhatEachPortWasReadFrom) {
  Board B = ParseBoard(DefaultWith("\"vpd\": { \"macText\":", "\"vpd\": { \"count\": 2, \"macText\":"), "two.json");
  BootResult Boot = RunBoard(B).Boots.at(0);
  ASSERT_EQ(Boot.Macs.size(), 4u);
  const char *Expected[] = {"vpd-text", "vpd-text", "register", "register"};
  for (unsigned P = 0; P < 4; P++) EXPECT_EQ(Boot.Macs[P].Source, Expected[P]) << "port " << P;
  // Whole VPD text: every port from the text.
  BootResult All = RunBoard(korvane::DefaultBoard()).Boots.at(0);
  for (unsigned P = 0; P < 4; P++) EXPECT_EQ(All.Macs[P].Source, "vpd-text") << "port " << P;
}

// A pad override raises revision bit 0: the report shows 13 as read, 12 as
// declared.
TEST(ReportFacts, StrapsAreWhatTheFirmwareRead) {
  Board B = ParseBoard(DefaultWith("\"straps\":", "\"pads\": [{\"pad\": \"0x01060000\", \"level\": 1}], \"straps\":"),
                       "pad.json");
  BootResult Boot = RunBoard(B).Boots.at(0);
  EXPECT_EQ(Boot.StrapRevision, 13u);
  EXPECT_EQ(Boot.DeclaredRevision, 12u);
}

}  // namespace
