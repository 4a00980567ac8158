// korvane-sim sweep BOARD --vary FIELD=VALUES: values and ranges, where each
// value lands in the board, the outcome table, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "commands/Cli.h"
#include "CliRun.h"
#include "commands/Vary.h"

namespace {

using korvane::test::Cli;
using korvane::test::CliRun;
using korvane::test::ExpectRefused;
using korvane::test::RefusedUse;
using korvane::test::RefusedUseName;

using nlohmann::json;

// Root of the source tree, given at build time, under which the example boards lie.
const std::string SourceDir = KORVANE_SOURCE_DIR;

TEST(Vary, ValuesAndRangesKeepTheUsersSpellingAndGoInTyped) {
  // A range such as 0x41-0x43 expands to each value in between. Labels keep the user's spelling
  // while values are typed: 0x42 becomes the number 66, true a boolean, and the card name stays
  // text.
  korvane::VaryAxis A = korvane::ParseVary("pci[0].linkStatus=0x41-0x43,7,true,VUN-TRD6-4K4 R1.00");
  EXPECT_EQ(A.Field, "pci[0].linkStatus");
  EXPECT_EQ(A.Labels, (std::vector<std::string>{"0x41", "0x42", "0x43", "7", "true", "VUN-TRD6-4K4 R1.00"}));
  EXPECT_EQ(json(A.Values), json::parse(R"([65, 66, 67, 7, true, "VUN-TRD6-4K4 R1.00"])"));
  // A card name is text even where it looks like a range.
  korvane::VaryAxis C = korvane::ParseVary("card=none,1-2");
  EXPECT_EQ(json(C.Values), json::parse(R"(["none", "1-2"])"));
}

TEST(Vary, EachFieldLandsWhereItsPathSays) {
  json Doc = json::parse(korvane::DefaultBoardJson());
  // Each axis here has one value, applied at index 0.
  korvane::ApplyVary(Doc, korvane::ParseVary("revision=3"), 0);
  korvane::ApplyVary(Doc, korvane::ParseVary("bmc=0x00"), 0);
  // A field without an index, like link, reaches every root port, as the loop below checks. By
  // contrast pci[1].behind[0] changes only that device, so pci[0]'s device keeps 0x1572.
  korvane::ApplyVary(Doc, korvane::ParseVary("link=0x02"), 0);
  korvane::ApplyVary(Doc, korvane::ParseVary("pci[1].behind[0].deviceId=0x1589"), 0);
  korvane::ApplyVary(Doc, korvane::ParseVary("card=VUN-TRD6-4K4"), 0);
  korvane::ApplyVary(Doc, korvane::ParseVary("services.smbiosEdit=false"), 0);
  korvane::Board B = korvane::ParseBoard(Doc.dump(), "varied");
  EXPECT_EQ(B.Revision, 3);
  EXPECT_EQ(B.Bmc.Register7, 0);
  ASSERT_EQ(B.Pci.size(), 3u);
  for (const korvane::PciRoot &R : B.Pci) EXPECT_EQ(R.Node.LinkStatus, 0x02);
  EXPECT_EQ(B.Pci[1].Node.Behind[0].DeviceId, 0x1589);
  EXPECT_EQ(B.Pci[0].Node.Behind[0].DeviceId, 0x1572);
  EXPECT_FALSE(B.Services.SmbiosEdit);
  // The card replaces the board's own; the backplane FRU EEPROM stays.
  ASSERT_EQ(B.Smbus.Devices.size(), 2u);
  EXPECT_EQ(B.Smbus.Devices[0].Address, 0x50);
  EXPECT_EQ(B.Smbus.Devices[1].Text, "VUN-TRD6-4K4");
  // Applying card=none to the same document removes the card and leaves the backplane EEPROM
  // alone.
  korvane::ApplyVary(Doc, korvane::ParseVary("card=none"), 0);
  EXPECT_EQ(korvane::ParseBoard(Doc.dump(), "varied").Smbus.Devices.size(), 1u);
}

TEST(Vary, LinkStateOfTheUsersBoardDecidesTheResetsAndTheTableShowsIt) {
  // On this example, link 0x43 boots once and 0x00 boots three times. The second outcome's driver
  // text shows the CMOS counter at 5.
  CliRun R = Cli({"sweep", SourceDir + "/examples/rev7-link-retries.json", "--vary", "link=0x43,0x00", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  json J = json::parse(R.Out);
  EXPECT_EQ(J["schema"], "korvane-sim-vary/1");
  EXPECT_EQ(J["board"]["name"], "rev7-link-retries");
  EXPECT_EQ(J["cases"], 2);
  ASSERT_EQ(J["outcomes"].size(), 2u);
  EXPECT_EQ(J["caseList"][0]["inputs"]["link"], "0x43");
  EXPECT_EQ(J["outcomes"][0]["boots"], 1);
  EXPECT_EQ(J["outcomes"][1]["boots"], 3);
  EXPECT_NE(J["outcomes"][1]["driver"].get<std::string>().find("CMOS 0xE8 5"), std::string::npos) << J["outcomes"][1];
  CliRun Text = Cli({"sweep", SourceDir + "/examples/rev7-link-retries.json", "--vary", "link=0x43,0x00"});
  // The text table marks the outcome reached with the varied value, as in "<- link 0x00".
  EXPECT_NE(Text.Out.find("<- link 0x00\n"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("2 distinct outcomes over 2 boot sequences"), std::string::npos);
}

TEST(Vary, CardAndBmcByteOnTheDefaultBoardChooseTheBranch) {
  // Two axes give 3 × 2 = 6 cases, one for each combination.
  CliRun R = Cli({"sweep", "--vary", "card=none,VUN-TRD6-8P6Q,VUN-TRD6-4K4", "--vary", "bmc=0x3B,0", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  json J = json::parse(R.Out);
  ASSERT_EQ(J["caseList"].size(), 6u);
  std::map<std::string, std::string> Branch;
  for (const json &C : J["caseList"]) {
    // Outcome numbers in the case list count from 1, so outcome n is outcomes[n - 1].
    Branch[C["inputs"]["card"].get<std::string>() + "/" + C["inputs"]["bmc"].get<std::string>()] =
        J["outcomes"][C["outcome"].get<int>() - 1]["branch"];
  }
  EXPECT_EQ(Branch["none/0x3B"], "none");
  EXPECT_EQ(Branch["VUN-TRD6-8P6Q/0x3B"], "A");
  EXPECT_EQ(Branch["VUN-TRD6-8P6Q/0"], "B");
  EXPECT_EQ(Branch["VUN-TRD6-4K4/0x3B"], "D");
}

TEST(Vary, SweepOfTheUsersBoardNamesIt) {
  CliRun R = Cli({"sweep", SourceDir + "/examples/rev5-serial-number.json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // rfind at position 0 checks that the output starts with this header. With no --vary, the sweep
  // covers 2048 boots.
  EXPECT_EQ(R.Out.rfind("Sweep of board \"rev5-serial-number\" (" + SourceDir + "/examples/rev5-serial-number.json): 2048 boots", 0), 0u)
      << R.Out.substr(0, 200);
}

TEST(Vary, LinkNeedsARootPort) {
  std::string Board = testing::TempDir() + "korvane-vary-empty.json";
  // A board file of just {} has no root port for link to go into, so it is refused with exit code
  // 2.
  std::ofstream(Board) << "{}";
  CliRun R = Cli({"sweep", Board, "--vary", "link=0"});
  EXPECT_EQ(R.Code, 2);
  EXPECT_NE(R.Err.find("option --vary link=0: the board has no root port"), std::string::npos) << R.Err;
  std::remove(Board.c_str());
}

// Each RefusedUse gives a case name, the command line and a part of the expected error.
class VaryRefuses : public ::testing::TestWithParam<RefusedUse> {};

TEST_P(VaryRefuses, WithExitTwoAndNothingWritten) {
  ExpectRefused(GetParam());
}

// TooManyCombinations asks for 256 × 16 × 4 = 16384 combinations, above the limit of 4096.
// ValueTheBoardRefuses expands 12-16 and checks the values against the board, and the refused 16
// is named in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaryRefuses,
    ::testing::Values(
        RefusedUse{"NoValues", {"sweep", "--vary", "revision"}, "option --vary revision: expected FIELD=VALUES"},
        RefusedUse{"EmptyValue", {"sweep", "--vary", "p=1,,2"}, "option --vary p=1,,2: an empty value"},
        RefusedUse{"ValueTheBoardRefuses", {"sweep", "--vary", "revision=12-16"},
                  "option --vary revision=16: <built-in default board>: $.straps.revision: value 16 out of range"},
        RefusedUse{"UnknownField", {"sweep", "--vary", "straps.revison=1"}, "$.straps.revison: unknown field"},
        RefusedUse{"NoSuchElement", {"sweep", "--vary", "pci[7].linkStatus=1"}, "$.pci[7] is not in the board file"},
        RefusedUse{"BackwardsRange", {"sweep", "--vary", "q=3-1"}, "range \"3-1\": expected a low end not above"},
        RefusedUse{"TooManyCombinations", {"sweep", "--vary", "bmc=0-255", "--vary", "revision=0-15", "--vary", "p=0-3"},
                  "16384+ combinations: expected at most 4096"},
        RefusedUse{"Twice", {"sweep", "--vary", "p=1", "--vary", "p=2"}, "field p is varied twice"},
        RefusedUse{"ForRun", {"run", "--vary", "p=1"}, "option --vary applies to sweep only"}),
    RefusedUseName);

}  // namespace
