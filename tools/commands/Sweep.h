// The sweep: every combination of board revision (0 to 15), add-on card
// (none and the three model names), strap codes P and Q (0 to 3 each) and
// the BMC card byte (the direct configuration's or not) on the default board, 2,048 boots of the
// pre-memory phase, where all of these decide the outcome.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "boot/Simulation.h"

namespace korvane {

constexpr const char *SWEEP_SCHEMA = "korvane-sim-sweep/1";

extern const std::array<const char *, 4> SWEEP_CARDS;  // "" for no card, then the three model names

struct SweepCase {
  unsigned Revision, Card, P, Q;
  bool BmcCardByteDirect;  // the BMC answers BMC_CARD_BYTE_8P6Q_DIRECT: the 8P6Q card's direct configuration
};

struct SweepOutcome {
  std::array<uint8_t, 10> GroupCodes{};  // groups 0..4, sockets 0 and 1
  std::vector<TokenWrite> Tokens;
  uint8_t Report = 0;
  std::string Branch;
  std::string Key() const;
};

// The cases of a sweep grouped by outcome (outcomes equal when their Key()
// is).
template <typename Outcome>
struct OutcomeGroups {
  std::vector<size_t> OutcomeOf;  // per case, index into Outcomes
  std::vector<Outcome> Outcomes;  // distinct, in order of first appearance
  std::vector<size_t> Counts;     // cases per outcome

  // The next case's outcome.
  void Add(const Outcome &O) {
    auto It = Index_.emplace(O.Key(), Outcomes.size());
    if (It.second) {
      Outcomes.push_back(O);
      Counts.push_back(0);
    }
    OutcomeOf.push_back(It.first->second);
    Counts[It.first->second]++;
  }

 private:
  std::map<std::string, size_t> Index_;
};

struct SweepResult : OutcomeGroups<SweepOutcome> {
  std::vector<SweepCase> Cases;
  std::string Board = "the default board";  // how the text names the board swept
};

// The pre-memory outcome of a boot of Base (or of a board with Base's
// configuration block).
SweepOutcome PreMemoryOutcome(const Board &Base, const BootResult &Boot);
// The table's columns: group codes as hex digit pairs, tokens as number=value.
std::string GroupText(const std::array<uint8_t, 10> &G);
std::string TokensText(const std::vector<TokenWrite> &Tokens);

// Progress is called now and then with (cases done, total). Runner: how the
// modules run (null: the host build). Check, when given, sees each case's
// board before it boots; false ends the sweep there (Cases then ends with
// that case).
SweepResult RunSweep(const Board &Base, const std::function<void(size_t, size_t)> &Progress = nullptr,
                     sim::ModuleRunner *Runner = nullptr, const std::function<bool(const Board &)> &Check = nullptr);
std::string SweepText(const SweepResult &R);
nlohmann::ordered_json SweepJson(const SweepResult &R);

}  // namespace korvane
