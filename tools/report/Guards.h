// The firmware's deliberate guards (docs/hardening.md) that decided an
// outcome of a boot, found in what the boot recorded: a bound a wait ran
// to, a VPD entry a port could not use, an entry that ended for want of a
// configuration base.
#pragma once

#include <string>
#include <vector>

#include "records/BootResult.h"

namespace korvane {

struct GuardMark {
  std::string Id;    // the row of docs/hardening.md
  std::string Text;  // what it decided in this boot
};

std::vector<GuardMark> GuardsDecided(const BootResult &Boot);

// Every id GuardsDecided can give.
extern const std::vector<std::string> REPORTED_GUARDS;

}  // namespace korvane
