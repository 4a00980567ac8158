// Why a boot went the way it did, in words, from the evidence its result
// keeps (records/Evidence.h).
#pragma once

#include <string>
#include <vector>

#include "records/BootResult.h"

namespace korvane {

// The why lines of a boot, each with the report section it explains:
// "card", "addresses" or "link".
struct WhyLine {
  std::string Section, Text;
};
std::vector<WhyLine> WhyLines(const BootResult &Boot);

}  // namespace korvane
