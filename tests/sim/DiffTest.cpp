// korvane-sim diff: the differences between two boots' outcomes, their
// text and JSON, and the exit status (0 equal, 1 different, 2 bad use).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "commands/Cli.h"
#include "CliRun.h"
#include "commands/Diff.h"

namespace {

using korvane::test::Cli;
using korvane::test::CliRun;
using korvane::test::ExpectRefused;
using korvane::test::RefusedUse;
using korvane::test::RefusedUseName;

using nlohmann::json;

// Root of the source tree, given at build time; every example board and expected file path below
// is built from it.
const std::string SourceDir = KORVANE_SOURCE_DIR;

// The default board with one change, written to a scratch file.
std::string PatchedDefault(const std::string &Name, const std::function<void(json &)> &Patch) {
  // The default board's JSON text is parsed into a tree so that Patch can edit any field in place
  // before the tree is written back out, indented by two.
  json Doc = json::parse(korvane::DefaultBoardJson());
  Patch(Doc);
  // The process id and Name in the path keep test processes running in parallel, and different
  // patches, from writing the same scratch file; the caller removes it.
  std::string Path = testing::TempDir() + "korvane-diff-" + std::to_string(getpid()) + "-" + Name + ".json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(Path) << Doc.dump(2);
  return Path;
}

// One boot with two hooks, two writes to token 114, and one pad that is both programmed and
// locked; tests diff two copies of it that differ in one fact each.
korvane::BootResult SmallBoot() {
  korvane::BootResult B;
  B.Hooks = {{"pei-entry", true, true, 0, {}}, {"configure", true, true, 0, {}}};
  B.PeiTokens = {{114, 32, 0x110018}, {114, 32, 0x110010}};
  B.PadsProgrammed = {0x010A0003};
  B.PadsLocked = {0x010A0003};
  B.CardBranch = "A";
  return B;
}

// Offsets of configuration block fields as the report writes them: four
// hex digits (the diff once wrote 0x00F where the report has 0x000F).
TEST(DiffCommand, BlockFieldOffsetsHaveFourDigitsAsInTheReport) {
  // The default board and the revision 7 board differ, so diff exits 1; the run report of the
  // default board supplies the offsets to check against.
  CliRun D = Cli({"diff", SourceDir + "/examples/default.json", SourceDir + "/examples/rev7-link-retries.json"});
  ASSERT_EQ(D.Code, 1) << D.Err;
  CliRun Report = Cli({"run", SourceDir + "/examples/default.json"});
  size_t Low = 0;
  // Each " @0x" starts a field offset, which runs from At + 2 up to the next ':'. For example,
  // "0x000F" has six characters, and a three-digit form such as "0x00F" would fail.
  for (size_t At = D.Out.find(" @0x"); At != std::string::npos; At = D.Out.find(" @0x", At + 1)) {
    std::string Offset = D.Out.substr(At + 2, D.Out.find(':', At) - At - 2);
    EXPECT_EQ(Offset.size(), 6u) << Offset;
    // Offsets that begin "0x00" are below 0x0100, which is where a lost leading zero would show.
    if (Offset.compare(0, 4, "0x00") == 0) Low++;
    // The same field and offset as the report of board A names them.
    std::string Field = D.Out.substr(D.Out.rfind(' ', At - 1) + 1, At - D.Out.rfind(' ', At - 1) - 1);
    // Only a field that comes after a run of spaces (an indented item line) and that the report
    // also names is compared, at the same offset.
    if (D.Out.substr(At - 1 - Field.size() - 4, 4) == "    " && Report.Out.find(Field + " @") != std::string::npos) {
      EXPECT_NE(Report.Out.find(Field + " @" + Offset), std::string::npos) << Field;
    }
  }
  EXPECT_GT(Low, 0u) << "a field below 0x0100 was compared";
}

// Diffing a board against itself gives exit 0, the sentence in the text form, and in JSON equal
// true with an empty differences list.
TEST(DiffCommand, TheSameBoardGivesNoDifferenceAndExitZero) {
  std::string Board = SourceDir + "/examples/rev5-serial-number.json";
  CliRun R = Cli({"diff", Board, Board});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Out.find("The two boards give the same outcome."), std::string::npos) << R.Out;
  CliRun J = Cli({"diff", Board, Board, "--json"});
  EXPECT_EQ(J.Code, 0);
  json Doc = json::parse(J.Out);
  EXPECT_EQ(Doc["schema"], "korvane-sim-diff/1");
  EXPECT_TRUE(Doc["equal"].get<bool>());
  EXPECT_TRUE(Doc["differences"].empty());
}

TEST(DiffCommand, ABmcByteChangeShowsTheBranchTokensReportAndTrafficItCaused) {
  // Only the BMC byte changes, from the default's 0x3B to 0x00, and the expected pairs below trace
  // what follows from it.
  std::string B = PatchedDefault("bmc0", [](json &D) { D["bmc"]["register7"] = "0x00"; });
  CliRun R = Cli({"diff", SourceDir + "/examples/default.json", B, "--json"});
  EXPECT_EQ(R.Code, 1) << R.Err;
  json Doc = json::parse(R.Out);
  EXPECT_FALSE(Doc["equal"].get<bool>());
  std::map<std::string, json> By;
  for (const json &D : Doc["differences"]) {
    // The default board boots once, so every difference belongs to boot 1.
    EXPECT_EQ(D["boot"], 1);
    // Differences are keyed as "section/item", for example "card/branch"; a repeated key would
    // keep only the last one.
    By[D["section"].get<std::string>() + "/" + D["item"].get<std::string>()] = D;
  }
  // Pair renders as "a | b" in JSON form, where null means that side lacks the fact, or as
  // "missing" when there is no such difference. For example, token 127 is written only in B.
  auto Pair = [&](const std::string &Key) {
    return By.count(Key) ? By[Key]["a"].dump() + " | " + By[Key]["b"].dump() : std::string("missing");
  };
  EXPECT_EQ(Pair("card/BMC card byte"), "\"0x3B\" | \"0x00\"");
  EXPECT_EQ(Pair("card/branch"), "\"A\" | \"B\"");
  EXPECT_EQ(Pair("bmc report/byte"), "\"0x2D\" | \"0x0E\"");
  EXPECT_EQ(Pair("tokens/TOKEN_CARD_SETTING (127)"), "null | \"0x0000000000000055\"");
  EXPECT_EQ(Pair("setup items/item 0x5DD"), "null | \"suppressed\"");
  EXPECT_EQ(Pair("transactions/configure services"), "\"205\" | \"215\"");
  // What the BMC byte does not touch stays out of the diff.
  for (const auto &Entry : By) {
    EXPECT_NE(Entry.first.rfind("straps/", 0), 0u) << Entry.first;
    EXPECT_NE(Entry.first.rfind("addresses/", 0), 0u) << Entry.first;
    EXPECT_NE(Entry.first.rfind("smbus/", 0), 0u) << Entry.first;
  }
  CliRun Text = Cli({"diff", SourceDir + "/examples/default.json", B});
  EXPECT_EQ(Text.Code, 1);
  // In the text form, section names are indented by two and items by four.
  EXPECT_NE(Text.Out.find("  card\n    branch: A | B\n    BMC card byte: 0x3B | 0x00\n"), std::string::npos) << Text.Out;
  // In the text form, a null side reads "not written".
  EXPECT_NE(Text.Out.find("    TOKEN_CARD_SETTING (127): not written | 0x0000000000000055\n"), std::string::npos);
  std::remove(B.c_str());
}

TEST(DiffCommand, ABootOnlyOneRunHadIsADifference) {
  // The default board boots once and the revision 7 board three times.
  CliRun R = Cli({"diff", SourceDir + "/examples/default.json", SourceDir + "/examples/rev7-link-retries.json", "--json"});
  ASSERT_EQ(R.Code, 1) << R.Err;
  json Doc = json::parse(R.Out);
  EXPECT_EQ(Doc["a"]["boots"], 1);
  EXPECT_EQ(Doc["b"]["boots"], 3);
  std::vector<json> Extra;
  for (const json &D : Doc["differences"]) {
    // Section "boot" holds the boots only one run had: here boots 2 and 3, which only B had, with
    // a null and b "yes".
    if (D["section"] == "boot") Extra.push_back(D);
  }
  ASSERT_EQ(Extra.size(), 2u);
  EXPECT_EQ(Extra[0]["boot"], 2);
  EXPECT_TRUE(Extra[0]["a"].is_null());
  EXPECT_EQ(Extra[0]["b"], "yes");
}

TEST(DiffCommand, TokenValuesPadStatesAndTrafficAreComparedFactByFact) {
  korvane::RunResult A, B;
  A.Boots = {SmallBoot()};
  B.Boots = {SmallBoot()};
  B.Boots[0].PeiTokens[1].Value = 0x110011;       // the second write to the same token
  B.Boots[0].PadsLocked.clear();                  // programmed but not locked
  B.Boots[0].Hooks[1].Tx.Smbus = 3;               // traffic of one kind in one hook
  // DiffRuns is called directly on in-memory runs, without the command line.
  korvane::DiffResult D = korvane::DiffRuns(A, B);
  // There are three changes and three differences, in the order tokens, pads, traffic; the text
  // form is printed on failure.
  ASSERT_EQ(D.Differences.size(), 3u) << korvane::DiffText(D);
  EXPECT_EQ(D.Differences[0].Item, "TOKEN_DEVICE_LOC_114 (114)");
  // The token's values are joined in write order, as eight hex digits each.
  EXPECT_EQ(*D.Differences[0].A, "0x00110018, 0x00110010");
  EXPECT_EQ(*D.Differences[0].B, "0x00110018, 0x00110011");
  EXPECT_EQ(D.Differences[1].Item, "pad 0x010A0003");
  EXPECT_EQ(*D.Differences[1].A, "programmed, locked");
  EXPECT_EQ(*D.Differences[1].B, "programmed");
  // A traffic item names the hook and the kind of transaction.
  EXPECT_EQ(D.Differences[2].Item, "configure smbus");
  EXPECT_EQ(*D.Differences[2].B, "3");
}

TEST(DiffCommand, ControlCharactersInBoardStringsAreEscapedInTheText) {
  korvane::RunResult A, B;
  // A name with a newline and quotes could otherwise fake a "B: board" line in the text.
  A.BoardName = "a\nB: board \"forged\"";
  A.Boots = {SmallBoot()};
  B.Boots = {SmallBoot()};
  B.Boots[0].Eeproms.push_back({0x51, 16, false, "X\x1b[2J"});
  std::string Text = korvane::DiffText(korvane::DiffRuns(A, B));
  // The newline appears as backslash-n, and the escape byte as \x1B, so no raw control byte
  // reaches the output.
  EXPECT_NE(Text.find("A: board \"a\\nB: board \"forged\"\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("text \"X\\x1B[2J\""), std::string::npos) << Text;
  EXPECT_EQ(Text.find('\x1b'), std::string::npos);
}

// Each case gives arguments that diff must refuse with exit 2 and the expected message;
// ExpectRefused checks both.
class DiffCommandRefuses : public ::testing::TestWithParam<RefusedUse> {};

TEST_P(DiffCommandRefuses, WithExitTwo) {
  ExpectRefused(GetParam());
}

// An unreadable second board file is a refusal as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffCommandRefuses,
    ::testing::Values(RefusedUse{"OneBoard", {"diff", "a.json"}, "diff: expected two board files"},
                      RefusedUse{"ThreeBoards", {"diff", "a.json", "b.json", "c.json"}, "diff takes two board files"},
                      RefusedUse{"Trace", {"diff", "a.json", "b.json", "--trace"}, "--trace applies to run only"},
                      RefusedUse{"MissingSecond", {"diff", SourceDir + "/examples/default.json", "/nonexistent/b.json"},
                                 "/nonexistent/b.json: cannot be read"}),
    RefusedUseName);

}  // namespace
