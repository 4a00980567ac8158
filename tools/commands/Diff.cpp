/*
 * Compares two runs boot by boot and renders what differs as text or as JSON. DiffRuns turns each
 * pair of boots into section, item and value facts through OutcomeItems, then walks
 * REPORT_SECTIONS in order, so the differences come out grouped by boot and then by section.
 * DiffText and DiffJson only read the resulting DiffResult, and DiffText relies on that grouping
 * to print each boot and section heading once. A boot that only one run has becomes a single
 * "boot"/"ran" difference, with no per-fact comparison.
 */
#include "commands/Diff.h"

#include <map>
#include <sstream>

#include "report/BootFields.h"
#include "report/Report.h"
#include "report/TextEscape.h"

namespace korvane {

using nlohmann::ordered_json;

std::vector<OutcomeItem> OutcomeItems(const BootResult &B) {
  std::vector<OutcomeItem> Items;
  // Item and Value are moved out of the list BootFields returns, which lives only for the duration
  // of this loop.
  for (BootField &F : BootFields(B)) Items.push_back({F.Section, std::move(F.Item), std::move(F.Value)});
  return Items;
}

DiffResult DiffRuns(const RunResult &A, const RunResult &B) {
  DiffResult D;
  D.NameA = A.BoardName;
  D.FileA = A.BoardFile;
  D.NameB = B.BoardName;
  D.FileB = B.BoardFile;
  D.BootsA = A.Boots.size();
  D.BootsB = B.Boots.size();
  // The loop runs to the longer run's count: with A at 2 boots and B at 3, boot 3 gives one
  // difference, with A absent and B "yes".
  size_t Boots = std::max(A.Boots.size(), B.Boots.size());
  for (size_t I = 0; I < Boots; I++) {
    unsigned Number = unsigned(I + 1);
    if (I >= A.Boots.size() || I >= B.Boots.size()) {
      D.Differences.push_back({Number, "boot", "ran", I < A.Boots.size() ? std::optional<std::string>("yes") : std::nullopt,
                               I < B.Boots.size() ? std::optional<std::string>("yes") : std::nullopt});
      continue;
    }
    std::vector<OutcomeItem> ItemsA = OutcomeItems(A.Boots[I]), ItemsB = OutcomeItems(B.Boots[I]);
    for (const ReportSection &Of : REPORT_SECTIONS) {
      const std::string Section = Of.Name;
      // Within a section: A's facts in order, then the ones only B has.
      std::vector<std::string> Order;
      // emplace keeps the first value when an item repeats within a section, and Order then holds
      // that item once.
      std::map<std::string, std::string> InA, InB;
      for (const OutcomeItem &It : ItemsA) {
        if (It.Section != Section) continue;
        if (InA.emplace(It.Item, It.Value).second) Order.push_back(It.Item);
      }
      for (const OutcomeItem &It : ItemsB) {
        if (It.Section != Section) continue;
        // Items that only B has are appended after all of A's, in B's order, so A's order leads
        // the output.
        if (InB.emplace(It.Item, It.Value).second && InA.find(It.Item) == InA.end()) Order.push_back(It.Item);
      }
      for (const std::string &Item : Order) {
        auto FA = InA.find(Item), FB = InB.find(Item);
        std::optional<std::string> VA, VB;
        if (FA != InA.end()) VA = FA->second;
        if (FB != InB.end()) VB = FB->second;
        // Comparing the optionals makes present against absent a difference; both cannot be
        // absent, because every item in Order came from one side.
        if (VA != VB) D.Differences.push_back({Number, Section, Item, VA, VB});
      }
    }
  }
  return D;
}

std::string DiffText(const DiffResult &D) {
  std::ostringstream O;
  O << "A: board \"" << EscapeText(D.NameA) << "\" (" << EscapeText(D.FileA) << "), " << D.BootsA << " boot"
    << (D.BootsA == 1 ? "" : "s") << "\n";
  O << "B: board \"" << EscapeText(D.NameB) << "\" (" << EscapeText(D.FileB) << "), " << D.BootsB << " boot"
    << (D.BootsB == 1 ? "" : "s") << "\n";
  if (!D.Equal()) O << "Each line: what differs, A's value | B's value.\n";
  unsigned Boot = 0;
  std::string Section;
  for (const Difference &X : D.Differences) {
    // Boot starts at 0 and boots are numbered from 1, so the first difference always opens a
    // heading; Section is reset so that the next boot prints its section headings again.
    if (X.Boot != Boot) {
      O << "\n=== Boot " << X.Boot << " ===\n";
      Boot = X.Boot;
      Section.clear();
    }
    if (X.Section != Section) {
      O << "  " << X.Section << "\n";
      Section = X.Section;
    }
    // A missing value prints as AbsentText for its section rather than as an empty string.
    O << "    " << EscapeText(X.Item) << ": " << (X.A ? EscapeText(*X.A) : AbsentText(X.Section)) << " | "
      << (X.B ? EscapeText(*X.B) : AbsentText(X.Section)) << "\n";
  }
  if (D.Equal()) {
    O << "\nThe two boards give the same outcome.\n";
  } else {
    O << "\n" << D.Differences.size() << " difference" << (D.Differences.size() == 1 ? "" : "s") << "\n";
  }
  return O.str();
}

ordered_json DiffJson(const DiffResult &D) {
  ordered_json J;
  J["schema"] = DIFF_SCHEMA;
  J["a"] = {{"name", D.NameA}, {"file", D.FileA}, {"boots", D.BootsA}};
  J["b"] = {{"name", D.NameB}, {"file", D.FileB}, {"boots", D.BootsB}};
  J["equal"] = D.Equal();
  ordered_json List = ordered_json::array();
  for (const Difference &X : D.Differences) {
    List.push_back({{"boot", X.Boot},
                    {"section", X.Section},
                    {"item", X.Item},
                    {"a", X.A ? ordered_json(*X.A) : ordered_json(nullptr)},
                    {"b", X.B ? ordered_json(*X.B) : ordered_json(nullptr)}});
  }
  J["differences"] = List;
  return J;
}

}  // namespace korvane
