// What a run came to, in one place for the report's closing line and its
// JSON summary: boots, resets, stops and anything a person should not miss.
#pragma once

#include <string>
#include <vector>

#include "records/BootResult.h"

namespace korvane {

struct RunSummary {
  unsigned Boots = 0;
  unsigned ResetsRequested = 0;
  bool ResetPending = false;               // the last boot requested a reset: the boot limit stopped the run
  std::vector<unsigned> StoppedInDeadLoop;  // boot numbers
  std::vector<std::string> Anomalies;      // e.g. "boot 1: calibrated TSC frequency 0 Hz"
};

RunSummary Summarize(const RunResult &Run);

// The closing line of the text report.
std::string SummaryLine(const RunSummary &S);

}  // namespace korvane
