// korvane-sim's command line run inside the test process: its exit status
// and what it wrote to standard output and standard error; and the check of
// a use it refuses (exit status 2, the message on standard error, nothing on
// standard output), for tables of such uses.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/Cli.h"

namespace korvane::test {

struct CliRun {
  int Code;
  std::string Out, Err;
};

inline CliRun Cli(const std::vector<std::string> &Args) {
  std::ostringstream Out, Err;
  int Code = korvane::RunCli(Args, Out, Err);
  return {Code, Out.str(), Err.str()};
}

// One row of a table of refused uses: the case's name, the arguments and a
// part of the message expected.
struct RefusedUse {
  const char *Name;
  std::vector<std::string> Args;
  const char *Message;
};
// A case shows as its name in test listings and failures.
inline void PrintTo(const RefusedUse &Use, std::ostream *Os) { *Os << Use.Name; }

// Runs the row's arguments and checks the refusal; returns the run for
// further checks.
inline CliRun ExpectRefused(const RefusedUse &Use) {
  CliRun R = Cli(Use.Args);
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find(Use.Message), std::string::npos) << R.Err;
  return R;
}

// Names the instantiated cases after their rows.
inline std::string RefusedUseName(const testing::TestParamInfo<RefusedUse> &Info) { return Info.param.Name; }

}  // namespace korvane::test
