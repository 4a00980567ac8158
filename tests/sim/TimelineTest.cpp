// korvane-sim run --timeline: the Chrome trace-event file, checked by its
// structure (what the Perfetto UI and chrome://tracing need to open it) and
// against the report it comes with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/Cli.h"

namespace {

using nlohmann::json;

// Runs the command line with --json and --timeline, parses the report from standard output and the
// trace-event file from a temporary path, and checks the trace against both the format's rules and
// the report. RunWithTimeline produces the pair, ExpectWellFormed checks every event, and Slices
// picks out complete ("X") events, optionally by category. Thread names are collected in event
// order, so a track's naming metadata must come before its slices.
const std::string SourceDir = KORVANE_SOURCE_DIR;

struct Timeline {
  json Report, Trace;
};

// Runs a board with --json and --timeline and reads both.
Timeline RunWithTimeline(const std::string &Board) {
  // The process id keeps the temporary path apart between test processes running at once.
  std::string Path = testing::TempDir() + "korvane-timeline-" + std::to_string(getpid()) + ".json";
  std::ostringstream Out, Err;
  int Code = korvane::RunCli({"run", Board, "--json", "--timeline", Path}, Out, Err);
  EXPECT_EQ(Code, 0) << Err.str();
  std::ifstream In(Path);
  // Both are parsed before the file is removed; a missing or empty timeline file makes json::parse
  // throw, which fails the test.
  Timeline T{json::parse(Out.str()), json::parse(In)};
  std::remove(Path.c_str());
  return T;
}

// The rules of the trace-event format every event of the file follows.
void ExpectWellFormed(const json &Trace) {
  ASSERT_TRUE(Trace.is_object());
  ASSERT_TRUE(Trace["traceEvents"].is_array());
  // Thread id to name, filled from "M" events as they are read; a slice is checked against the
  // names seen so far, so a thread_name event must precede the slices on its track.
  std::map<int, std::string> Threads;
  for (const json &E : Trace["traceEvents"]) {
    ASSERT_TRUE(E["name"].is_string()) << E;
    ASSERT_TRUE(E["pid"].is_number_integer()) << E;
    std::string Ph = E["ph"];
    if (Ph == "M") {
      if (E["name"] == "thread_name") Threads[E["tid"].get<int>()] = E["args"]["name"];
      continue;
    }
    // Every event other than metadata needs a non-negative numeric timestamp.
    ASSERT_TRUE(E["ts"].is_number()) << E;
    EXPECT_GE(E["ts"].get<double>(), 0.0) << E;
    if (Ph == "X") {
      ASSERT_TRUE(E["dur"].is_number()) << E;
      EXPECT_GE(E["dur"].get<double>(), 0.0) << E;
      EXPECT_TRUE(Threads.count(E["tid"].get<int>())) << "slice on an unnamed track: " << E;
    } else if (Ph == "C") {
      ASSERT_TRUE(E["args"].is_object()) << E;
      for (const auto &V : E["args"].items()) EXPECT_TRUE(V.value().is_number()) << E;
    } else if (Ph == "i") {
      // An instant event's scope must be process, thread or global.
      EXPECT_TRUE(E["s"] == "p" || E["s"] == "t" || E["s"] == "g") << E;
    } else {
      ADD_FAILURE() << "unexpected phase " << Ph;
    }
  }
  // Track 1 carries the boot slices, track 2 the pre-memory hooks, track 3 the driver-phase hooks
  // and notifications.
  EXPECT_EQ(Threads[1], "boots");
  EXPECT_EQ(Threads[2], "pre-memory phase");
  EXPECT_EQ(Threads[3], "driver phase");
}

// A null Cat keeps every complete slice; otherwise only slices of that category are kept.
std::vector<json> Slices(const json &Trace, const char *Cat = nullptr) {
  std::vector<json> Out;
  for (const json &E : Trace["traceEvents"]) {
    if (E["ph"] == "X" && (Cat == nullptr || E["cat"] == Cat)) Out.push_back(E);
  }
  return Out;
}

TEST(Timeline, OneSlicePerHookOnItsPhaseTrackLastingItsModelledTime) {
  Timeline T = RunWithTimeline(SourceDir + "/examples/default.json");
  ExpectWellFormed(T.Trace);
  const json &Boot = T.Report["boots"][0];
  std::vector<json> Hooks;
  for (const json &S : Slices(T.Trace)) {
    if (S["cat"] != "boot") Hooks.push_back(S);
  }
  // Each hook's name and track id; the name is also the key into the report's transactions object.
  const std::vector<std::pair<std::string, int>> Expected = {
      {"pei-entry", 2},   {"identity", 2},      {"configure", 2},    {"dxe-entry", 3},
      {"mac-addresses", 3}, {"setup-items", 3}, {"slot-pruning", 3}, {"ready-to-boot", 3}};
  ASSERT_EQ(Hooks.size(), Expected.size());
  double End = 0;
  for (size_t I = 0; I < Hooks.size(); I++) {
    const json &S = Hooks[I];
    EXPECT_EQ(S["name"], Expected[I].first);
    EXPECT_EQ(S["tid"], Expected[I].second) << S["name"];
    // The first five are hooks; setup-items, slot-pruning and ready-to-boot are notifications.
    EXPECT_EQ(S["cat"], I >= 5 ? "notification" : "hook") << S["name"];
    // Back to back, in boot order, and as long as the report's estimate.
    EXPECT_NEAR(S["ts"].get<double>(), End, 1e-6) << S["name"];
    EXPECT_NEAR(S["dur"].get<double>(), Boot["transactions"][Expected[I].first]["estimatedUs"].get<double>(), 0.05)
        << S["name"];
    EXPECT_EQ(S["args"]["smbus"], Boot["transactions"][Expected[I].first]["smbus"]) << S["name"];
    End = S["ts"].get<double>() + S["dur"].get<double>();
  }
  EXPECT_EQ(Hooks[2]["args"]["status"], "EFI_SUCCESS");
  std::vector<json> Boots = Slices(T.Trace, "boot");
  ASSERT_EQ(Boots.size(), 1u);
  EXPECT_NEAR(Boots[0]["dur"].get<double>(), Boot["estimatedBootUs"].get<double>(), 0.05);
  // The transaction counter starts each hook with its counts and ends at zero.
  std::vector<json> Counters;
  for (const json &E : T.Trace["traceEvents"]) {
    if (E["ph"] == "C") Counters.push_back(E);
  }
  // One counter sample per hook plus a closing sample; Counters[2] belongs to configure, the third
  // hook, and the closing one must show zero config transactions.
  ASSERT_EQ(Counters.size(), Hooks.size() + 1);
  EXPECT_EQ(Counters[2]["args"]["smbus"], Boot["transactions"]["configure"]["smbus"]);
  EXPECT_EQ(Counters.back()["args"]["config"], 0);
}

TEST(Timeline, BootsFollowEachOtherAndResetsAreMarked) {
  Timeline T = RunWithTimeline(SourceDir + "/examples/rev7-link-retries.json");
  ExpectWellFormed(T.Trace);
  std::vector<json> Boots = Slices(T.Trace, "boot");
  // This example boots three times, with a reset between each pair of boots.
  ASSERT_EQ(Boots.size(), 3u);
  std::vector<double> Resets;
  for (const json &E : T.Trace["traceEvents"]) {
    if (E["ph"] == "i" && E["name"] == "reset requested") Resets.push_back(E["ts"]);
  }
  ASSERT_EQ(Resets.size(), 2u);
  for (size_t I = 0; I < 3; I++) {
    EXPECT_EQ(Boots[I]["name"], "boot " + std::to_string(I + 1));
    double End = Boots[I]["ts"].get<double>() + Boots[I]["dur"].get<double>();
    if (I < 2) {
      // A reset instant sits at the end of the boot it ends, and the next boot starts at that same
      // time.
      EXPECT_NEAR(Resets[I], End, 1e-6);
      EXPECT_NEAR(Boots[I + 1]["ts"].get<double>(), End, 1e-6);
    }
  }
  // Boots 1 and 2 end at the reset the driver-phase entry requested.
  size_t DriverSlices = 0;
  for (const json &S : Slices(T.Trace, "hook")) DriverSlices += S["tid"] == 3 ? 1 : 0;
  EXPECT_EQ(DriverSlices, 3u + 1u);  // dxe-entry in each boot, mac-addresses in the last
}

TEST(Timeline, RefusedWhereItDoesNotApplyAndNotWrittenForABadBoard) {
  std::ostringstream Out, Err;
  // Exit code 2 when the sweep command is given an option meant for run only.
  EXPECT_EQ(korvane::RunCli({"sweep", "--timeline", "t.json"}, Out, Err), 2);
  EXPECT_NE(Err.str().find("option --timeline applies to run only"), std::string::npos) << Err.str();
  std::string Path = testing::TempDir() + "korvane-timeline-bad-" + std::to_string(getpid()) + ".json";
  EXPECT_EQ(korvane::RunCli({"run", "/nonexistent/board.json", "--timeline", Path}, Out, Err), 2);
  // A board that cannot be loaded leaves no timeline file behind.
  EXPECT_FALSE(std::ifstream(Path).good());
}

}  // namespace
