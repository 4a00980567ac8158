// Entry of the driver-phase module: start-up steps, board revision, hook
// interface, the three notifications, and the undo of a failing entry.
#include <cstring>
#include <string>

#include "DxeFixture.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "Protocol/SetupItemControl.h"
#include "Protocol/SlotPruneTrigger.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

// These are the GUIDs the module installs, registers for, or looks up in the configuration table.
const EFI_GUID HooksGuid = BOARD_HOOKS_DXE_GUID;
const EFI_GUID ReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
const EFI_GUID SetupItemGuid = SETUP_ITEM_CONTROL_GUID;
const EFI_GUID SlotPruneGuid = SLOT_PRUNE_TRIGGER_GUID;
const EFI_GUID DxeServicesGuid = EFI_DXE_SERVICES_TABLE_GUID;
const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
// These are two registers in configuration space at TEST_PCIE_BASE. The cases below expect REG_40
// to receive a 2-byte base and REG_44 to be the control byte, where 0x80 marks decoding as already
// enabled.
constexpr uint64_t REG_40 = TEST_PCIE_BASE + 0xFA040;
constexpr uint64_t REG_44 = TEST_PCIE_BASE + 0xFA044;

// These are predicates over trace entries. IsTimerRead matches I/O reads of port 0x508, which the
// calibration tests count as timer reads.
bool IsService(const TraceEntry &E, const char *Name) { return E.Kind == Op::Service && std::strcmp(E.Name, Name) == 0; }
bool IsCpu(const TraceEntry &E, const char *Name) { return E.Kind == Op::Cpu && std::strcmp(E.Name, Name) == 0; }
bool IsTimerRead(const TraceEntry &E) { return E.Kind == Op::IoRead && E.Address == 0x508; }

// The firmware services the module called, as "name arg" in order (the
// register access protocol, which the chipset identification also uses, left out).
std::vector<std::string> ModuleServiceCalls(const Machine &M) {
  std::vector<std::string> Out;
  for (const TraceEntry &E : M.Trace) {
    // Every service except RegisterAccess.GetAddress is kept. That call can come from chipset
    // identification as well as the module, so its count depends on more than the entry.
    if (E.Kind == Op::Service && std::strcmp(E.Name, "RegisterAccess.GetAddress") != 0) {
      char Buf[80];
      // snprintf into the 80-byte buffer truncates an overlong name instead of overrunning. The
      // argument is printed in hex, so token 117 appears as "75".
      std::snprintf(Buf, sizeof Buf, "%s %llX", E.Name, (unsigned long long)E.Address);
      Out.push_back(Buf);
    }
  }
  return Out;
}

// Returns the index of the first matching trace entry, or SIZE_MAX when none matches, which is
// larger than any real index.
size_t FirstIndex(const Machine &M, const std::function<bool(const TraceEntry &)> &Match) {
  for (size_t I = 0; I < M.Trace.size(); I++) {
    if (Match(M.Trace[I])) return I;
  }
  return SIZE_MAX;
}

class DxeEntryTest : public DxeTest {};

TEST_F(DxeEntryTest, RunsTheStartUpStepsThenTheEntryStepsInOrder) {
  SetBoardRevision(5);
  EXPECT_EQ(Boot(), EFI_SUCCESS);

  EXPECT_EQ(ModuleServiceCalls(M), (std::vector<std::string>{
                                       "LocateProtocol FD480A76",   // register access
                                       "LocateProtocol 11B34006",   // token service, on first use
                                       "Token.Get64 75",            // configuration base
                                       "Token.GetPtr 24",           // start-up block
                                       "Token.GetSize 24",
                                       "Token.Get32 68",            // link recovery: port location
                                       "InstallProtocolInterface 6B588D7C",
                                       "CreateEventEx 7CE88FB3",
                                       "CreateEvent 200",
                                       "RegisterProtocolNotify 41EADC00",
                                       "CreateEvent 200",
                                       "RegisterProtocolNotify DBC9FD21",
                                   }));
  // Hardware between the services: the ACPI I/O base after the base is
  // read, the calibration before the start-up block, the straps after it.
  std::vector<size_t> Milestones = {
      FirstIndex(M, [](const TraceEntry &E) { return IsService(E, "Token.Get64"); }),
      FirstIndex(M, [](const TraceEntry &E) { return E.Kind == Op::MmioRead && E.Address == REG_44; }),
      FirstIndex(M, [](const TraceEntry &E) { return IsCpu(E, "cli"); }),
      FirstIndex(M, IsTimerRead),
      FirstIndex(M, [](const TraceEntry &E) { return IsService(E, "Token.GetPtr"); }),
      FirstIndex(M, [](const TraceEntry &E) { return IsService(E, "RegisterAccess.GetAddress"); }),
      FirstIndex(M, [](const TraceEntry &E) { return E.Kind == Op::MmioRead && E.Address >= Chipset::PRIVATE_BASE; }),
      FirstIndex(M, [](const TraceEntry &E) { return IsService(E, "Token.Get32"); }),
  };
  // Each milestone must come strictly after the previous one. For example, the first cli must
  // precede the first timer read.
  for (size_t I = 1; I < Milestones.size(); I++) {
    EXPECT_LT(Milestones[I - 1], Milestones[I]) << "milestone " << I;
  }

  // After the entry, every global the module keeps matches the core that booted it.
  EXPECT_EQ(gDxe.ImageHandle, Core.ImageHandle());
  EXPECT_EQ(gDxe.SystemTable, Core.SystemTable());
  EXPECT_EQ(gDxe.BootServices, Core.BootServices());
  EXPECT_EQ(gDxe.RuntimeServices, Core.RuntimeServices());
  EXPECT_EQ(gDxe.DxeServices, Core.DxeServicesTable());
  EXPECT_EQ(gDxe.HobList, Core.HobList());
  EXPECT_EQ(gDxe.RegisterAccess, Core.RegisterAccess());
  EXPECT_EQ(gDxe.PcieBase, TEST_PCIE_BASE);
  EXPECT_EQ(gDxe.BoardRevision, 5u);
  EXPECT_NE(gDxe.TscFrequency, 0u);
  EXPECT_EQ(Core.Find(HooksGuid), &BoardHooksDxe);
}

// With control 0x80 the entry only reads REG_44. With 0x15 it writes base 0x0500 to REG_40, reads
// the control again and writes 0x15 | 0x80 = 0x95.
TEST_F(DxeEntryTest, AcpiIoBaseUsesTheKeptConfigurationBase) {
  const struct {
    uint8_t Control;
    std::vector<Access> Expected;
  } Cases[] = {
      // Already enabled: left alone even though the base is not 0x0500.
      {0x80, {MmioR(1, REG_44, 0x80)}},
      {0x15, {MmioR(1, REG_44, 0x15), MmioW(2, REG_40, 0x0500), MmioR(1, REG_44, 0x15), MmioW(1, REG_44, 0x95)}},
  };
  for (const auto &C : Cases) {
    // Module globals and the core are reset before each case, so the second boot cannot reuse
    // state from the first.
    KorvaneDxeResetState();
    Core.Reset();
    // The base is preset to 0x0901 so that the 0x80 case shows an enabled decode left at a base
    // other than 0x0500.
    Pmc->Set(0x40, 2, 0x0901);
    Pmc->Set(0x44, 1, C.Control);
    // Only accesses made from this position onward, that is during this case's boot, are compared.
    size_t Start = M.Trace.size();
    Timer.SetCount(0);
    Boot();
    std::vector<Access> Acpi;
    for (const Access &A : M.HardwareAccesses(Start)) {
      if ((A.Kind == Op::MmioRead || A.Kind == Op::MmioWrite) && (A.Address == REG_40 || A.Address == REG_44)) {
        Acpi.push_back(A);
      }
    }
    EXPECT_EQ(Acpi, C.Expected) << "control 0x" << std::hex << int(C.Control);
  }
  // One read of the configuration base for the whole entry, in each of the
  // two boots (reads of other tokens are not this row's business).
  size_t BaseReads = 0;
  for (const TraceEntry &E : M.Trace) {
    // The boolean adds 0 or 1, counting only Get64 reads of TOKEN_PCIE_BASE.
    BaseReads += E.Kind == Op::Service && std::string(E.Name) == "Token.Get64" && E.Address == TOKEN_PCIE_BASE;
  }
  // There are two cases, each booting once, so one read per entry gives 2.
  EXPECT_EQ(BaseReads, 2u);
}

// ---- Calibration ------------------------------------------------------------

class CalibrationTest : public DxeTest {
 protected:
  // The calibration's own trace: from pushf to the end.
  void Calibrate() {
    // The fixture attaches the module first. The trace position is then recorded so that Trace
    // returns only what CalibrateTsc produced.
    Attach();
    Start_ = M.Trace.size();
    CalibrateTsc();
  }
  std::vector<TraceEntry> Trace() const { return {M.Trace.begin() + long(Start_), M.Trace.end()}; }
  size_t Start_ = 0;
};

TEST_F(CalibrationTest, MeasuresA358TickWindowAcrossTheTimerWrap) {
  // These start counts cover a count far from the 24-bit wrap, one 16 ticks before it, and
  // 0xFFFE9A. Since 0x1000000 - 0xFFFE9A = 0x166 = 358, the last count makes the window end
  // exactly at the wrap.
  for (uint32_t StartCount : {0x000100u, 0xFFFFF0u, 0xFFFE9Au}) {
    KorvaneDxeResetState();
    Timer.SetCount(StartCount);
    Calibrate();
    std::vector<TraceEntry> T = Trace();
    ASSERT_GE(T.size(), 6u);
    // pushf, cli, timer start, rdtsc, then timer reads with a pause between
    // them, rdtsc, sti.
    EXPECT_TRUE(IsCpu(T[0], "pushf"));
    EXPECT_TRUE(IsCpu(T[1], "cli"));
    EXPECT_TRUE(IsTimerRead(T[2]) && T[2].Width == 4);
    EXPECT_TRUE(IsCpu(T[3], "rdtsc"));
    EXPECT_TRUE(IsCpu(T[T.size() - 2], "rdtsc"));
    EXPECT_TRUE(IsCpu(T.back(), "sti"));
    uint32_t Start = uint32_t(T[2].Value);
    // Tick differences are masked to 24 bits so they stay correct across the wrap. For example,
    // (0x000005 - 0xFFFFF0) & 0xFFFFFF = 0x15.
    EXPECT_LT((Start - StartCount) & 0xFFFFFF, 8u);  // the read itself takes a microsecond
    std::vector<uint32_t> Readings;
    // After the first rdtsc the entries alternate: even offsets from index 4 must be timer reads
    // and odd offsets pauses, up to the closing rdtsc and sti.
    for (size_t I = 4; I < T.size() - 2; I++) {
      if ((I - 4) % 2 == 0) {
        ASSERT_TRUE(IsTimerRead(T[I])) << I;
        Readings.push_back(uint32_t(T[I].Value));
      } else {
        ASSERT_TRUE(IsCpu(T[I], "pause")) << I;
      }
    }
    ASSERT_GE(Readings.size(), 2u);
    // The window closes at the first reading at least 358 ticks on.
    EXPECT_GE((Readings.back() - Start) & 0xFFFFFF, 358u);
    EXPECT_LT((Readings[Readings.size() - 2] - Start) & 0xFFFFFF, 358u);
    // The frequency is the TSC delta across the window times 10000. On the 2.4 GHz machine, a
    // delta of about 240000 cycles gives 2.4e9.
    EXPECT_EQ(gDxe.TscFrequency, (T[T.size() - 2].Value - T[3].Value) * 10000);
    // About the machine's 2.4 GHz, within the window's granularity.
    EXPECT_NEAR(double(gDxe.TscFrequency), 2.4e9, 0.03e9);
  }
}

TEST_F(CalibrationTest, LeavesInterruptsDisabledWhenTheyWere) {
  // Flags 0x2 has the interrupt flag (0x200) clear. Calibration must restore that state and never
  // issue sti.
  M.Flags = 0x2;
  Calibrate();
  EXPECT_EQ(M.Flags & 0x200, 0u);
  for (const TraceEntry &E : Trace()) {
    EXPECT_FALSE(IsCpu(E, "sti"));
  }
  EXPECT_NE(gDxe.TscFrequency, 0u);
}

// With the timer stopped, the reading never advances. The loop must give up after exactly 65536
// reads with interrupts off throughout, leave the frequency at 0 and restore the interrupt flag
// that was set on entry.
TEST_F(CalibrationTest, GivesUpOnAStoppedTimerAfter65536Reads) {
  Timer.SetCount(0x123456);
  Timer.Stop();
  // Tracing is off so the 65536 reads are not stored. The observer still sees each entry and does
  // the counting.
  M.Tracing = false;
  size_t TimerReads = 0;
  bool InterruptsWereOff = true;
  M.Observers.push_back([&](const TraceEntry &E) {
    if (IsTimerRead(E)) {
      TimerReads++;
      InterruptsWereOff = InterruptsWereOff && (M.Flags & 0x200) == 0;
    }
  });
  // The frequency is cleared first, so a value left by an earlier calibration cannot hide the zero
  // expected here.
  gDxe.TscFrequency = 0;
  CalibrateTsc();
  M.Observers.clear();
  EXPECT_EQ(TimerReads, size_t(65536));
  EXPECT_TRUE(InterruptsWereOff);
  EXPECT_EQ(gDxe.TscFrequency, 0u);
  EXPECT_EQ(M.Flags & 0x200, 0x200u);  // restored
}

// ---- Start-up block and configuration table ---------------------------------

TEST_F(DxeEntryTest, StartupBlockCopiesAtMost128Bytes) {
  // The sizes are empty, partial, exactly 128 and larger than 128. For 200, only the first 128
  // bytes may be copied.
  for (size_t Size : {size_t(0), size_t(64), size_t(128), size_t(200)}) {
    KorvaneDxeResetState();
    Core.Reset();
    std::vector<uint8_t> Block(Size);
    // Each byte gets a distinct value, so a shifted or partial copy shows up at its own index.
    for (size_t I = 0; I < Size; I++) Block[I] = uint8_t(0x80 + I);
    M.Tokens.SetBlock(TOKEN_STARTUP_BLOCK, Block);
    // 0x5A marks bytes the entry must leave untouched when the block is shorter than the buffer.
    std::memset(gDxe.StartupBlock, 0x5A, sizeof gDxe.StartupBlock);
    Boot();
    for (size_t I = 0; I < sizeof gDxe.StartupBlock; I++) {
      uint8_t Expected = I < Size ? uint8_t(0x80 + I) : 0x5A;
      ASSERT_EQ(gDxe.StartupBlock[I], Expected) << "size " << Size << " byte " << I;
    }
  }
}

// Table is preset to a non-null value to show that EFI_NOT_FOUND also clears the output.
TEST_F(DxeEntryTest, LookupConfigTableFindsTheFirstMatchOnly) {
  int First = 0, Second = 0;
  Attach();

  Core.SetConfigTables({});
  VOID *Table = &First;
  EXPECT_EQ(LookupConfigTable(&HobListGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);

  // There are two HOB list entries, and the first, &First, must win even though &Second follows
  // it.
  Core.SetConfigTables({{DxeServicesGuid, &Second}, {HobListGuid, &First}, {HobListGuid, &Second}});
  EXPECT_EQ(LookupConfigTable(&HobListGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  EXPECT_EQ(LookupConfigTable(&HooksGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

// An empty configuration table is not an error: the entry succeeds and both pointers stay null.
TEST_F(DxeEntryTest, EmptyConfigurationTableLeavesBothTablesNull) {
  Core.SetConfigTables({});
  EXPECT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(gDxe.DxeServices, nullptr);
  EXPECT_EQ(gDxe.HobList, nullptr);
}

// ---- Board revision ---------------------------------------------------------

TEST_F(DxeEntryTest, BoardRevisionFromTheFourStraps) {
  Attach();
  // Each revision is spread over the four straps by SetBoardRevision and must be rebuilt exactly.
  // Strap n is bit n, so 6 gives straps 0, 1, 1, 0.
  for (uint32_t Revision : {0u, 1u, 2u, 6u, 8u, 12u, 15u}) {
    SetBoardRevision(Revision);
    ReadBoardRevision();
    EXPECT_EQ(gDxe.BoardRevision, Revision);
    for (uint32_t Strap = 0; Strap < 4; Strap++) {
      EXPECT_EQ(gDxe.StrapLevels[Strap], (Revision >> Strap) & 1) << Revision << " strap " << Strap;
    }
  }
}

TEST_F(DxeEntryTest, StrapThatCannotBeReadCountsAsLow) {
  Attach();
  SetBoardRevision(15);
  ReadBoardRevision();
  ASSERT_EQ(gDxe.BoardRevision, 15u);
  // Pad FirstPad + 1 is strap 1. An ownership value the host cannot read makes that strap read
  // low, so 15 becomes 15 - 2 = 13.
  Chip.SetPadOwnership(REVISION_STRAPS.FirstPad + 1, 2);  // not the host's: the read fails
  ReadBoardRevision();
  EXPECT_EQ(gDxe.BoardRevision, 13u);
  EXPECT_EQ(gDxe.StrapLevels[1], 0u);
}

// ---- Hook interface and notifications ------------------------------------------

TEST(BoardHooksDxeTable, SlotsAsPublished) {
  // The hook table is read as an array of pointers. Slots 3 and 7 to 10 are empty, slots 0 and 2
  // share one function, slots 1 and 6 share another, and slot 5 differs from slot 0.
  const void *const *Slots = reinterpret_cast<const void *const *>(&BoardHooksDxe);
  for (int Null : {3, 7, 8, 9, 10}) {
    EXPECT_EQ(Slots[Null], nullptr) << "slot " << Null;
  }
  EXPECT_EQ(Slots[0], Slots[2]);
  EXPECT_EQ(Slots[1], Slots[6]);
  EXPECT_NE(Slots[0], Slots[5]);
  EXPECT_EQ(BoardHooksDxe.QueryFalse(), FALSE);
  EXPECT_EQ(BoardHooksDxe.QueryZero(), 0u);
  EXPECT_EQ(BoardHooksDxe.QueryTrue(), TRUE);
  EXPECT_EQ(BoardHooksDxe.GetMacAddresses, GetOnboardMacAddresses);
}

TEST_F(DxeEntryTest, RegistersTheThreeNotifications) {
  int Early = 0;
  // This trigger is installed before the entry registers, so Prune must show no notification for
  // it.
  InstallProtocol(SlotPruneGuid, &Early);  // before the registration: not heard
  ASSERT_EQ(Boot(), EFI_SUCCESS);

  DxeCore::Event *Ready = Core.EventFor(OnReadyToBoot);
  DxeCore::Event *Setup = Core.EventFor(SuppressSetupItems);
  DxeCore::Event *Prune = Core.EventFor(PruneSlotRecords);
  ASSERT_TRUE(Ready && Setup && Prune);
  for (DxeCore::Event *E : {Ready, Setup, Prune}) {
    EXPECT_EQ(E->Type, uint32_t(EVT_NOTIFY_SIGNAL));
    EXPECT_EQ(E->NotifyTpl, EFI_TPL(TPL_CALLBACK));
    EXPECT_EQ(E->Context, nullptr);
  }
  EXPECT_TRUE(Ready->InGroup && GuidEqual(Ready->Group, ReadyToBootGuid));
  EXPECT_FALSE(Setup->InGroup || Prune->InGroup);
  // The setup-item registration comes first and the slot-prune registration second, each targeting
  // its own event.
  ASSERT_EQ(Core.Registrations.size(), 2u);
  EXPECT_TRUE(GuidEqual(Core.Registrations[0]->Guid, SetupItemGuid));
  EXPECT_EQ(Core.Registrations[0]->Target, Setup);
  EXPECT_TRUE(GuidEqual(Core.Registrations[1]->Guid, SlotPruneGuid));
  EXPECT_EQ(Core.Registrations[1]->Target, Prune);
  EXPECT_EQ(Prune->Notifications, 0u);

  // Slot pruning runs, at TPL_CALLBACK, for every later trigger.
  int Later[2];
  InstallProtocol(SlotPruneGuid, &Later[0]);
  InstallProtocol(SlotPruneGuid, &Later[1]);
  EXPECT_EQ(Prune->Notifications, 2u);
  EXPECT_FALSE(Prune->Closed);

  // Ready to boot: the notification closes its event and runs once.
  Core.SignalGroup(ReadyToBootGuid);
  Core.SignalGroup(ReadyToBootGuid);
  EXPECT_EQ(Ready->Notifications, 1u);
  EXPECT_TRUE(Ready->Closed);
  EXPECT_EQ(Ready->CloseCalls, 1u);
  // Every notification recorded during the test ran at TPL_CALLBACK.
  for (EFI_TPL Tpl : Core.NotifyTpls) EXPECT_EQ(Tpl, EFI_TPL(TPL_CALLBACK));
}

// ---- Entry failure ---------------------------------------------------------------

struct EntryFailure {
  const char *Name;
  // Knob is a pointer to the DxeCore fault member to set, and Fault is the value stored there.
  // EventsCreated is how many events the entry must have created, and then closed, before it
  // failed.
  ServiceFault DxeCore::*Knob;
  ServiceFault Fault;
  EFI_STATUS Returned;
  size_t EventsCreated;
};
// gtest prints the case by its name instead of a byte dump of the struct.
void PrintTo(const EntryFailure &C, std::ostream *Os) { *Os << C.Name; }


class DxeEntryFailure : public DxeTest, public ::testing::WithParamInterface<EntryFailure> {};

TEST_P(DxeEntryFailure, ReturnsTheStatusWithNothingLeftInstalled) {
  const EntryFailure &F = GetParam();
  // The fault is stored into the core member the case names, before the entry runs.
  Core.*(F.Knob) = F.Fault;
  EXPECT_EQ(Boot(), F.Returned);

  EXPECT_EQ(Core.Find(HooksGuid), nullptr);
  // The hook interface was installed and then uninstalled exactly once.
  EXPECT_EQ(M.ServiceCalls("UninstallProtocolInterface"), 1u);
  EXPECT_EQ(Core.Events.size(), F.EventsCreated);
  EXPECT_EQ(Core.OpenEvents(), 0u);
  // Every event the entry created is closed exactly once, and none remains open.
  for (const auto &E : Core.Events) EXPECT_EQ(E->CloseCalls, 1u);
  EXPECT_TRUE(Core.Registrations.empty());
  // Nothing the module left behind hears a later trigger or group signal.
  int Trigger = 0;
  InstallProtocol(SlotPruneGuid, &Trigger);
  InstallProtocol(SetupItemGuid, &Trigger);
  Core.SignalGroup(ReadyToBootGuid);
  // No notification ran at all after the triggers and the group signal.
  EXPECT_TRUE(Core.NotifyTpls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DxeEntryFailure,
    ::testing::Values(
        EntryFailure{"SlotPruneCreateEvent", &DxeCore::FailCreateEvent,
                     ServiceFault::AfterCalls(EFI_OUT_OF_RESOURCES, 1), EFI_OUT_OF_RESOURCES, 2},
        EntryFailure{"SlotPruneRegistration", &DxeCore::FailRegisterProtocolNotify,
                     ServiceFault::ForGuid(EFI_OUT_OF_RESOURCES, SlotPruneGuid), EFI_OUT_OF_RESOURCES, 3}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// These failures do not change the entry's result. A failed ready-to-boot event still leaves both
// registrations, a failed setup-item registration leaves 1, and a failed hook install still leaves
// 2.
TEST_F(DxeEntryTest, FailuresTheEntryDoesNotExamineLeaveItSucceeding) {
  const struct {
    const char *Name;
    ServiceFault DxeCore::*Knob;
    ServiceFault Fault;
    size_t Registrations;
  } Cases[] = {
      {"ready-to-boot event", &DxeCore::FailCreateEventEx, ServiceFault::Always(EFI_OUT_OF_RESOURCES), 2},
      {"setup item registration", &DxeCore::FailRegisterProtocolNotify,
       ServiceFault::ForGuid(EFI_OUT_OF_RESOURCES, SetupItemGuid), 1},
      {"hook installation", &DxeCore::FailInstallProtocolInterface, ServiceFault::Always(EFI_OUT_OF_RESOURCES), 2},
  };
  for (const auto &C : Cases) {
    KorvaneDxeResetState();
    Core.Reset();
    Core.*(C.Knob) = C.Fault;
    EXPECT_EQ(Boot(), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Core.Registrations.size(), C.Registrations) << C.Name;
  }
}

TEST_F(DxeEntryTest, SetupItemEventFailureSkipsOnlyItsRegistration) {
  // The first CreateEvent (setup items) fails, the second succeeds.
  size_t Creates = 0;
  // The observer clears the fault once the first CreateEvent has been traced. Only that call, the
  // setup-item one, sees the failure.
  M.Observers.push_back([&](const TraceEntry &E) {
    if (IsService(E, "CreateEvent") && ++Creates == 1) Core.FailCreateEvent = ServiceFault{};
  });
  Core.FailCreateEvent = ServiceFault::Always(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Boot(), EFI_SUCCESS);
  M.Observers.clear();
  ASSERT_EQ(Core.Registrations.size(), 1u);
  EXPECT_TRUE(GuidEqual(Core.Registrations[0]->Guid, SlotPruneGuid));
  EXPECT_EQ(Core.EventFor(SuppressSetupItems), nullptr);
  // The hooks stay installed, because a failed setup-item event does not undo the rest of the
  // entry.
  EXPECT_EQ(Core.Find(HooksGuid), &BoardHooksDxe);
}

// ---- Missing platform services ---------------------------------------------------

// Without a configuration base every configuration address would be an
// offset into low memory: the entry stops right after reading the base, with
// no hardware access at all and nothing installed.
TEST(DxeEntryWithoutConfigurationBase, ReturnsNotFoundBeforeAnyHardwareAccess) {
  const struct {
    const char *Name;
    bool TokenProtocol;
    std::vector<std::string> Calls;
  } Cases[] = {
      {"no token service", false, {"LocateProtocol FD480A76", "LocateProtocol 11B34006"}},
      {"token 117 holds 0", true, {"LocateProtocol FD480A76", "LocateProtocol 11B34006", "Token.Get64 75"}},
  };
  for (const auto &C : Cases) {
    KorvaneDxeResetState();
    Machine M;
    M.EcamBase = 0;
    auto Pmc = sim::AddPowerManagement(M);
    Pmc->Set(PMC_ACPI_CONTROL, 1, 0x15);  // a base to program, were the entry to go on
    PmTimer Timer(M);
    // The second argument chooses whether the core offers the token protocol, which the first case
    // leaves out.
    DxeCore Core(M, C.TokenProtocol);
    EXPECT_EQ(KorvaneDxeEntry(Core.ImageHandle(), Core.SystemTable()), EFI_NOT_FOUND) << C.Name;
    EXPECT_EQ(ModuleServiceCalls(M), C.Calls) << C.Name;
    EXPECT_TRUE(M.HardwareAccesses().empty()) << C.Name;
    EXPECT_EQ(Core.Find(HooksGuid), nullptr) << C.Name;
    EXPECT_TRUE(Core.Events.empty()) << C.Name;
    EXPECT_TRUE(Core.Registrations.empty()) << C.Name;
    // Calibration never ran, since the frequency is still 0.
    EXPECT_EQ(gDxe.TscFrequency, 0u) << C.Name;
  }
  // The module's globals are reset so later tests do not see this test's state.
  KorvaneDxeResetState();
}

TEST(DxeEntryWithoutRegisterAccess, AddressesComeFromTheConfigurationBase) {
  KorvaneDxeResetState();
  Machine Bare;
  Bare.Tokens.Set(TOKEN_PCIE_BASE, TEST_PCIE_BASE);
  Bare.EcamBase = TEST_PCIE_BASE;
  auto BarePmc = sim::AddPowerManagement(Bare);
  // Decoding is already enabled, so the entry's first hardware access must be the single control
  // read at REG_44. That address is derived from the configuration base, with no register access
  // protocol involved.
  BarePmc->Set(PMC_ACPI_CONTROL, 1, PMC_ACPI_DECODE_ENABLE);
  PmTimer BareTimer(Bare);
  DxeCore BareCore(Bare, /*WithTokenProtocol=*/true, /*WithRegisterAccess=*/false);
  EXPECT_EQ(KorvaneDxeEntry(BareCore.ImageHandle(), BareCore.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gDxe.RegisterAccess, nullptr);
  EXPECT_EQ(Bare.HardwareAccesses()[0], MmioR(1, REG_44, 0x80));
  EXPECT_EQ(BareCore.Find(HooksGuid), &BoardHooksDxe);
  KorvaneDxeResetState();
}

}  // namespace
