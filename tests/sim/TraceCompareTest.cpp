// The engines' comparison of two boots: traces that differ in anything the
// firmware did (a value, a width, an order, any argument of any service call,
// the module's state, a shorter trace) are told apart and the difference is
// named; traces that differ only in where memory lies are not.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverState.h"
#include "TraceCompare.h"

namespace {

using sim::ArgKind;
using sim::Op;
using sim::ServiceArg;
using sim::ServiceArgs;
using sim::TraceEntry;
using sim::engine::TracedEntry;

// A hardware access entry: kind, width in bytes, address and value, with a null name and the
// argument list left unset, which is how the argument loops below tell it from a service call.
TraceEntry Hw(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value) { return {Kind, Width, Address, Value, nullptr}; }

// A service call entry has width 0, the call's main argument in Address and its result in Value.
// Its arguments sit behind a shared pointer, so copies of the entry share one list until ArgOf
// gives an entry its own.
TraceEntry Call(const char *Name, uint64_t Arg, uint64_t Result, ServiceArgs Args) {
  TraceEntry E{Op::Service, 0, Arg, Result, Name};
  E.Args = std::make_shared<ServiceArgs>(std::move(Args));
  return E;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> B) { return B; }

// One boot of a board as one engine records it: hardware traffic and one
// call of each kind of service, with pointer arguments at the given base
// (the other engine's memory lies elsewhere).
std::vector<TracedEntry> Boot(uint64_t PointerBase) {
  // Every pointer is the base plus a fixed offset, so two boots hold the same pointers in the same
  // places and differ only in where memory lies: at base 0 Notify1 is 0x100, at base
  // 0x7F0000000000 it is 0x7F0000000100.
  const uint64_t Notify1 = PointerBase + 0x100, Notify2 = PointerBase + 0x180, Interface = PointerBase + 0x4000;
  std::vector<uint8_t> State(sim::engine::DriverStateSize(), 0);
  State[0] = 1;
  // Positions matter, since Changes and the loops below index this list: 0 the IoRead, 1
  // AllocatePool, 3 the MMIO read, 6 and 7 CreateEvent, 8 InstallProtocolInterface, 9 the module's
  // state, 12 SuppressSetupItem. The pool size is 24 at base 0, the host here with 8-byte
  // pointers, and 12 elsewhere, the image with 4-byte pointers; both are three pointers. A Place
  // value holds a pool number in its upper 32 bits and an offset in its lower bits, so (1 << 32) |
  // 6 is offset 6 of pool 1.
  return {
      {1, "pei-entry", Hw(Op::IoRead, 1, 0x71, 0x5A)},
      {1, "pei-entry", Call("AllocatePool", PointerBase == 0 ? 24 : 12, 0,
                            {sim::ArgValue("Size", PointerBase == 0 ? 24 : 12), sim::ArgValue("Buffer", 1)})},
      {1, "pei-entry", Call("NotifyPpi", 0x1234, 0,
                            {sim::ArgValue("Flags", 0x80000020), sim::ArgGuid("Guid", nullptr),
                             sim::ArgCode("Notify", Notify1)})},
      {1, "configure", Hw(Op::MmioRead, 4, 0xFD6A0600, 0x44000300)},
      {1, "configure", Call("Smbus2.Execute", 0x0171, 0,
                            {sim::ArgValue("SlaveAddress", 0x71), sim::ArgValue("Command", 1),
                             sim::ArgValue("Operation", 1), sim::ArgValue("PecCheck", 0), sim::ArgValue("Length", 1),
                             sim::ArgValue("Buffer", 4)})},
      {1, "configure", Call("Ipmi.SendCommand", 0x60052, 0,
                            {sim::ArgValue("NetFunction", 6), sim::ArgValue("Lun", 0), sim::ArgValue("Command", 0x52),
                             {"CommandData", ArgKind::Bytes, 0, Bytes({0x03, 0xA0, 0x01, 0x08})},
                             sim::ArgValue("CommandDataSize", 4), sim::ArgValue("ResponseData", 1),
                             sim::ArgValue("ResponseDataSize", 8)})},
      {1, "dxe-entry", Call("CreateEvent", 0x200, 0,
                            {sim::ArgValue("Type", 0x200), sim::ArgValue("NotifyTpl", 8),
                             sim::ArgCode("NotifyFunction", Notify1), sim::ArgIdentity("NotifyContext", uint64_t(0)),
                             sim::ArgValue("Event", 1)})},
      {1, "dxe-entry", Call("CreateEvent", 0x200, 0,
                            {sim::ArgValue("Type", 0x200), sim::ArgValue("NotifyTpl", 8),
                             sim::ArgCode("NotifyFunction", Notify2), sim::ArgIdentity("NotifyContext", Interface),
                             sim::ArgValue("Event", 1)})},
      {1, "dxe-entry", Call("InstallProtocolInterface", 0x6B588D7C, 0,
                            {sim::ArgIdentity("Handle", uint64_t(0)),
                             {"Protocol", ArgKind::Bytes, 0, Bytes({0x7C, 0x8D, 0x58, 0x6B})},
                             sim::ArgValue("InterfaceType", 0), sim::ArgIdentity("Interface", Interface)})},
      {1, "dxe-entry", Call(sim::engine::DRIVER_STATE_ENTRY, 0, 0, {{"State", ArgKind::Bytes, 0, State}})},
      {1, "mac-addresses", Call("SetMem", 0x400, 0,
                                {{"Buffer", ArgKind::Place, (1ull << 32) | 0}, sim::ArgValue("Size", 0x400),
                                 sim::ArgValue("Value", 0)})},
      {1, "mac-addresses", Call("CopyMem", 6, 0,
                                {{"Destination", ArgKind::Place, (1ull << 32) | 6},
                                 {"Source", ArgKind::Bytes, 0, Bytes({0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C})},
                                 sim::ArgValue("Length", 6)})},
      {1, "setup-items", Call("SuppressSetupItem", 0x5E1, 0,
                              {sim::ArgText("Name", "Setup", 64), sim::ArgValue("Item", 0x5E1)})},
  };
}

// Scans each byte offset of the module's state and returns the first one whose member has this
// name, which is where that member starts. An unknown name records a failure and returns 0, so the
// test goes on.
size_t StateOffset(const char *Member) {
  for (size_t At = 0; At < sim::engine::DriverStateSize(); At++) {
    if (sim::engine::DriverStateMember(At).Name == Member) return At;
  }
  ADD_FAILURE() << "no member " << Member;
  return 0;
}

// The host is read with 8-byte pointers and the image with 4. An empty string means the traces
// agree; any other text names the first difference.
std::string Compare(const std::vector<TracedEntry> &Host, const std::vector<TracedEntry> &Image) {
  return sim::engine::FirstDifference({"host", &Host, 8}, {"image", &Image, 4});
}

// Besides the base, the two boots differ in pool size, 24 against 12, and that must count as the
// same three pointers.
TEST(TraceCompare, BootsThatDifferOnlyWhereMemoryLiesAgree) {
  EXPECT_EQ(Compare(Boot(0), Boot(0x7F0000000000)), "");
}

// A change to the image's trace, what it changes, and a part of the message.
struct Change {
  // Names the change in the failure output.
  const char *Name;
  // Edits a freshly built image trace in place.
  std::function<void(std::vector<TracedEntry> &)> Apply;
  // A piece that the comparison's message must contain.
  const char *Message;
};

// Copies the entry's argument list into a new list held by this entry alone before handing out a
// writable argument, so the edit reaches no other entry that shared the list (the extra entry in
// Changes is a copy of the last one). Entry must be a service call with arguments.
ServiceArg &ArgOf(std::vector<TracedEntry> &T, size_t Entry, size_t Arg) {
  auto Args = std::make_shared<ServiceArgs>(*T[Entry].Entry.Args);
  T[Entry].Entry.Args = Args;
  return (*Args)[Arg];
}

// Messages number entries and arguments from 1: swapping indices 3 and 4 is reported at entry 4,
// and argument index 2 of entry 7 is reported as argument 3. A context changed at entry 7 is
// reported only at entry 8. There the host's Interface is the pointer it passed as a context
// before, and the image's is not.
std::vector<Change> Changes() {
  return {
      {"a value read", [](auto &T) { T[0].Entry.Value = 0x5B; }, "IoRead8(0x71)"},
      {"a width", [](auto &T) { T[3].Entry.Width = 2; }, "MmioRead16"},
      {"an address", [](auto &T) { T[3].Entry.Address += 4; }, "0xFD6A0604"},
      {"a read for a write", [](auto &T) { T[3].Entry.Kind = Op::MmioWrite; }, "MmioWrite32"},
      {"a status", [](auto &T) { T[8].Entry.Value = 0x8000000000000002ull; }, "InstallProtocolInterface"},
      {"the order of two accesses", [](auto &T) { std::swap(T[3], T[4]); }, "entry 4"},
      {"the hook", [](auto &T) { T[3].Hook = "identity"; }, "identity"},
      {"the boot", [](auto &T) { T[12].Boot = 2; }, "boot 2"},
      {"a shorter trace", [](auto &T) { T.pop_back(); }, "(the trace ends here)"},
      {"an extra entry", [](auto &T) { T.push_back(T.back()); }, "(the trace ends here)"},
      {"a pre-memory pool size that is no whole number of pointers",
       [](auto &T) {
         // Both the call's main argument and its Size argument become 3, which is no whole number
         // of the image's 4-byte pointers.
         T[1].Entry.Address = 3;
         ArgOf(T, 1, 0).Value = 3;
       },
       "AllocatePool"},
      {"one notification function where there were two",
       [](auto &T) { ArgOf(T, 7, 2).Value = ArgOf(T, 6, 2).Value; }, "argument 3 of CreateEvent"},
      {"a context that is not the interface installed later",
       [](auto &T) { ArgOf(T, 7, 3).Value = 0x7F0000009000; }, "argument 4 of InstallProtocolInterface"},
      {"a member of the module's state",
       [](auto &T) {
         // Byte 3 of TscFrequency changes, so the message must name the member that holds that
         // byte rather than an argument.
         ArgOf(T, 9, 0).Bytes[StateOffset("TscFrequency") + 3] = 1;
       },
       "the module's state differs in TscFrequency"},
      {"an argument missing", [](auto &T) { std::const_pointer_cast<ServiceArgs>(T[12].Entry.Args)->pop_back(); },
       "SuppressSetupItem has 2 arguments in host, 1 in image"},
      {"a repeat count", [](auto &T) { T[3].Entry.Repeat = 2; }, "the same read 2 times"},
      {"an interface GUID",
       [](auto &T) {
         // The entry gains a GUID that differs from the host's only in its last byte, reported as
         // entry 3.
         T[2].Entry.HasGuid = true;
         T[2].Entry.Guid.Data4[7] = 1;
       },
       "entry 3"},
  };
}

TEST(TraceCompare, EveryDifferenceInWhatTheFirmwareDidIsFound) {
  for (const Change &C : Changes()) {
    // Each change starts from a fresh image, so no change is hidden or caused by another.
    std::vector<TracedEntry> Image = Boot(0x7F0000000000);
    C.Apply(Image);
    std::string D = Compare(Boot(0), Image);
    EXPECT_NE(D.find(C.Message), std::string::npos) << C.Name << ":\n" << D;
  }
}

// Argument A of entry E changed to another value of its kind.
const ServiceArg &ChangeArgument(std::vector<TracedEntry> &T, size_t E, size_t A) {
  ServiceArg &Arg = ArgOf(T, E, A);
  // Byte and text arguments flip the low bit of their last byte; an empty one first gains a zero
  // byte, so it becomes the single byte 0x01. Code and identity pointers swap between null and a
  // pointer that no other argument holds. Every other kind has bit 4 flipped, so the image's
  // AllocatePool size 12 becomes 28.
  switch (Arg.Kind) {
    case ArgKind::Bytes:
    case ArgKind::Text:
      if (Arg.Bytes.empty()) Arg.Bytes.push_back(0);
      Arg.Bytes.back() ^= 0x01;
      break;
    case ArgKind::Code:
    case ArgKind::Identity:
      // A pointer that appeared nowhere before, or null for one that is set.
      Arg.Value = Arg.Value == 0 ? 0x7F00000FF000 : 0;
      break;
    default:
      Arg.Value ^= 0x10;
  }
  return Arg;
}

// Each argument of each service call in the boot, changed on its own, is
// found and named.
TEST(TraceCompare, EachArgumentOfEachServiceCallIsCompared) {
  const std::vector<TracedEntry> Host = Boot(0);
  size_t Checked = 0;
  for (size_t E = 0; E < Host.size(); E++) {
    // Hardware entries have no arguments. A change in the module's state is named by its member,
    // as in Changes, not by an argument number.
    if (Host[E].Entry.Args == nullptr || std::string(Host[E].Entry.Name) == sim::engine::DRIVER_STATE_ENTRY) continue;
    for (size_t A = 0; A < Host[E].Entry.Args->size(); A++) {
      std::vector<TracedEntry> Image = Boot(0x7F0000000000);
      const ServiceArg &Arg = ChangeArgument(Image, E, A);
      std::string D = Compare(Host, Image);
      // Arguments are numbered from 1, and the changed argument must also appear described as
      // Name=value.
      std::string Expected = "argument " + std::to_string(A + 1) + " of " + Host[E].Entry.Name + " differs";
      EXPECT_NE(D.find(Expected), std::string::npos) << Host[E].Entry.Name << " " << Arg.Name << ":\n" << D;
      EXPECT_NE(D.find(std::string(Arg.Name) + "="), std::string::npos) << D;
      Checked++;
    }
  }
  // The boot holds 40 arguments outside the module's state, so a count above 30 shows the loop did
  // not skip most of them.
  EXPECT_GT(Checked, 30u);
}

uint64_t Digest(const std::vector<TracedEntry> &T, unsigned PeiPointerSize) {
  // Reduces the trace to one number, with the PEI pointer size playing the same part as in the
  // comparison.
  return sim::engine::NormalisedTraceDigest({"boot", &T, PeiPointerSize});
}

// The digest a fuzz target notes a boot's outcome by (its check that an
// input's outcome does not depend on the inputs run before it) tells apart
// every change the comparison finds, each argument of each call included,
// and not where memory lies.
TEST(TraceCompare, TheDigestOfATraceTellsApartWhatTheComparisonDoes) {
  const std::vector<TracedEntry> Host = Boot(0);
  const uint64_t Same = Digest(Host, 8);
  // The image's digest with 4-byte pointers must equal the host's with 8, despite the other base
  // and pool size.
  EXPECT_EQ(Digest(Boot(0x7F0000000000), 4), Same);
  for (const Change &C : Changes()) {
    std::vector<TracedEntry> Image = Boot(0x7F0000000000);
    C.Apply(Image);
    EXPECT_NE(Digest(Image, 4), Same) << C.Name;
  }
  for (size_t E = 0; E < Host.size(); E++) {
    // Unlike the comparison test, this loop also changes the module's state bytes, so the digest
    // must tell those apart too.
    for (size_t A = 0; Host[E].Entry.Args != nullptr && A < Host[E].Entry.Args->size(); A++) {
      std::vector<TracedEntry> Image = Boot(0x7F0000000000);
      const ServiceArg &Arg = ChangeArgument(Image, E, A);
      EXPECT_NE(Digest(Image, 4), Same) << Host[E].Entry.Name << " " << Arg.Name;
    }
  }
}

TEST(TraceCompare, AnArgumentIsDescribedByWhatItHolds) {
  // Text is quoted, and a quote or non-printable character is written as \x and two hex digits. A
  // Place value is split into pool number and offset, and a Place value of 0 is not pool memory.
  // Bytes are shown as upper-case hex in brackets.
  EXPECT_EQ(sim::Describe(sim::ArgText("Name", "Se\"t\x01", 64)), "Name=\"Se\\x22t\\x01\"");
  EXPECT_EQ(sim::Describe(ServiceArg{"Buffer", ArgKind::Place, (2ull << 32) | 0x10}), "Buffer=pool#2+0x10");
  EXPECT_EQ(sim::Describe(ServiceArg{"Buffer", ArgKind::Place, 0}), "Buffer=(not pool memory)");
  EXPECT_EQ(sim::Describe(sim::ArgBytes("Guid", "\x01\xAB", 2)), "Guid=[01 AB]");
  EXPECT_EQ(sim::Describe(sim::ArgGuid("Guid", nullptr)), "Guid=null");
}

}  // namespace
