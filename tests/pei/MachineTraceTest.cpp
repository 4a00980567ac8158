// A machine's trace holds its own boot only: machines made one after
// another (a sweep, a fuzz target booting input after input) record into
// storage the ones before them grew, never into what those recorded.
#include <gtest/gtest.h>

#include "Machine.h"

using namespace sim;

namespace {

TEST(MachineTrace, EachMachineRecordsOnlyItsOwnBoot) {
  for (unsigned Boot = 1; Boot <= 3; Boot++) {
    Machine M;
    EXPECT_TRUE(M.Trace.empty()) << "boot " << Boot;
    // Each boot records more than the one before it, so later boots grow
    // the storage earlier boots left.
    for (unsigned I = 0; I < 1000 * Boot; I++) M.Record(Op::IoWrite, 1, 0x80, Boot * 10000 + I);
    ASSERT_EQ(M.Trace.size(), 1000u * Boot) << "boot " << Boot;
    EXPECT_EQ(M.Trace.front().Value, Boot * 10000u) << "boot " << Boot;
    EXPECT_EQ(M.Trace.back().Value, Boot * 10000u + 1000 * Boot - 1) << "boot " << Boot;
  }
}

// A machine made while another is still in place starts empty too, and
// leaves the other's trace alone.
TEST(MachineTrace, NestedMachineStartsEmpty) {
  { Machine Before; Before.Record(Op::IoWrite, 1, 0x80, 1); }
  Machine Outer;
  Outer.Record(Op::IoWrite, 1, 0x80, 2);
  {
    Machine Inner;
    EXPECT_TRUE(Inner.Trace.empty());
    Inner.Record(Op::IoWrite, 1, 0x80, 3);
  }
  ASSERT_EQ(Outer.Trace.size(), 1u);
  EXPECT_EQ(Outer.Trace[0].Value, 2u);
}

}  // namespace

// A service call's argument list holds that call's arguments only, also
// when it reuses the list of a call whose entries are gone; a list still
// held by a kept entry (a trace copied out of its machine) is left as it is.
TEST(MachineTrace, EachServiceCallHoldsOnlyItsOwnArguments) {
  std::vector<TraceEntry> Kept;
  for (unsigned Boot = 1; Boot <= 3; Boot++) {
    Machine M;
    // Fewer arguments in each later boot: a reused list that kept what an
    // earlier call put there would show more.
    for (unsigned Call = 0; Call < 50; Call++) {
      M.Service("Call", Call, 0, ServiceKind::Other, [&](ServiceArgs &A) {
        for (unsigned I = 0; I < 5 - Boot; I++) A.push_back(ArgValue("Value", Boot * 1000 + Call * 10 + I));
        A.push_back(ArgText("Name", Boot == 1 ? "first" : "x", 8));
      });
    }
    ASSERT_EQ(M.Trace.size(), 50u) << "boot " << Boot;
    for (unsigned Call = 0; Call < 50; Call++) {
      const ServiceArgs &A = *M.Trace[Call].Args;
      ASSERT_EQ(A.size(), 6 - Boot) << "boot " << Boot << " call " << Call;
      for (unsigned I = 0; I < 5 - Boot; I++) EXPECT_EQ(A[I].Value, Boot * 1000 + Call * 10 + I);
      EXPECT_EQ(std::string(A.back().Bytes.begin(), A.back().Bytes.end()), Boot == 1 ? "first" : "x");
    }
    if (Boot == 1) Kept = M.Trace;
  }
  // The first boot's lists, held by the copy, were not handed to later calls.
  ASSERT_EQ(Kept.size(), 50u);
  for (unsigned Call = 0; Call < 50; Call++) {
    ASSERT_EQ(Kept[Call].Args->size(), 5u);
    EXPECT_EQ((*Kept[Call].Args)[0].Value, 1000 + Call * 10);
  }
}
