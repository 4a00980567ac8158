// The report of a run, for a person (text) and for scripts (JSON, schema
// "korvane-sim-report/1", documented in docs/report-schema.md).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Simulation.h"

namespace korvane {

constexpr const char *REPORT_SCHEMA = "korvane-sim-report/1";

nlohmann::ordered_json ReportJson(const RunResult &Run);
std::string ReportText(const RunResult &Run);

// Ports that a bit of the port-kind report describes, by card branch.
struct ReportBit {
  unsigned Bit;
  unsigned Port;
  unsigned Kind;  // 3 when the bit is set, 4 when clear
};
std::vector<ReportBit> DecodeReport(uint8_t Report, const std::string &Branch);

std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace korvane
