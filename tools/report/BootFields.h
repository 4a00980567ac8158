// The facts of a boot as one walk over the boot's result: a tree of
// sections, each with its fields in report order. A field carries its JSON
// key and value, its label and value as text, and the name under which a
// diff compares it. The text and JSON reports write a section's fields where
// that section stands and the diff compares every field, so each fact is
// worded once, here; sweep and vary read the same fields for the facts of a
// boot they show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/BootResult.h"

namespace korvane {

struct BootField {
  const char *Section;          // the section it belongs to (REPORT_SECTIONS)
  const char *Key;              // its key in the JSON report's object of that section ("": the
                                // JSON report gives the fact in another shape, a list or a hook)
  nlohmann::ordered_json Json;  // its JSON value; null when it did not happen
  std::string Label;            // the text report's label
  std::string Item;             // the diff's name for it
  std::string Value;            // the value as the text report and the diff show it
  std::string Note;             // the text report's remark after the value, if any
};

// A section of the boot's facts, in the order the diff shows them, with the
// wording for a fact one boot has and the other has not and the walk that
// gives its fields.
struct ReportSection {
  const char *Name;
  const char *Absent;
  // Adds the section's fields of a boot, in report order.
  void (*Walk)(std::vector<BootField> &Fields, const BootResult &B);
};
extern const std::vector<ReportSection> REPORT_SECTIONS;

// What the diff says for a fact of Section that a boot does not have.
const char *AbsentText(const std::string &Section);

// Every field of the boot, section by section, in report order; a fact that
// did not happen (a token not written, a hook that did not run) has no field.
std::vector<BootField> BootFields(const BootResult &B);

// The fields of one section of a boot, in report order.
std::vector<BootField> BootFields(const BootResult &B, const std::string &Section);

// The fields of one section out of a boot's fields, in report order.
std::vector<BootField> FieldsOf(const std::vector<BootField> &All, const std::string &Section);

// The field of Fields with JSON key Key (each writer asks only for a key its
// section always has).
const BootField &FieldOf(const std::vector<BootField> &Fields, const char *Key);

// The field of Fields the diff names Item.
const BootField &FieldNamed(const std::vector<BootField> &Fields, const std::string &Item);

// A field as a line of the text report: Indent, label, value, remark.
std::string BootFieldLine(const BootField &F, const char *Indent);

// The kinds of bus transaction a hook's traffic is counted in: the JSON key,
// the diff's name, the text table's heading and column width (no heading:
// not a column of the text table).
struct TransactionKind {
  const char *Key;
  const char *Item;
  const char *Heading;
  int Width;
  uint64_t Transactions::*Count;
};
extern const std::vector<TransactionKind> TRANSACTION_KINDS;

// Each kind's count under its JSON key.
nlohmann::ordered_json TransactionCounts(const Transactions &T);

}  // namespace korvane
