// The facts of a boot that are one value each, as one walk over the boot's
// result: each field carries where it stands (a section), its JSON key and
// value, its label and value as text, and the name under which a diff
// compares it. The text and JSON reports write a section's fields where that
// section stands and the diff compares them, so such a fact is written once,
// here.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/BootResult.h"

namespace korvane {

struct BootField {
  const char *Section;          // "driver": the diff's section, the reports' place
  const char *Key;              // its key in the JSON report's object of that section
  nlohmann::ordered_json Json;  // its JSON value; null when it did not happen
  std::string Label;            // the text report's label
  std::string Item;             // the diff's name for it
  std::string Value;            // the value as the text report and the diff show it
  std::string Note;             // the text report's remark after the value, if any
};

// The fields of one section of a boot, in report order.
std::vector<BootField> BootFields(const BootResult &B, const std::string &Section);

// A field as a line of the text report: Indent, label, value, remark.
std::string BootFieldLine(const BootField &F, const char *Indent);

}  // namespace korvane
