// Booting a board the way the platform does (what the firmware did is in
// records/BootResult.h).
//
// One boot: the pre-memory entry, slot 3 (identity) and slot 7 (board
// configuration, with the platform's configuration block) of BoardHooksPei,
// then the driver-phase entry on the same token database, slot 4 of
// BoardHooksDxe, the installation of the setup-item service, of the SMBIOS
// editing service and of the slot-pruning trigger, and the ready-to-boot
// signal. A reset the firmware requests ends the boot there; the next boot
// starts from the board file again with CMOS and the clock kept.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "boardfile/Board.h"
#include "records/BootResult.h"

namespace sim {
class ModuleRunner;
namespace engine {
struct TracedEntry;
class TraceDigest;
}
}  // namespace sim

namespace korvane {

struct RunOptions {
  unsigned Boots = 0;          // 0: the board's own count
  bool PreMemoryOnly = false;  // stop after slot 7 (the sweep, --phase pre-memory)
  bool DriverOnly = false;     // no pre-memory phase: the driver phase starts from the board file's tokens
  // When not empty, only these hooks run ("identity", "mac-addresses", ...);
  // a phase's entry runs whenever one of its hooks does.
  std::vector<std::string> Hooks;
  std::ostream *Trace = nullptr;  // every hardware access and service call, in order, as it happens
  std::vector<std::string> TraceHooks;  // hooks whose part of the trace is written (empty: all)
  sim::ModuleRunner *Runner = nullptr;  // how the modules run; null: the host build linked in
  std::vector<sim::engine::TracedEntry> *Record = nullptr;  // the trace, kept for comparison
  // The same entries (the trace Record would keep) fed to a digest as they
  // are made; with no Record, nothing of the trace is kept.
  sim::engine::TraceDigest *Digest = nullptr;
  // The evidence the report explains paths not taken with (BootResult::Why):
  // report-only work, left out where only the boot's outcome matters.
  bool Evidence = true;
};

RunResult RunBoard(const Board &B, const RunOptions &Options = RunOptions());

}  // namespace korvane
