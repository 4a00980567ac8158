// The trace as a person reads it: one line per hardware access or service
// call, with what it touched named (configuration registers by function and
// name, GPIO pads and group registers of the chipset's private space, the
// I/O ports the modules use, interfaces by GUID and name). Only emulated
// addresses appear, so two runs of one board give the same lines.
#pragma once

#include <string>

#include "Machine.h"

namespace korvane {

// The name of a GUID the modules use ("EFI_PEI_SMBUS2_PPI"), or "".
std::string GuidName(const EFI_GUID &Guid);

// One trace line for E as it happened on M (M decodes configuration
// addresses through its current PCI topology).
std::string TraceLine(const sim::Machine &M, const sim::TraceEntry &E);

}  // namespace korvane
