// What the report says is what happened: address sources from what the
// controllers answered, straps as the firmware read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boardfile/Board.h"
#include "commands/Diff.h"
#include "Chipset.h"
#include "TraceCompare.h"
#include "boot/Simulation.h"
#include "records/Names.h"
#include "report/Report.h"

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

// Each pad the configuration hook programmed shows the DW0 and DW1 it
// wrote: the last writes to those registers in the boot's traffic; a pad it
// locked also shows what its registers held when it was locked.
TEST(ReportFacts, PadWordsAreTheLastValuesWrittenAndTheLockedOnes) {
  std::vector<sim::engine::TracedEntry> Record;
  korvane::RunOptions Options;
  Options.PreMemoryOnly = true;
  Options.Record = &Record;
  BootResult Boot = RunBoard(korvane::DefaultBoard(), Options).Boots.at(0);
  ASSERT_EQ(Boot.PadsProgrammed.size(), 14u);
  for (uint32_t Pad : Boot.PadsProgrammed) {
    SCOPED_TRACE(korvane::PadName(Pad));
    std::optional<uint32_t> Dw0, Dw1;
    for (const sim::engine::TracedEntry &T : Record) {
      if (T.Entry.Kind != sim::Op::MmioWrite) continue;
      if (T.Entry.Address == sim::Chipset::Dw0Address(Pad)) Dw0 = uint32_t(T.Entry.Value);
      if (T.Entry.Address == sim::Chipset::Dw1Address(Pad)) Dw1 = uint32_t(T.Entry.Value);
    }
    ASSERT_TRUE(Dw0.has_value());
    const BootResult::PadWords &W = Boot.PadsWritten.at(Pad);
    EXPECT_EQ(W.Dw0, *Dw0);
    EXPECT_EQ(W.HasDw1, Dw1.has_value());
    if (Dw1) EXPECT_EQ(W.Dw1, *Dw1);
    bool Locked = std::find(Boot.PadsLocked.begin(), Boot.PadsLocked.end(), Pad) != Boot.PadsLocked.end();
    EXPECT_EQ(Boot.PadsAsLocked.count(Pad), Locked ? 1u : 0u);
    std::string Line = korvane::PadWordsText(Boot, Pad);
    EXPECT_EQ(Line.rfind("written DW0 " + korvane::Hex(*Dw0, 8) + ", DW1 ", 0), 0u) << Line;
    EXPECT_EQ(Line.find("; locked as DW0 ") != std::string::npos, Locked) << Line;
  }
  // The ten board pads are locked, the four straps are not.
  EXPECT_EQ(Boot.PadsLocked.size(), 10u);
}

// A FRU EEPROM shows its board area's fields, not its first bytes as text.
TEST(ReportFacts, FruEepromsShowTheirDecodedFields) {
  korvane::RunResult Run = RunBoard(korvane::DefaultBoard());
  const BootResult &Boot = Run.Boots.at(0);
  ASSERT_GE(Boot.Eeproms.size(), 2u);
  EXPECT_TRUE(Boot.Eeproms[0].Fru);
  EXPECT_EQ(Boot.Eeproms[0].FruManufacturer, "KORVANE");
  EXPECT_EQ(Boot.Eeproms[0].FruProduct, "KV-BACKPLANE-12");
  EXPECT_FALSE(Boot.Eeproms[1].Fru) << "a text EEPROM";
  std::string Text = korvane::ReportText(Run);
  EXPECT_NE(Text.find("0x50: 100 bytes, FRU board area: manufacturer \"KORVANE\", product \"KV-BACKPLANE-12\"\n"),
            std::string::npos);
  EXPECT_NE(Text.find("0x51: 100 bytes, text \"VUN-TRD6-8P6Q\"\n"), std::string::npos);
  auto Json = korvane::ReportJson(Run)["boots"][0]["preMemory"]["configure"]["card"]["eepromsRead"];
  EXPECT_EQ(Json[0]["fru"]["product"], "KV-BACKPLANE-12");
  EXPECT_TRUE(Json[1]["fru"].is_null());
}

// Each fact of a boot reads the same in the text report, the JSON report
// and the diff. A row: two example boards, the fact's section and name in
// their diff and the two values there, and how the second board's reports
// show it (its JSON value at Pointer in boot 1, a line of its text report).
struct AlikeRow {
  const char *A, *B;
  const char *Section, *Item, *DiffA, *DiffB;
  const char *Pointer, *Json;
  const char *TextLine;
};

const AlikeRow ALIKE[] = {
    {"default", "rev7-link-retries", "straps", "revision", "12", "7", "/preMemory/straps/revision", "7",
     "  straps as the firmware read them: revision 7, P 0, Q 0\n"},
    {"default", "rev8-no-smbus-failing-bmc", "identity", "record", "77 09 01 01", "77 09 01 00",
     "/preMemory/identity/record", "\"77 09 01 00\"", "  identity (slot 3): EFI_SUCCESS, record 77 09 01 00, done 1\n"},
    {"default", "rev10-split-registers", "card", "branch", "A", "D", "/preMemory/configure/card/branch", "\"D\"",
     "    card branch: D; BMC card byte: 0x3B\n"},
    {"default", "rev7-link-retries", "card", "BMC card byte", "0x3B", "not read",
     "/preMemory/configure/card/bmcCardByte", "null", "    card branch: none; BMC card byte: not read\n"},
    {"default", "rev8-no-smbus-failing-bmc", "bmc report", "attempts", "1", "3",
     "/preMemory/configure/bmcReport/attempts", "3",
     "    BMC port-kind report 0x00 (3 attempts, not delivered): port 26 kind 4; port 27 kind 4; port 28 kind 4; "
     "port 29 kind 4;\n"},
    {"default", "rev8-no-smbus-failing-bmc", "addresses", "controller class", "3", "1",
     "/driverPhase/macAddresses/nicClass", "1", "  network addresses (slot 4): EFI_LOAD_ERROR, class 1\n"},
    {"default", "rev8-no-smbus-failing-bmc", "setup items", "service", "present", "absent",
     "/driverPhase/setupItems/servicePresent", "false", "  setup-item service absent: nothing suppressed\n"},
    {"default", "rev7-link-retries", "resets", "CMOS 0xE8", "0 -> 0", "3 -> 4", "/cmos/linkRetryCounterA",
     R"({"index":"0xE8","before":3,"after":4})", "  link retry counters (CMOS 0xE8, 0xE9): 3 -> 4, 0 -> 0\n"},
    {"default", "rev7-link-retries", "resets", "reset requested", "no", "yes", "/resetRequested", "true",
     "  RESET requested (port 0xCF9): the machine boots again\n"},
    {"default", "rev7-link-retries", "transactions", "configure delay passes", "525", "275",
     "/transactions/configure/delayPasses", "275",
     "  configure         214    126      0      0    275    10    0    195  ~4924.5 us\n"},
};

TEST(ReportFacts, EachFactReadsAlikeInTextJsonAndDiff) {
  std::map<std::string, korvane::RunResult> Runs;
  auto Run = [&](const std::string &Name) -> const korvane::RunResult & {
    auto It = Runs.find(Name);
    if (It == Runs.end()) {
      It = Runs.emplace(Name, RunBoard(korvane::LoadBoardFile(std::string(KORVANE_SOURCE_DIR) + "/examples/" + Name +
                                                               ".json")))
               .first;
    }
    return It->second;
  };
  for (const AlikeRow &R : ALIKE) {
    SCOPED_TRACE(std::string(R.B) + ": " + R.Section + " / " + R.Item);
    std::optional<korvane::Difference> Found;
    for (const korvane::Difference &D : korvane::DiffRuns(Run(R.A), Run(R.B)).Differences) {
      if (D.Boot == 1 && D.Section == R.Section && D.Item == R.Item) Found = D;
    }
    ASSERT_TRUE(Found.has_value()) << "the diff does not name it";
    EXPECT_EQ(Found->A.value_or("(absent)"), R.DiffA);
    EXPECT_EQ(Found->B.value_or("(absent)"), R.DiffB);
    auto Boot = korvane::ReportJson(Run(R.B))["boots"][0];
    nlohmann::ordered_json::json_pointer Pointer(R.Pointer);
    ASSERT_TRUE(Boot.contains(Pointer)) << "the JSON report has no " << R.Pointer;
    EXPECT_EQ(Boot.at(Pointer).dump(), R.Json);
    std::string Text = korvane::ReportText(Run(R.B));
    EXPECT_NE(Text.find("\n" + std::string(R.TextLine)), std::string::npos) << Text;
  }
}

}  // namespace

namespace {

// A FRU field of bytes that are not UTF-8 (any EEPROM can hold them) is
// written into the JSON report escaped as in the text report; it cannot be
// written as it is, and the report used to end the program instead.
TEST(ReportFacts, FruFieldsThatAreNotUtf8AreEscapedInTheJsonReport) {
  Board B = korvane::DefaultBoard();
  auto Fru = std::find_if(B.Smbus.Devices.begin(), B.Smbus.Devices.end(),
                          [](const korvane::SmbusDevice &D) { return D.Kind == korvane::SmbusDevice::FruForm; });
  ASSERT_NE(Fru, B.Smbus.Devices.end());
  Fru->Product = std::string("KV-") + char(0xA7) + "12";
  korvane::RunResult Run = RunBoard(B);
  std::string Dumped;
  ASSERT_NO_THROW(Dumped = korvane::ReportJson(Run).dump());
  auto Json = korvane::ReportJson(Run)["boots"][0]["preMemory"]["configure"]["card"]["eepromsRead"];
  EXPECT_EQ(Json[0]["fru"]["product"], "KV-\\xA712");
  EXPECT_EQ(Json[0]["fru"]["manufacturer"], "KORVANE") << "valid text stays as it is";
}

// A fact of the driver phase reads the same in the text report, the JSON
// report and the diff: the board revision the entry read and the calibrated
// frequency, on a board whose straps say 13 and whose timer does not run.
TEST(ReportFacts, DriverFactsReadAlikeInTextJsonAndDiff) {
  Board A = korvane::DefaultBoard();
  Board B = ParseBoard(DefaultWith("\"straps\":", "\"timer\": {\"pmTimerRunning\": false}, \"pads\": [{\"pad\": "
                                                  "\"0x01060000\", \"level\": 1}], \"straps\":"),
                       "b.json");
  korvane::RunResult RunA = RunBoard(A), RunB = RunBoard(B);
  std::string Text = korvane::ReportText(RunB);
  EXPECT_NE(Text.find("\n  board revision as the entry read it: 13 (the board file declares 12)\n"
                      "  calibrated TSC frequency: 0 Hz\n"),
            std::string::npos)
      << Text;
  auto Driver = korvane::ReportJson(RunB)["boots"][0]["driverPhase"];
  EXPECT_EQ(Driver["boardRevision"], 13);
  EXPECT_EQ(Driver["tscHz"], 0);
  std::vector<std::string> Seen;
  for (const korvane::Difference &D : korvane::DiffRuns(RunA, RunB).Differences) {
    if (D.Section == "driver") Seen.push_back(D.Item + ": " + D.A.value_or("-") + " | " + D.B.value_or("-"));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"board revision: 12 | 13", "calibrated TSC frequency: " +
                                                std::to_string(RunA.Boots[0].TscHz) + " Hz | 0 Hz"}));
}

}  // namespace
