// docs/hardening.md against the code: every guard row names a function that
// is in the file it names, and tests that exist under tests/ (a GoogleTest
// test as Suite.Name, or a fuzz target's file).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <algorithm>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "boot/Simulation.h"
#include "report/Guards.h"
#include "report/Report.h"

extern "C" uint32_t KorvanePeiSidebandPollLimit;  // silicon/Sideband.cpp

namespace {

using nlohmann::json;

const std::string SourceDir = KORVANE_SOURCE_DIR;

std::string ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// The text between backticks in a table cell, in order.
std::vector<std::string> Quoted(const std::string &Cell) {
  std::vector<std::string> Out;
  for (size_t Open = Cell.find('`'); Open != std::string::npos; Open = Cell.find('`', Open + 1)) {
    size_t Close = Cell.find('`', Open + 1);
    if (Close == std::string::npos) break;
    Out.push_back(Cell.substr(Open + 1, Close - Open - 1));
    Open = Close;
  }
  return Out;
}

struct GuardRow {
  std::string Id, Marks, Where, Tests;  // Marks: the id cell
};

std::vector<GuardRow> GuardRows() {
  std::istringstream In(ReadAll(SourceDir + "/docs/hardening.md"));
  std::vector<GuardRow> Rows;
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Cells;
    std::istringstream Row(Line);
    for (std::string Cell; std::getline(Row, Cell, '|');) Cells.push_back(Cell);
    // "| id | case | does | why | where | tests |"
    if (Cells.size() != 7 || !Cells[0].empty() || Quoted(Cells[1]).empty()) continue;
    Rows.push_back({Quoted(Cells[1])[0], Cells[1], Cells[5], Cells[6]});
  }
  return Rows;
}

// Every test source under tests/, concatenated.
const std::string &TestSources() {
  static const std::string All = [] {
    std::string Text;
    for (const auto &E : std::filesystem::recursive_directory_iterator(SourceDir + "/tests")) {
      if (E.path().extension() == ".cpp") Text += ReadAll(E.path().string());
    }
    return Text;
  }();
  return All;
}

// "Suite.Name", or "Suite.Name/Case" for one case of a parameterised
// test: the test is declared and the case's name is in a table, quoted.
bool TestExists(const std::string &Name) {
  if (Name.rfind("tests/", 0) == 0) return std::filesystem::is_regular_file(SourceDir + "/" + Name);
  size_t Dot = Name.find('.');
  if (Dot == std::string::npos) return false;
  size_t Slash = Name.find('/', Dot);
  std::string Test = Name.substr(Dot + 1, Slash == std::string::npos ? std::string::npos : Slash - Dot - 1);
  std::string Declared = "(" + Name.substr(0, Dot) + ", " + Test + ")";
  if (Slash == std::string::npos) {
    bool Found = false;
    for (const char *Macro : {"TEST", "TEST_F", "TEST_P"}) {
      Found = Found || TestSources().find(Macro + Declared) != std::string::npos;
    }
    return Found;
  }
  return TestSources().find("TEST_P" + Declared) != std::string::npos &&
         TestSources().find("\"" + Name.substr(Slash + 1) + "\"") != std::string::npos;
}

// The guard markers ("// guard: ID") in the module code: ID and the file.
std::vector<std::pair<std::string, std::string>> GuardMarkers() {
  std::vector<std::pair<std::string, std::string>> Markers;
  const std::string Tag = "// guard: ";
  for (const char *Folder : {"pei", "dxe", "silicon", "platform", "include"}) {
    for (const auto &E : std::filesystem::recursive_directory_iterator(SourceDir + "/" + Folder)) {
      if (!E.is_regular_file()) continue;
      std::string Relative = std::filesystem::relative(E.path(), SourceDir).generic_string();
      std::string Text = ReadAll(E.path().string());
      for (size_t At = Text.find(Tag); At != std::string::npos; At = Text.find(Tag, At + 1)) {
        size_t Start = At + Tag.size(), End = Start;
        while (End < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '-')) End++;
        Markers.push_back({Text.substr(Start, End - Start), Relative});
      }
    }
  }
  return Markers;
}

TEST(Docs, EveryHardeningGuardNamesItsCodeAndItsTests) {
  std::vector<GuardRow> Rows = GuardRows();
  ASSERT_GE(Rows.size(), 20u) << "the guard table was not found in docs/hardening.md";
  for (const GuardRow &Row : Rows) {
    SCOPED_TRACE(Row.Id);
    // "`dxe/File.cpp` `Function`; `dxe/Other.cpp` `Other`"
    std::vector<std::string> Where = Quoted(Row.Where);
    ASSERT_FALSE(Where.empty());
    std::string File;
    for (const std::string &Q : Where) {
      if (Q.find('/') != std::string::npos) {
        File = Q;
        EXPECT_TRUE(Q.rfind("dxe/", 0) == 0 || Q.rfind("pei/", 0) == 0 || Q.rfind("silicon/", 0) == 0 ||
                    Q.rfind("platform/", 0) == 0)
            << Q << " is not module code";
        EXPECT_TRUE(std::filesystem::is_regular_file(SourceDir + "/" + Q)) << Q;
      } else {
        ASSERT_FALSE(File.empty()) << "function " << Q << " before its file";
        EXPECT_NE(ReadAll(SourceDir + "/" + File).find(Q + "("), std::string::npos) << Q << " in " << File;
      }
    }
    std::vector<std::string> Tests = Quoted(Row.Tests);
    EXPECT_FALSE(Tests.empty()) << "a guard without a test";
    for (const std::string &T : Tests) EXPECT_TRUE(TestExists(T)) << T;
  }
}

// The page against the markers in the module code: each marker has its row,
// in a file the row names; each row has its marker; no id twice.
TEST(Docs, EveryGuardInTheModulesIsOnTheHardeningPage) {
  std::vector<GuardRow> Rows = GuardRows();
  auto Markers = GuardMarkers();
  ASSERT_GE(Markers.size(), 20u) << "no guard markers found in the module code";
  std::set<std::string> RowIds;
  for (const GuardRow &Row : Rows) EXPECT_TRUE(RowIds.insert(Row.Id).second) << Row.Id << " has two rows";
  std::set<std::string> Marked;
  for (const auto &[Id, File] : Markers) {
    Marked.insert(Id);
    const GuardRow *Row = nullptr;
    for (const GuardRow &R : Rows) {
      if (R.Id == Id) Row = &R;
    }
    if (Row == nullptr) {
      ADD_FAILURE() << "guard " << Id << " (" << File << ") has no row in docs/hardening.md";
      continue;
    }
    std::vector<std::string> Where = Quoted(Row->Where);
    EXPECT_NE(std::find(Where.begin(), Where.end(), File), Where.end())
        << "guard " << Id << " is marked in " << File << ", which its row does not name";
  }
  for (const GuardRow &Row : Rows) {
    EXPECT_EQ(Marked.count(Row.Id), 1u) << "row " << Row.Id << " has no \"// guard: " << Row.Id
                                        << "\" marker in the module code";
  }
}

// Each id the report can give is on the page, marked as reported, and each
// row marked as reported is one the report gives.
TEST(Docs, EveryReportedGuardIsOnTheHardeningPage) {
  std::string Page = ReadAll(SourceDir + "/docs/hardening.md");
  for (const std::string &Id : korvane::REPORTED_GUARDS) {
    bool Row = Page.find("| `" + Id + "` *(reported)* |") != std::string::npos;
    bool Named = Page.find("*(reported as `" + Id + "`)*") != std::string::npos;
    EXPECT_TRUE(Row || Named) << Id;
  }
  for (const GuardRow &Row : GuardRows()) {
    if (Row.Marks.find("*(reported)*") == std::string::npos) continue;
    EXPECT_NE(std::find(korvane::REPORTED_GUARDS.begin(), korvane::REPORTED_GUARDS.end(), Row.Id),
              korvane::REPORTED_GUARDS.end())
        << Row.Id << " is marked as reported on the page, and the report never gives it";
  }
}

// Every row either is marked as reported or says why the report cannot
// name it.
TEST(Docs, EveryGuardRowIsReportedOrSaysWhyNot) {
  std::vector<GuardRow> Rows = GuardRows();
  ASSERT_GE(Rows.size(), 20u);
  for (const GuardRow &Row : Rows) {
    bool Reported = Row.Marks.find("*(reported)*") != std::string::npos;
    // A reason of a few words at least, closed.
    const std::string Open = "*(not reported: ";
    size_t Why = Row.Marks.find(Open);
    size_t End = Why == std::string::npos ? Why : Row.Marks.find(")*", Why);
    bool Reasoned = End != std::string::npos && End >= Why + Open.size() + 20;
    EXPECT_TRUE(Reported != Reasoned) << Row.Id << ": expected *(reported)* or *(not reported: why)*, one of them";
    if (Reasoned) {
      EXPECT_EQ(std::find(korvane::REPORTED_GUARDS.begin(), korvane::REPORTED_GUARDS.end(), Row.Id),
                korvane::REPORTED_GUARDS.end())
          << Row.Id << " says it is not reported, and the report gives it";
    }
  }
}

korvane::RunResult RunPatched(const std::function<void(json &)> &Patch) {
  json Doc = json::parse(korvane::DefaultBoardJson());
  Patch(Doc);
  return korvane::RunBoard(korvane::ParseBoard(Doc.dump(), "patched"));
}

// The controller's VPD as raw bytes: the identifier string, a read-only
// resource with the count character Count and four address fields (V2 to
// V5), the end tag.
std::function<void(json &)> VpdWithCount(char Count) {
  auto Field = [](const char *Keyword, const std::string &Text) {
    std::string Hex;
    char Byte[4];
    for (char C : std::string(Keyword) + char(Text.size()) + Text) {
      std::snprintf(Byte, sizeof Byte, "%02X ", static_cast<unsigned char>(C));
      Hex += Byte;
    }
    return Hex;
  };
  std::string Resource = Field("VA", std::string(1, Count)) + Field("V2", "001B21A0B0C0") +
                         Field("V3", "001B21A0B0C1") + Field("V4", "001B21A0B0D0") + Field("V5", "001B21A0B0D1");
  std::string Bytes = "82 02 00 4B 56 90 40 00 " + Resource + "78";
  return [Bytes](json &D) { D["pci"][0]["behind"][0]["vpd"] = {{"bytes", Bytes}}; };
}

// The only card EEPROM a FRU image at the last address (0x57).
std::function<void(json &)> FruCard(const std::string &Product, unsigned TypeBits) {
  return [Product, TypeBits](json &D) {
    D["smbus"]["devices"] = json::array(
        {{{"address", "0x57"}, {"fru", {{"manufacturer", "VUNTEK"}, {"product", Product}, {"typeBits", TypeBits}}}}});
  };
}

// The default board's SMBIOS table with 254 type 40 structures referring to
// slot 1 (0x0900) and then Referring ones for slot 4 (0x0903), the slot the
// board prunes.
std::function<void(json &)> ManyReferences(unsigned Referring) {
  return [Referring](json &D) {
    json Table = json::array();
    for (const json &S : D["smbios"]) {
      if (S["type"] == 9) Table.push_back(S);
    }
    unsigned Handle = 0x2800;
    for (unsigned I = 0; I < 254 + Referring; I++) {
      Table.push_back({{"type", 40}, {"handle", Handle++}, {"refersTo", I < 254 ? 0x0900 : 0x0903}});
    }
    D["smbios"] = Table;
  };
}

// A boot where a guard decided an outcome says so, with the guard's id; an
// ordinary boot names none.
TEST(Guards, EachReportedGuardIsMarkedWhereItDecided) {
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    std::vector<std::string> Ids;
    std::string Text;
    uint32_t SidebandPolls = 0;  // the host's sideband poll bound for the case (0: the hardware's)
  };
  const Case Cases[] = {
      {"Ordinary", [](json &) {}, {}, ""},
      {"TimerStopped", [](json &D) { D["timer"]["pmTimerRunning"] = false; }, {"tsc-calibration-bound"},
       "the calibration gave up after 65,536 timer reads"},
      {"NoTokenService", [](json &D) { D["services"]["tokenProtocol"] = false; }, {"missing-token-service"},
       "returned EFI_NOT_FOUND before any hardware access"},
      {"ConfigurationBaseZero", [](json &D) { D["tokens"]["117"] = "0x0"; }, {"missing-token-service"}, ""},
      {"VpdNeverReady", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["neverReady"] = true; }, {"vpd-flag-bound"},
       "the VPD read at 17:00.0 saw no completion flag in 10,002 polls"},
      {"VpdTwoEntries", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["count"] = 2; }, {"vpd-count-short"},
       "ports 2, 3 read the controller's registers: the VPD's entry count left them without an entry"},
      {"VpdEntryNotHex",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][1] = "001B21A0B0CG"; },
       {"vpd-entry-not-hex"}, "port 1 read the controller's registers: its VPD entry is not twelve"},
      {"VpdEntryLowerCase",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][0] = "001b21a0b0c0"; },
       {"vpd-entry-lower-case"}, "port 0 took its VPD entry in lower-case"},
      {"VpdUnknownTag",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"] = {{"bytes", "82 02 00 4B 56 84 03 00 01 02 03 78"}}; },
       {"vpd-tag-unknown"}, "VPD tag 0x84 at address 0x0005 is no resource the firmware knows"},
      {"VpdResourcePastTheAddressSpace",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"] = {{"bytes", "82 02 00 4B 56 90 FF 7F 56 41 01 34"}}; },
       {"vpd-walk-bound"}, "the VPD resource at address 0x0005 runs past the VPD address space"},
      {"LinkRetriesUsedUp",
       [](json &D) {
         D["pci"][0]["linkStatus"] = "0x00";
         D["cmos"] = {{"0xE8", 5}, {"0xE9", 5}};
       },
       {"link-retry-limit"},
       "the link at root port 16:00.0 read 0x00 (not trained) with the retry counters at 5 and 5: the retries were "
       "used up, so no reset"},
      // Revision 3 leaves the layout token alone; two VPD entries leave two
      // ports to their registers, which the layout of 4 places as functions
      // 2 and 3 of the first controller, where nothing answers.
      {"LayoutTokenZero",
       [](json &D) {
         D["straps"]["revision"] = 3;
         D["pci"][0]["behind"][0]["vpd"]["count"] = 2;
       },
       {"controller-absent", "zero-layout-token", "vpd-count-short"},
       "nothing answers at 17:00.2, 17:00.3: each port read there"},
      // With the host's poll bound cut to 1,000 reads, so the case runs fast.
      {"SidebandStuckBusy", [](json &D) { D["chipset"]["sidebandStuckBusy"] = true; },
       std::vector<std::string>(10, "sideband-poll-bound"), "was given up after 1,000 polls", 1000},
      {"RootPortForwardsNothing",
       [](json &D) {
         D["pci"].push_back({{"bus", "0x16"}, {"device", 5}, {"vendor", "0x8086"}, {"deviceId", "0x2035"},
                             {"bridge", true}, {"linkStatus", "0x43"}});
         D["tokens"]["104"] = "0x00110028";
       },
       {"root-port-without-secondary-bus"}, "root port 16:05.0 has secondary bus 0"},
      {"NoSmbus", [](json &D) { D["smbus"]["present"] = false; }, {"bus-transport-absent"},
       "no SMBus transport"},
      {"NoIpmi", [](json &D) { D["bmc"]["present"] = false; }, {"bus-transport-absent"}, "no IPMI transport"},
      {"BmcByteNeverRead", [](json &D) { D["bmc"]["readFailures"] = 3; }, {"bmc-read-attempts"},
       "the BMC card byte read failed 3 times"},
      {"ReportRefused", [](json &D) { D["bmc"]["reportFailures"] = 3; }, {"report-attempts-bound"},
       "the BMC refused the port-kind report 3 times"},
      {"NoSetupService", [](json &D) { D["services"]["setupItemControl"] = false; }, {"setup-service-unusable"},
       "nothing was suppressed"},
      {"NoRegisterAccess", [](json &D) { D["services"]["registerAccess"] = false; }, {"register-access-absent"},
       "configuration addresses came from the configuration base"},
      {"StartupBlockPast128Bytes",
       [](json &D) {
         std::string Bytes = "AA";
         for (int I = 1; I < 200; I++) Bytes += " AA";
         D["tokens"]["36"] = {{"block", Bytes}};
       },
       {"startup-block-bound"}, "the start-up block (token 36) is 200 bytes: the module kept its first 128"},
      {"EntryFailsAfterItsHooks", [](json &D) { D["failures"]["dxeCreateEvent"] = true; }, {"entry-failure-undone"},
       "the driver-phase entry failed with EFI_OUT_OF_RESOURCES: its hook interface was uninstalled"},
      // The controller's capability list points back at its own entry.
      {"CapabilityListLoops",
       [](json &D) { D["pci"][0]["behind"][0]["config"] = {{"0x34", "40"}, {"0x40", "01 40"}}; },
       {"capability-list-loop"}, "the capability list of 17:00.0 did not end: the walk stopped after 48"},
      {"NoSmbiosEditing", [](json &D) { D["services"]["smbiosEdit"] = false; }, {"smbios-edit-service-absent"},
       "no structure was deleted"},
      // A count of "E" (21) over four good entries; "D" (20) is what the
      // text area holds.
      {"VpdCountAboveTheArea", VpdWithCount('E'), {"vpd-count-capped"},
       "the VPD's entry count (VA \"E\") announces 21 entries: the firmware copied 20"},
      {"VpdCountFillsTheArea", VpdWithCount('D'), {}, ""},
      {"VpdEntryOverlong",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][0] = "001B21A0B0C0FF"; },
       {"vpd-entry-cut-to-twelve"}, "port 0's entry is 14 characters, the firmware took \"001B21A0B0C0\""},
      // Thirteen characters of which the first twelve are not hex: the cut
      // decides nothing the hex check would not.
      {"VpdEntryOverlongNotHex",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][0] = "001B21A0B0CG0"; },
       {"vpd-entry-cut-to-twelve", "vpd-entry-not-hex"}, ""},
      // A text name of 39 characters; 31 fit the name buffer whole.
      {"CardTextNameOverlong",
       [](json &D) { D["smbus"]["devices"][1]["text"] = "VUN-TRD6-8P6Q-WITH-A-LONGER-NAME-THAN-31"; },
       {"card-name-within-buffer"},
       "the card EEPROM read last (0x51) holds a text name of 40 characters: the firmware took its first 31, "
       "\"VUN-TRD6-8P6Q-WITH-A-LONGER-NAM\""},
      {"CardTextNameOf31", [](json &D) { D["smbus"]["devices"][1]["text"] = "VUN-TRD6-8P6Q-WITH-A-LONGER-NAM"; },
       {}, ""},
      // The FRU form at the last address: type bits in the manufacturer's
      // length byte put the name's length byte outside the image; a product
      // name longer than the buffer is refused; a plain one is taken.
      {"FruLengthByteWithTypeBits", FruCard("VUN-TRD6-4K4 R1.00", 0xC0), {"fru-name-bounds"},
       "the manufacturer's length byte 0xC6 at offset 14 puts the name's length byte at offset 213, past the 100 "
       "bytes read: the firmware took no card name"},
      {"FruNameLongerThanTheBuffer", FruCard("VUN-TRD6-4K4 R1.00 WITH A LONGER NAME", 0), {"fru-name-bounds"},
       "the name's length byte at offset 21 reads 0x25 (37 bytes, more than the 32 the name buffer holds)"},
      {"FruNameWithinTheBuffer", FruCard("VUN-TRD6-4K4 R1.00", 0), {}, ""},
      // Two VPD entries leave ports 2 and 3 to the second controller, whose
      // second function is not there, or whose root port forwards no bus.
      {"PortFunctionAbsent",
       [](json &D) {
         D["pci"][0]["behind"][0]["vpd"]["count"] = 2;
         D["pci"][1]["behind"].erase(1);
       },
       {"controller-absent", "vpd-count-short"},
       "nothing answers at 18:00.1: each port read there got the address FF-FF-FF-FF-FF-FF"},
      {"PortBehindAPortWithoutBus",
       [](json &D) {
         D["pci"][0]["behind"][0]["vpd"]["count"] = 2;
         D["pci"][1].erase("behind");
         D["pci"][1]["secondary"] = 0;
       },
       {"controller-absent", "vpd-count-short"}, ""},
      // A controller that answers and has no address of its own (vendor
      // 0x15B3) gives all ones too, with nothing absent.
      {"PortControllerWithoutAddress", [](json &D) { D = json::parse(ReadAll(SourceDir + "/examples/rev5-serial-number.json")); },
       {}, ""},
      {"AddressTextPoolFails", [](json &D) { D["failures"]["dxeAllocatePool"] = true; }, {"address-text-pool-failure"},
       "the pool allocation of the address text area (240 bytes) failed with EFI_OUT_OF_RESOURCES"},
      // The revision 12 link check looks behind 16:00.0 through bus 0x17; a
      // port that forwards bus 0x20 gets it back. (The ordinary board's port
      // forwards 0x17 itself: putting it back decides nothing.)
      {"LinkCheckPortForwardsAnotherBus", [](json &D) { D["pci"][0]["secondary"] = "0x20"; },
       {"link-bus-numbers-restored"},
       "the link check set root port 16:00.0's bus numbers to 0x00171716 to look behind it, then wrote back "
       "0x00202000 as they were (secondary bus 0x20, subordinate 0x20)"},
      // 254 type 40 structures for slot 1, then R for the pruned slot 4: each
      // flush at the last instance deletes one and steps back one. 513 are
      // deleted before the scan stops stepping back; a 514th stays.
      {"SlotScanStepsBackAsOftenAsItDoes", ManyReferences(514), {"slot-scan-bound"},
       "stepped back over deleted structures 512 times, as often as it does, then only went forward: 1 type 40 "
       "structure referring to a deleted slot stayed in the table"},
      {"SlotScanEndsWithinItsBound", ManyReferences(513), {}, ""},
      {"PreMemoryTokenServiceMissing", [](json &D) { D["services"]["preMemoryTokenService"] = false; },
       {"pre-memory-token-service-missing"}, "the processor stopped in CpuDeadLoop at the first token read"},
      // The entry stops for a notification it could not register: no
      // token service is missing.
      {"PreMemoryEntryStopsOtherwise", [](json &D) { D["failures"]["peiNotifyPpi"] = true; }, {}, ""},
  };
  std::set<std::string> Shown;
  for (const Case &C : Cases) {
    const uint32_t HardwareBound = KorvanePeiSidebandPollLimit;
    if (C.SidebandPolls != 0) KorvanePeiSidebandPollLimit = C.SidebandPolls;
    korvane::RunResult R = RunPatched(C.Patch);
    KorvanePeiSidebandPollLimit = HardwareBound;
    std::vector<std::string> Ids;
    for (const korvane::GuardMark &G : korvane::GuardsDecided(R.Boots.at(0))) {
      Shown.insert(G.Id);
      Ids.push_back(G.Id);
      // The case's text is what its first guard decided.
      if (!C.Text.empty() && G.Id == C.Ids.front()) {
        EXPECT_NE(G.Text.find(C.Text), std::string::npos) << C.Name << ": " << G.Text;
      }
    }
    EXPECT_EQ(Ids, C.Ids) << C.Name;
    json Guards = korvane::ReportJson(R)["boots"][0]["guards"];
    EXPECT_EQ(Guards.size(), C.Ids.size()) << C.Name;
    std::string Text = korvane::ReportText(R);
    for (const std::string &Id : C.Ids) {
      EXPECT_NE(Text.find("guard (docs/hardening.md, " + Id + "): "), std::string::npos) << C.Name;
    }
  }
  // Every guard the report can mark is shown marked by one of the boards.
  for (const std::string &Id : korvane::REPORTED_GUARDS) EXPECT_EQ(Shown.count(Id), 1u) << Id << " has no case";
}

}  // namespace
