// The boot as a timeline picture: Chrome trace-event JSON (the format the
// Perfetto UI and chrome://tracing open). One track per phase, a slice per
// hook and notification lasting its modelled time (the documented cost of
// its bus transactions), a counter of each hook's transactions by kind, and
// instant events where a boot ended in a reset request or a stop.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "records/BootResult.h"

namespace korvane {

nlohmann::ordered_json TimelineJson(const RunResult &Run);
// The same as a file's text: one event per line.
std::string TimelineText(const RunResult &Run);

}  // namespace korvane
