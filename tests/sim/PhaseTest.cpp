// korvane-sim --phase and --hooks: which hooks run, what the driver phase
// starts from when the pre-memory phase is left out, and the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace
