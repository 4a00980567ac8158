// korvane-sim --phase and --hooks: which hooks run, what the driver phase
// starts from when the pre-memory phase is left out, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "commands/Cli.h"
#include "CliRun.h"

namespace {

using korvane::test::Cli;
using korvane::test::CliRun;
using korvane::test::ExpectRefused;
using korvane::test::RefusedUse;
using korvane::test::RefusedUseName;

using json = nlohmann::ordered_json;

const std::string SourceDir = KORVANE_SOURCE_DIR;

json Report(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "run");
  Args.push_back("--json");
  CliRun R = Cli(Args);
  EXPECT_EQ(R.Code, 0) << R.Err;
  return json::parse(R.Out);
}

// The hooks with transactions, in order.
std::vector<std::string> HooksRun(const json &Boot) {
  std::vector<std::string> Out;
  for (const auto &T : Boot["transactions"].items()) {
    if (T.key() != "total") Out.push_back(T.key());
  }
  return Out;
}

using Names = std::vector<std::string>;

TEST(Phase, PreMemoryStopsAfterTheConfigurationHookWithTheSameOutcome) {
  json Full = Report({}), Pre = Report({"--phase", "pre-memory"});
  EXPECT_EQ(HooksRun(Pre["boots"][0]), (Names{"pei-entry", "identity", "configure"}));
  EXPECT_FALSE(Pre["boots"][0]["driverPhase"]["ran"].get<bool>());
  EXPECT_EQ(Pre["boots"][0]["preMemory"], Full["boots"][0]["preMemory"]);
}

TEST(Phase, DriverAloneStartsFromTheBoardFilesTokens) {
  std::string Board = SourceDir + "/examples/rev5-serial-number.json";
  json Full = Report({Board}), Driver = Report({Board, "--phase", "driver"});
  const json &Boot = Driver["boots"][0];
  EXPECT_EQ(HooksRun(Boot), (Names{"dxe-entry", "mac-addresses", "setup-items", "slot-pruning", "ready-to-boot"}));
  EXPECT_FALSE(Boot["preMemory"]["entry"]["ran"].get<bool>());
  // After the pre-memory phase, token 104 (0xE4, written by the configuration
  // hook) leads the address hook to the controller with serial numbers; from
  // the board file's tokens alone it finds none.
  EXPECT_EQ(Full["boots"][0]["driverPhase"]["macAddresses"]["ports"][0]["source"], "serial-number");
  EXPECT_EQ(Boot["driverPhase"]["macAddresses"]["ports"][0]["source"], "all-ones");
  CliRun Text = Cli({"run", Board, "--phase", "driver"});
  EXPECT_NE(Text.Out.find("Pre-memory phase\n  not run\nDriver phase\n"), std::string::npos) << Text.Out;
}

TEST(Phase, HooksRunOnlyThoseNamedWithTheirPhasesEntry) {
  json R = Report({"--hooks", "identity,mac-addresses"});
  EXPECT_EQ(HooksRun(R["boots"][0]), (Names{"pei-entry", "identity", "dxe-entry", "mac-addresses"}));
  EXPECT_FALSE(R["boots"][0]["preMemory"]["configure"]["ran"].get<bool>());
  EXPECT_FALSE(R["boots"][0]["driverPhase"]["setupItems"]["ran"].get<bool>());
  // Only driver-phase hooks named: the pre-memory phase does not run.
  json D = Report({"--hooks", "ready-to-boot"});
  EXPECT_EQ(HooksRun(D["boots"][0]), (Names{"dxe-entry", "ready-to-boot"}));
  // The options compose with diff: the same partial boot of one board twice.
  std::string Board = SourceDir + "/examples/default.json";
  EXPECT_EQ(Cli({"diff", Board, Board, "--phase", "driver", "--hooks", "dxe-entry"}).Code, 0);
}

class PhaseRefuses : public ::testing::TestWithParam<RefusedUse> {};

TEST_P(PhaseRefuses, WithExitTwo) {
  ExpectRefused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseRefuses,
    ::testing::Values(
        RefusedUse{"UnknownPhase", {"run", "--phase", "dxe"}, "option --phase: expected pre-memory, driver or all, got \"dxe\""},
        RefusedUse{"UnknownHook", {"run", "--hooks", "identity,mac"}, "option --hooks: unknown hook \"mac\""},
        RefusedUse{"EmptyHook", {"run", "--hooks", "identity,"}, "expected hook names separated by commas"},
        RefusedUse{"HookOutsideThePhase", {"run", "--phase", "pre-memory", "--hooks", "mac-addresses"},
                   "hook mac-addresses is not in the pre-memory phase"},
        RefusedUse{"ForSweep", {"sweep", "--phase", "driver"}, "option --phase applies to run and diff only"}),
    RefusedUseName);

// A board whose revision straps read 13 (a pad override raises bit 0) while
// the board file declares 12.
std::string Revision13Board() {
  json Doc = json::parse(korvane::DefaultBoardJson());
  Doc["pads"] = json::array({{{"pad", "0x01060000"}, {"level", 1}}});
  std::string Path = testing::TempDir() + "korvane-phase-rev13-" + std::to_string(getpid()) + ".json";
  std::ofstream(Path) << Doc.dump();
  return Path;
}

// The straps are what a hook of this boot read, or not read: never the
// declared ones standing in for a read that did not happen. The driver
// phase shows the revision its entry read (the one the link check acts on).
TEST(Phase, StrapsShownAreTheOnesTheHooksThatRanRead) {
  std::string Board = Revision13Board();
  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    json Straps, DriverRevision;
  };
  const json Null;
  const Case Cases[] = {
      {"WholeBoot", {}, {{"revision", 13}, {"p", 0}, {"q", 0}}, 13},
      {"IdentityOnly", {"--hooks", "identity"}, {{"revision", 13}, {"p", nullptr}, {"q", nullptr}}, Null},
      {"DriverPhaseOnly", {"--phase", "driver"}, {{"revision", nullptr}, {"p", nullptr}, {"q", nullptr}}, 13},
      {"EntryOnly", {"--phase", "driver", "--hooks", "dxe-entry"}, {{"revision", nullptr}, {"p", nullptr}, {"q", nullptr}}, 13},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Args = {Board};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    json Boot = Report(Args)["boots"][0];
    json Straps = Boot["preMemory"]["straps"];
    Straps.erase("declared");
    EXPECT_EQ(Straps, C.Straps) << C.Name;
    EXPECT_EQ(Boot["driverPhase"].value("boardRevision", json()), C.DriverRevision) << C.Name;
  }
  CliRun Text = Cli({"run", Board, "--hooks", "identity"});
  EXPECT_NE(Text.Out.find("straps as the firmware read them: revision 13, P not read, Q not read (the board file "
                          "declares revision 12, P 0, Q 0)"),
            std::string::npos)
      << Text.Out;
  Text = Cli({"run", Board, "--phase", "driver"});
  EXPECT_NE(Text.Out.find("board revision as the entry read it: 13 (the board file declares 12)"), std::string::npos)
      << Text.Out;
  std::remove(Board.c_str());
}

}  // namespace
