// The korvane-sim command line, callable in-process (the tests use it).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane {

constexpr int EXIT_OK = 0;
constexpr int EXIT_DIFFERENT = 1;  // diff: the two outcomes differ
constexpr int EXIT_BAD_INPUT = 2;  // bad board file or option, or the output cannot be written
constexpr int EXIT_STOPPED = 3;    // the firmware stopped a boot in CpuDeadLoop (the report is written)

// Runs korvane-sim with Args (without the program name); writes the result to
// Out (or to the --output file) and messages to Err; returns the exit code.
int RunCli(const std::vector<std::string> &Args, std::ostream &Out, std::ostream &Err);

// How a sweep times its progress: the clock (seconds from any fixed point;
// null: the steady clock) and how long a sweep runs before it shows it.
// Tests set a clock of their own so that what a sweep shows does not
// depend on how fast the machine is.
struct SweepProgressTiming {
  double (*Seconds)() = nullptr;
  double After = 1.0;
};
extern SweepProgressTiming SweepProgressTimer;

const char *UsageText();
const char *VersionText();

}  // namespace korvane
