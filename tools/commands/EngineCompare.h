// --engine both: a board booted with each engine, the complete traces and
// then the reports compared.
#pragma once

#include <functional>
#include <string>

#include "boardfile/Board.h"
#include "boot/Engines.h"
#include "boot/Simulation.h"

namespace korvane {

// Boots B with each engine; empty when traces and reports agree, else the
// first difference.
std::string CompareEngines(const Board &B, const RunOptions &Options, Engines &E);

// The check each board a command boots goes through first when E runs both
// engines (null otherwise): true when the engines agree, else false with
// the first difference in Diff.
std::function<bool(const Board &)> BothEnginesCheck(Engines &E, const RunOptions &Options, std::string &Diff);

}  // namespace korvane
