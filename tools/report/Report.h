// The report of a run, for a person (text) and for scripts (JSON, schema
// "korvane-sim-report/1", documented in docs/report-schema.md).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "records/Names.h"
#include "records/BootResult.h"

namespace korvane {

constexpr const char *REPORT_SCHEMA = "korvane-sim-report/1";

nlohmann::ordered_json ReportJson(const RunResult &Run);
std::string ReportText(const RunResult &Run);

// "written DW0 0x..., DW1 0x...; locked as DW0 0x..., DW1 0x..." for a pad
// the configuration hook programmed.
std::string PadWordsText(const BootResult &B, uint32_t Pad);

}  // namespace korvane
