// What changes between the outcomes of two runs: the boots are compared one
// by one (boot 1 with boot 1, ...) over identity, configuration block
// fields, tokens, pads, card branch, BMC report, network addresses and their
// sources, setup items, SMBIOS deletions, resets, hook statuses and the bus
// transactions of each hook (schema "korvane-sim-diff/1").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/BootResult.h"

namespace korvane {

constexpr const char *DIFF_SCHEMA = "korvane-sim-diff/1";

// One observable fact of a boot: Section groups it ("tokens", "pads", ...),
// Item names it within the section, Value is its text.
struct OutcomeItem {
  std::string Section, Item, Value;
};

// The facts of one boot in a fixed order; a fact that did not happen (a
// token not written, a pad not locked, a hook that did not run) is absent.
std::vector<OutcomeItem> OutcomeItems(const BootResult &Boot);

struct Difference {
  unsigned Boot;
  std::string Section, Item;
  std::optional<std::string> A, B;  // empty: the fact is absent in that run
};

struct DiffResult {
  std::string NameA, FileA, NameB, FileB;
  size_t BootsA = 0, BootsB = 0;
  std::vector<Difference> Differences;
  bool Equal() const { return Differences.empty(); }
};

DiffResult DiffRuns(const RunResult &A, const RunResult &B);
std::string DiffText(const DiffResult &D);
nlohmann::ordered_json DiffJson(const DiffResult &D);

}  // namespace korvane
