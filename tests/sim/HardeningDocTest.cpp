// docs/hardening.md against the code: every guard row names a function that
// is in the file it names, and tests that exist under tests/ (a GoogleTest
// test as Suite.Name, or a fuzz target's file).
#include <gtest/gtest.h>

#include <filesystem>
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
  std::string Id, Where, Tests;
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
    Rows.push_back({Quoted(Cells[1])[0], Cells[5], Cells[6]});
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

bool TestExists(const std::string &Name) {
  if (Name.rfind("tests/", 0) == 0) return std::filesystem::is_regular_file(SourceDir + "/" + Name);
  size_t Dot = Name.find('.');
  if (Dot == std::string::npos) return false;
  std::string Declared = "(" + Name.substr(0, Dot) + ", " + Name.substr(Dot + 1) + ")";
  for (const char *Macro : {"TEST", "TEST_F", "TEST_P"}) {
    if (TestSources().find(Macro + Declared) != std::string::npos) return true;
  }
  return false;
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

// Each id the report can give is on the page, marked as reported.
TEST(Docs, EveryReportedGuardIsOnTheHardeningPage) {
  std::string Page = ReadAll(SourceDir + "/docs/hardening.md");
  for (const std::string &Id : korvane::REPORTED_GUARDS) {
    bool Row = Page.find("| `" + Id + "` *(reported)* |") != std::string::npos;
    bool Named = Page.find("*(reported as `" + Id + "`)*") != std::string::npos;
    EXPECT_TRUE(Row || Named) << Id;
  }
}

korvane::RunResult RunPatched(const std::function<void(json &)> &Patch) {
  json Doc = json::parse(korvane::DefaultBoardJson());
  Patch(Doc);
  return korvane::RunBoard(korvane::ParseBoard(Doc.dump(), "patched"));
}

// A boot where a guard decided an outcome says so, with the guard's id; an
// ordinary boot names none.
TEST(Guards, EachReportedGuardIsMarkedWhereItDecided) {
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    std::vector<std::string> Ids;
    std::string Text;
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
      {"VpdTwoEntries", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["count"] = 2; }, {"vpd-entry-unusable"},
       "ports 2, 3 read the controller's registers"},
      {"VpdEntryNotHex",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][1] = "001B21A0B0CG"; },
       {"vpd-entry-unusable"}, "port 1 read the controller's registers"},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched(C.Patch);
    std::vector<std::string> Ids;
    for (const korvane::GuardMark &G : korvane::GuardsDecided(R.Boots.at(0))) {
      Ids.push_back(G.Id);
      if (!C.Text.empty()) EXPECT_NE(G.Text.find(C.Text), std::string::npos) << C.Name << ": " << G.Text;
    }
    EXPECT_EQ(Ids, C.Ids) << C.Name;
    json Guards = korvane::ReportJson(R)["boots"][0]["guards"];
    EXPECT_EQ(Guards.size(), C.Ids.size()) << C.Name;
    std::string Text = korvane::ReportText(R);
    for (const std::string &Id : C.Ids) {
      EXPECT_NE(Text.find("guard (docs/hardening.md, " + Id + "): "), std::string::npos) << C.Name;
    }
  }
}

}  // namespace
