// The documented per-transaction costs are the ones the estimate uses, and
// the estimate is the sum of count x cost over every kind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "Board/ConfigTokenTable.h"
#include "boot/Simulation.h"

namespace {

// Rows "| kind | `key` | cost | why |" of the cost table.
std::map<std::string, double> DocumentedCosts() {
  std::ifstream In(std::string(KORVANE_SOURCE_DIR) + "/docs/transaction-costs.md");
  std::map<std::string, double> Costs;
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Cells;
    std::istringstream Row(Line);
    for (std::string Cell; std::getline(Row, Cell, '|');) Cells.push_back(Cell);
    if (Cells.size() < 4 || !Cells[0].empty()) continue;
    std::string Key = Cells[2], Cost = Cells[3];
    size_t Open = Key.find('`'), Close = Key.rfind('`');
    if (Open == std::string::npos || Close <= Open) continue;
    try {
      Costs[Key.substr(Open + 1, Close - Open - 1)] = std::stod(Cost);
    } catch (const std::exception &) {
    }
  }
  return Costs;
}

TEST(TransactionCosts, DocumentedTableIsTheOneTheEstimateUses) {
  std::map<std::string, double> Doc = DocumentedCosts();
  korvane::TransactionCosts C;
  const std::map<std::string, double> Code = {
      {"config", C.Config},   {"private", C.Private}, {"deviceMemory", C.Device},
      {"io", C.Io},           {"delayPasses", C.DelayPass}, {"smbus", C.Smbus},
      {"ipmi", C.Ipmi},       {"services", C.Service},      {"cpu", C.Cpu}};
  EXPECT_EQ(Doc, Code);
}

TEST(TransactionCosts, EstimateWeighsEachKindByItsOwnCost) {
  korvane::TransactionCosts C;
  // One transaction of each kind alone gives exactly that kind's cost.
  uint64_t korvane::Transactions::*Kinds[] = {
      &korvane::Transactions::Config, &korvane::Transactions::Private,     &korvane::Transactions::Device,
      &korvane::Transactions::Io,     &korvane::Transactions::DelayPasses, &korvane::Transactions::Smbus,
      &korvane::Transactions::Ipmi,   &korvane::Transactions::Services,    &korvane::Transactions::Cpu};
  double Costs[] = {C.Config, C.Private, C.Device, C.Io, C.DelayPass, C.Smbus, C.Ipmi, C.Service, C.Cpu};
  for (size_t I = 0; I < 9; I++) {
    korvane::Transactions T;
    T.*Kinds[I] = 3;
    EXPECT_DOUBLE_EQ(korvane::EstimateMicroseconds(T, C), 3 * Costs[I]) << "kind " << I;
  }
}

// Rows "| number | `NAME` | width |" of the token table in the report schema.
TEST(ReportSchema, TokenTableIsTheOneTheModulesUse) {
  std::ifstream In(std::string(KORVANE_SOURCE_DIR) + "/docs/report-schema.md");
  std::vector<std::string> Doc, Code;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("| ", 0) != 0 || Line.find("`TOKEN_") == std::string::npos) continue;
    Doc.push_back(Line);
  }
  for (const ConfigTokenInfo &T : CONFIG_TOKENS) {
    std::string Width = T.Width == TOKEN_WIDTH_DATA ? "data" : std::to_string(T.Width);
    Code.push_back("| " + std::to_string(T.Number) + " | `" + T.Name + "` | " + Width + " |");
  }
  EXPECT_EQ(Doc, Code);
}

}  // namespace
