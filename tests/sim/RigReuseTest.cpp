// A program that boots board after board (a fuzz target) builds each boot's
// PCI functions out of those of the boots before it: what a boot gives, its
// whole trace and its report, must not depend on the boards booted before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boardfile/Board.h"
#include "boot/Simulation.h"
#include "report/Report.h"
#include "TraceCompare.h"

namespace {

using korvane::Board;
using korvane::PciNode;

struct Outcome {
  uint64_t Trace;
  std::string Report;
  bool operator==(const Outcome &O) const { return Trace == O.Trace && Report == O.Report; }
};

Outcome Boot(const Board &B) {
  sim::engine::TraceDigest Digest(sizeof(void *));
  korvane::RunOptions Options;
  Options.Digest = &Digest;
  korvane::RunResult Run = korvane::RunBoard(B, Options);
  return {Digest.Value(), korvane::ReportJson(Run).dump(1)};
}

void EachNode(PciNode &N, const std::function<void(PciNode &)> &Do) {
  Do(N);
  for (PciNode &C : N.Behind) EachNode(C, Do);
}

Board Changed(const char *Name, const std::function<void(PciNode &)> &Change) {
  Board B = korvane::DefaultBoard();
  B.Name = Name;
  for (korvane::PciRoot &R : B.Pci) EachNode(R.Node, Change);
  return B;
}

// Boards whose functions differ in every part a function keeps: its
// configuration space, its register window, its VPD and the state of a VPD
// read, its BAR, the functions behind a bridge.
const std::vector<Board> &Boards() {
  static const std::vector<Board> All = [] {
    std::vector<Board> Out;
    Out.push_back(korvane::DefaultBoard());
    // Everything a function can hold, set and different.
    Out.push_back(Changed("every function full", [](PciNode &N) {
      N.ConfigBytes[0x100] = {0x5A, 0xA5, 0x11, 0x22};
      N.ConfigBytes[0x60] = {0x77};
      if (N.Bridge) {
        N.LinkStatus = 0x01;
        return;
      }
      N.Vpd = korvane::VpdImage{std::vector<uint8_t>(512, 'A'), 3};
      N.Mac = std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
      N.SplitMacRegisters = !N.SplitMacRegisters;
      N.Serial = 0x0123456789ABCDEFull;
    }));
    // Nothing beyond identifiers: whatever an earlier function held shows.
    Out.push_back(Changed("bare functions", [](PciNode &N) {
      N.ConfigBytes.clear();
      N.LinkStatus.reset();
      N.Vpd.reset();
      N.Mac.reset();
      N.Serial.reset();
    }));
    // The network functions moved behind one bridge, the others empty.
    Board Moved = korvane::DefaultBoard();
    Moved.Name = "functions behind one bridge";
    std::vector<PciNode> Functions;
    for (korvane::PciRoot &R : Moved.Pci) {
      for (PciNode &C : R.Node.Behind) Functions.push_back(C);
      R.Node.Behind.clear();
    }
    if (!Moved.Pci.empty()) Moved.Pci.back().Node.Behind = Functions;
    Out.push_back(Moved);
    return Out;
  }();
  return All;
}

TEST(RigReuse, ABoardGivesTheSameOutcomeWhateverWasBootedBefore) {
  std::vector<Outcome> First;
  for (const Board &B : Boards()) First.push_back(Boot(B));
  for (size_t Before = 0; Before < Boards().size(); Before++) {
    for (size_t After = 0; After < Boards().size(); After++) {
      Boot(Boards()[Before]);
      Outcome Again = Boot(Boards()[After]);
      EXPECT_EQ(Again.Trace, First[After].Trace)
          << Boards()[After].Name << " booted after " << Boards()[Before].Name << ": another trace";
      EXPECT_EQ(Again.Report, First[After].Report)
          << Boards()[After].Name << " booted after " << Boards()[Before].Name << ": another report";
    }
  }
}

// The boards differ where the functions differ: otherwise the test above
// could not tell a function left as an earlier boot had it.
TEST(RigReuse, TheBoardsDifferInWhatTheFirmwareSees) {
  std::vector<Outcome> Outcomes;
  for (const Board &B : Boards()) Outcomes.push_back(Boot(B));
  for (size_t I = 0; I < Outcomes.size(); I++) {
    for (size_t J = I + 1; J < Outcomes.size(); J++) {
      EXPECT_NE(Outcomes[I].Trace, Outcomes[J].Trace) << Boards()[I].Name << " and " << Boards()[J].Name;
    }
  }
}

}  // namespace
