// The closing summary and what a boot that ended early says about the rest:
// a failed module entry is an anomaly, a calibration that never ran is not a
// 0 Hz one, and services the board has stay present when a reset ends the
// boot before their notifications.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "commands/Diff.h"
#include "report/Report.h"
#include "report/RunSummary.h"
#include "boot/Simulation.h"

namespace {

using nlohmann::json;

const std::string SourceDir = KORVANE_SOURCE_DIR;

korvane::RunResult RunPatched(const std::function<void(json &)> &Patch) {
  json Doc = json::parse(korvane::DefaultBoardJson());
  Patch(Doc);
  return korvane::RunBoard(korvane::ParseBoard(Doc.dump(), "patched"));
}

TEST(Summary, AFailedEntryIsAnAnomalyAndACalibrationThatNeverRanIsNotZeroHertz) {
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    std::vector<std::string> Anomalies;
    bool Calibrated;
  };
  const Case Cases[] = {
      {"Ordinary", [](json &) {}, {}, true},
      // The entry ends before its calibration: no token service.
      {"NoTokenService", [](json &D) { D["services"]["tokenProtocol"] = false; },
       {"boot 1: driver-phase entry returned EFI_NOT_FOUND: the driver is unloaded, no hooks, no notifications"},
       false},
      // The entry fails after its calibration.
      {"CreateEventFails", [](json &D) { D["failures"]["dxeCreateEvent"] = true; },
       {"boot 1: driver-phase entry returned EFI_OUT_OF_RESOURCES: the driver is unloaded, no hooks, no "
        "notifications"},
       true},
      // A calibration that ran against a timer that never moves.
      {"TimerStopped", [](json &D) { D["timer"]["pmTimerRunning"] = false; }, {}, true},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched(C.Patch);
    const korvane::BootResult &B = R.Boots.at(0);
    EXPECT_EQ(B.TscCalibrationRan, C.Calibrated) << C.Name;
    std::vector<std::string> Expected = C.Anomalies;
    if (C.Calibrated && B.TscHz == 0) Expected.push_back("boot 1: calibrated TSC frequency 0 Hz");
    EXPECT_EQ(korvane::Summarize(R).Anomalies, Expected) << C.Name;
    json Dxe = korvane::ReportJson(R)["boots"][0]["driverPhase"];
    EXPECT_EQ(Dxe["tscHz"].is_null(), !C.Calibrated) << C.Name;
    std::string Text = korvane::ReportText(R);
    EXPECT_EQ(Text.find("calibrated TSC frequency: not calibrated (the entry ended before its calibration)") !=
                  std::string::npos,
              !C.Calibrated)
        << C.Name;
  }
}

// A boot that ends in a reset: the setup-item and slot-pruning services are
// there, their notifications did not run.
TEST(Summary, ServicesOfABootEndedByAResetArePresentAndNotRun) {
  korvane::RunResult R = korvane::RunBoard(korvane::LoadBoardFile(SourceDir + "/examples/rev7-link-retries.json"));
  ASSERT_TRUE(R.Boots.at(0).ResetRequested);
  json Dxe = korvane::ReportJson(R)["boots"][0]["driverPhase"];
  EXPECT_EQ(Dxe["setupItems"]["ran"], false);
  EXPECT_EQ(Dxe["setupItems"]["servicePresent"], true);
  EXPECT_EQ(Dxe["slotPruning"]["ran"], false);
  EXPECT_EQ(Dxe["slotPruning"]["servicePresent"], true);
  // Against the last boot, which ran them: no "absent | present".
  korvane::RunResult Last;
  Last.Boots.push_back(R.Boots.back());
  Last.Boots.back().Number = 1;
  korvane::RunResult First;
  First.Boots.push_back(R.Boots.front());
  std::string Diff = korvane::DiffText(korvane::DiffRuns(First, Last));
  EXPECT_EQ(Diff.find("absent"), std::string::npos) << Diff;
  // A board without them says so.
  korvane::RunResult Without = RunPatched([](json &D) {
    D["services"]["setupItemControl"] = false;
    D["services"]["smbiosEdit"] = false;
  });
  Dxe = korvane::ReportJson(Without)["boots"][0]["driverPhase"];
  EXPECT_EQ(Dxe["setupItems"]["servicePresent"], false);
  EXPECT_EQ(Dxe["slotPruning"]["servicePresent"], false);
}

}  // namespace
