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
