// The sweep of one's own board: each --vary FIELD=VALUES names a field of
// the board file (or a shorthand: revision, p, q, bmc, card, link) and the
// values it takes; every combination is booted (the whole boot sequence, up
// to the board's boot count) and the distinct outcomes are listed with the
// inputs that lead to each (schema "korvane-sim-vary/1").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"

namespace korvane {

constexpr const char *VARY_SCHEMA = "korvane-sim-vary/1";
constexpr size_t VARY_MAX_CASES = 4096;
constexpr size_t VARY_MAX_VALUES = 256;  // values of one field

struct VaryAxis {
  std::string Field;                    // as the user wrote it
  std::vector<std::string> Labels;      // each value as the user wrote it (ranges expanded)
  std::vector<nlohmann::json> Values;   // each value as it goes into the board file
};

// Parses "FIELD=VALUES": VALUES is a comma-separated list of values and
// integer ranges "A-B" (decimal or 0x hex). Throws InputError.
VaryAxis ParseVary(const std::string &Spec);

// The board file's JSON with one value of an axis put in. Throws InputError.
void ApplyVary(nlohmann::json &Doc, const VaryAxis &Axis, size_t Value);

struct VaryOutcome {
  SweepOutcome PreMemory;  // group codes, tokens, report byte, branch of the first boot
  unsigned Boots = 0;
  std::string Driver;      // what the driver phase of the last boot did, one line
  std::string Key() const;
};

struct VaryResult : OutcomeGroups<VaryOutcome> {
  std::string BoardName, BoardFile;
  std::vector<VaryAxis> Axes;
  std::vector<std::vector<size_t>> Cases;  // per case, the value index of each axis
};

// BoardJson is the board file's text (File names it in messages). Runner:
// how the modules run (null: the host build). Check, when given, sees each
// case's board before it boots; false ends the sweep there (Cases then ends
// with that case).
VaryResult RunVarySweep(const std::string &BoardJson, const std::string &File, const std::vector<VaryAxis> &Axes,
                        const std::function<void(size_t, size_t)> &Progress = nullptr,
                        sim::ModuleRunner *Runner = nullptr,
                        const std::function<bool(const Board &)> &Check = nullptr);
// The values of one case: "revision=3, link=0x00".
std::string CaseLabel(const VaryResult &R, size_t Case);
std::string VaryText(const VaryResult &R);
nlohmann::ordered_json VaryJson(const VaryResult &R);

}  // namespace korvane
