// The boot orchestration: builds the simulated board from a Board, boots the
// two modules through their entry points and the hook slots found by GUID,
// and keeps what they did (BootRecords.h collects it).
#include "boot/Simulation.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Board/BoardIoMap.h"
#include "Protocol/BoardHooks.h"
#include "boot/BoardRig.h"
#include "records/AddressSources.h"
#include "records/BootRecords.h"
#include "DriverState.h"
#include "ModuleRunner.h"

// The board modules' entry points and the driver-phase state accessors, as linked into this
// program; HostRunner below is their only caller here.
extern "C" EFI_STATUS EFIAPI KorvanePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
extern "C" EFI_STATUS EFIAPI KorvaneDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern "C" void KorvaneDxeResetState(void);
extern "C" const void *KorvaneDxeState(void);

namespace korvane {

namespace {

// The keys under which each phase's core finds the hook table, and the event group signalled at
// the end of the driver phase.
const EFI_GUID HooksPeiGuid = BOARD_HOOKS_PEI_GUID;
const EFI_GUID HooksDxeGuid = BOARD_HOOKS_DXE_GUID;
const EFI_GUID ReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;

// True when no hook was named, or when Hook is one of the named ones; e.g. Hooks {"identity"} runs
// identity and skips configure.
bool Wanted(const RunOptions &Options, const std::string &Hook) {
  return Options.Hooks.empty() || std::find(Options.Hooks.begin(), Options.Hooks.end(), Hook) != Options.Hooks.end();
}

// A phase runs when any of its hooks is wanted; with an empty Options.Hooks every phase runs,
// while an empty Hooks argument gives false.
bool PhaseWanted(const RunOptions &Options, const std::vector<std::string> &Hooks) {
  for (const std::string &H : Hooks) {
    if (Wanted(Options, H)) return true;
  }
  return false;
}

// The modules as linked into this program.
class HostRunner : public sim::ModuleRunner {
 public:
  const char *Name() const override { return "host"; }
  // Only keeps the machine and PEI core. RunPreMemory calls it before the entry in each boot,
  // because each boot builds a new BoardRig and the old pointers no longer apply.
  void StartBoot(sim::Machine &M, sim::PeiCore &Pei) override {
    M_ = &M;
    Pei_ = &Pei;
  }
  // The machine runs the entry with a null file handle and reports whether it stopped in the dead
  // loop, which RunPreMemory stores as PeiStopped.
  bool PeiEntry(EFI_STATUS *Status) override {
    return M_->StopsInDeadLoop([&] { *Status = KorvanePeiEntry(nullptr, Pei_->Services()); });
  }
  // Looked up again on each call, so a table the entry installed is seen; null when no table was
  // installed.
  const BOARD_HOOKS_PEI *HooksPei() const { return static_cast<const BOARD_HOOKS_PEI *>(Pei_->Find(HooksPeiGuid)); }
  // Reads the table as an array of pointers and tests the one at Slot (slot 3 is the fourth
  // pointer); the callers invoke a hook only after this returned true.
  bool HasPeiHook(unsigned Slot) override {
    const BOARD_HOOKS_PEI *H = HooksPei();
    return H != nullptr && reinterpret_cast<VOID *const *>(H)[Slot] != nullptr;
  }
  // Reached only after HasPeiHook(3); the first two arguments are passed as null.
  EFI_STATUS GetBoardIdentity(uint8_t *Record, uint8_t *Done) override {
    return HooksPei()->GetBoardIdentity(nullptr, nullptr, Record, Done);
  }
  // The hook writes the rig's configuration block in place through its data pointer.
  EFI_STATUS ConfigureBoard(std::vector<uint8_t> &Block) override {
    return HooksPei()->ConfigureBoard(Pei_->Services(), Block.data());
  }
  // Must come before DxeEntry and the DXE hooks, which use this core's handle, system table and
  // protocol lookup.
  void StartDxe(sim::DxeCore &Core) override { Dxe_ = &Core; }
  void ResetDxeState() override { KorvaneDxeResetState(); }
  EFI_STATUS DxeEntry() override { return KorvaneDxeEntry(Dxe_->ImageHandle(), Dxe_->SystemTable()); }
  const BOARD_HOOKS_DXE *HooksDxe() const { return static_cast<const BOARD_HOOKS_DXE *>(Dxe_->Find(HooksDxeGuid)); }
  bool HasDxeHook(unsigned Slot) override {
    const BOARD_HOOKS_DXE *H = HooksDxe();
    return H != nullptr && reinterpret_cast<VOID *const *>(H)[Slot] != nullptr;
  }
  EFI_STATUS GetMacAddresses(uint8_t *First, uint8_t *Second) override {
    return HooksDxe()->GetMacAddresses(First, Second);
  }
  // Copies DriverStateSize bytes, so the snapshot is not changed by later hooks.
  std::vector<uint8_t> DxeState() override {
    const auto *Raw = static_cast<const uint8_t *>(KorvaneDxeState());
    return std::vector<uint8_t>(Raw, Raw + sim::engine::DriverStateSize());
  }

 private:
  sim::Machine *M_ = nullptr;
  sim::PeiCore *Pei_ = nullptr;
  sim::DxeCore *Dxe_ = nullptr;
};

// The driver-phase module's state after a hook, kept with the hook's trace
// for the engines' comparison (pointer members reduced to set or not).
void RecordDriverState(const BootResult &Boot, const char *Hook, const RunOptions &Options,
                       sim::ModuleRunner &Modules) {
  // Without a record or a digest, the state is neither read nor masked.
  if (Options.Record == nullptr && Options.Digest == nullptr) return;
  std::vector<uint8_t> Raw = Modules.DxeState();
  // The masked state travels as one service entry, so it sits in the same stream as the hook's own
  // trace entries.
  sim::TraceEntry E{sim::Op::Service, 0, 0, 0, sim::engine::DRIVER_STATE_ENTRY};
  E.Args = std::make_shared<sim::ServiceArgs>(
      sim::ServiceArgs{{"State", sim::ArgKind::Bytes, 0, sim::engine::MaskDriverState(Raw.data())}});
  // Both sinks get the same entry, tagged with the boot number and the hook.
  if (Options.Digest != nullptr) Options.Digest->Add(Boot.Number, Hook, E);
  if (Options.Record != nullptr) Options.Record->push_back({Boot.Number, Hook, E});
}

// The pre-memory entry, then slots 3 and 7 of BoardHooksPei.
void RunPreMemory(BootResult &Boot, BoardRig &Rig, Counter &Count, const RunOptions &Options,
                  sim::ModuleRunner &Modules) {
  std::ostream *Trace = Options.Trace;
  sim::Machine &M = Rig.M;
  // Pad writes are watched only across the pre-memory hooks; both exits below turn this off again.
  Count.WatchPads = true;
  {
    HookScope Hook(Boot, Count, M, Trace, HOOK_PEI_ENTRY, Options.Record, Options.Digest);
    EFI_STATUS Status = EFI_SUCCESS;
    // StartBoot comes first so the host runner uses this boot's machine and PEI core.
    Modules.StartBoot(M, Rig.Pei);
    Boot.PeiStopped = Modules.PeiEntry(&Status);
    if (!Boot.PeiStopped) {
      Hook.Status(Status);
      // The platform's SMBus and BMC support arrive after the board module.
      Rig.InstallPeiPlatformServices();
    }
  }
  if (Boot.PeiStopped) {
    // The processor stays in the dead loop: nothing after it runs.
    Count.WatchPads = false;
    SkipHook(Boot, HOOK_IDENTITY);
    SkipHook(Boot, HOOK_CONFIGURE);
    return;
  }
  // Records whether the table exists at all; a table whose slot 3 is empty still counts as found.
  Boot.HooksPeiFound = Rig.Pei.Find(HooksPeiGuid) != nullptr;
  if (Modules.HasPeiHook(3) && Wanted(Options, HOOK_IDENTITY)) {
    HookScope Hook(Boot, Count, M, Trace, HOOK_IDENTITY, Options.Record, Options.Digest);
    // Cleared first, so a hook that never writes Done leaves 0.
    Boot.IdentityDone = 0;
    Hook.Status(Modules.GetBoardIdentity(Boot.Identity.data(), &Boot.IdentityDone));
  } else {
    SkipHook(Boot, HOOK_IDENTITY);
  }
  if (Modules.HasPeiHook(7) && Wanted(Options, HOOK_CONFIGURE)) {
    // Snapshots of the block and of the token log's length, so only slot 7's changes and token
    // writes reach the boot result.
    std::vector<uint8_t> Before = Rig.ConfigBlock;
    size_t TokenStart = M.Tokens.Writes.size();
    {
      HookScope Hook(Boot, Count, M, Trace, HOOK_CONFIGURE, Options.Record, Options.Digest);
      Hook.Status(Modules.ConfigureBoard(Rig.ConfigBlock));
    }
    Boot.BlockChanges = DiffBlock(Before, Rig.ConfigBlock);
    // Copies only the token writes made during slot 7; e.g. with 5 writes before and 8 after,
    // entries 5 to 7.
    for (size_t I = TokenStart; I < M.Tokens.Writes.size(); I++) {
      const auto &W = M.Tokens.Writes[I];
      Boot.PeiTokens.push_back({uint32_t(W.Token), W.Width, W.Value});
    }
    // The card branch is inferred from the block as the hook left it.
    Boot.CardBranch = InferBranch(Boot, Rig.ConfigBlock);
  } else {
    SkipHook(Boot, HOOK_CONFIGURE);
  }
  Count.WatchPads = false;
  Boot.SidebandTimeouts = Count.SidebandTimeouts;
  // Each private write is classed by address: at a pad's DW0 it sets that pad's Dw0 and adds the
  // pad to PadsProgrammed once; 4 bytes above a DW0 it sets that pad's Dw1; other addresses are
  // ignored. A later write to the same register replaces the earlier value.
  for (const auto &[Address, Value] : Count.PrivateWrites) {
    uint32_t Pad = PadAtDw0(Address);
    if (Pad != 0 && std::find(Boot.PadsProgrammed.begin(), Boot.PadsProgrammed.end(), Pad) == Boot.PadsProgrammed.end()) {
      Boot.PadsProgrammed.push_back(Pad);
    }
    if (Pad != 0) {
      Boot.PadsWritten[Pad].Dw0 = Value;
      Boot.PadsWritten[Pad].HasDw0 = true;
    } else if (uint32_t Dw1Of = PadAtDw0(Address - 4)) {
      Boot.PadsWritten[Dw1Of].Dw1 = Value;
      Boot.PadsWritten[Dw1Of].HasDw1 = true;
    }
  }
  Rig.CollectPeiRecords(Boot);
}

// Slot 4 of BoardHooksDxe with the two address buffers the platform passes.
void RunMacAddresses(BootResult &Boot, BoardRig &Rig, Counter &Count, const RunOptions &Options,
                     sim::ModuleRunner &Modules) {
  std::ostream *Trace = Options.Trace;
  if (!Modules.HasDxeHook(4)) {
    SkipHook(Boot, HOOK_MAC_ADDRESSES);
    return;
  }
  // Both buffers start as 0xEE so untouched bytes can be told from written ones; Second[0] still
  // 0xEE afterwards means no class byte was written.
  uint8_t First[10], Second[19];
  std::memset(First, 0xEE, sizeof First);
  std::memset(Second, 0xEE, sizeof Second);
  {
    HookScope Hook(Boot, Count, Rig.M, Trace, HOOK_MAC_ADDRESSES, Options.Record, Options.Digest);
    // Emptied so ClassifyAddressSources sees only the reads answered during this hook.
    Rig.NicJournal.clear();
    // Byte reads are counted into the boot only while the hook runs; the pointer is cleared before
    // the scope closes.
    Count.ByteReads = &Boot.MacByteReads;
    Boot.MacStatus = Modules.GetMacAddresses(First, Second);
    Rig.M.FlushFold();
    Count.ByteReads = nullptr;
    Hook.Status(Boot.MacStatus);
  }
  RecordDriverState(Boot, HOOK_MAC_ADDRESSES, Options, Modules);
  Boot.MacHookRan = true;
  Boot.NicClassWritten = Second[0] != 0xEE;
  Boot.NicClass = Second[0];
  ClassifyAddressSources(Boot, First, Second, Rig.NicJournal);
}

// The driver-phase entry, slot 4, the services the module waits for and the
// ready-to-boot signal; a reset the entry requests ends the boot there.
void RunDriverPhase(BootResult &Boot, BoardRig &Rig, Counter &Count, const RunOptions &Options,
                    sim::ModuleRunner &Modules) {
  std::ostream *Trace = Options.Trace;
  sim::Machine &M = Rig.M;
  // The DXE core is built only here, so Rig.Dxe is dereferenced only after this call.
  Rig.StartDxe();
  sim::DxeCore &Core = *Rig.Dxe;
  Modules.StartDxe(Core);
  // The module state is reset before the entry and again after each boot in RunBoard, so a boot
  // after a reset starts it fresh.
  Modules.ResetDxeState();
  Boot.DxeRan = true;
  {
    HookScope Hook(Boot, Count, M, Trace, HOOK_DXE_ENTRY, Options.Record, Options.Digest);
    // Calibration counts as run when the entry added TSC reads; e.g. 12 reads before and 14 after.
    size_t TscStart = Count.TscReads.size();
    Hook.Status(Modules.DxeEntry());
    Boot.TscCalibrationRan = Count.TscReads.size() > TscStart;
    // The frequency as the module calibrated and stored it.
    Boot.TscHz = sim::engine::DriverStateTscFrequency(Modules.DxeState().data());
  }
  RecordDriverState(Boot, HOOK_DXE_ENTRY, Options, Modules);
  // Read right after the entry: when set, every later driver hook is marked skipped.
  Boot.ResetRequested = Rig.Reset.ResetRequested();
  Boot.HooksDxeFound = Core.Find(HooksDxeGuid) != nullptr;
  if (Boot.ResetRequested) {
    // The machine resets at the request: nothing after the entry runs.
    for (const char *Name : {HOOK_MAC_ADDRESSES, HOOK_SETUP_ITEMS, HOOK_SLOT_PRUNING, HOOK_READY_TO_BOOT}) SkipHook(Boot, Name);
  } else {
    if (Wanted(Options, HOOK_MAC_ADDRESSES)) {
      RunMacAddresses(Boot, Rig, Count, Options, Modules);
    } else {
      SkipHook(Boot, HOOK_MAC_ADDRESSES);
    }
    // The service is installed inside its own hook scope, so what the module does in response is
    // counted under that hook.
    if (Wanted(Options, HOOK_SETUP_ITEMS)) {
      {
        HookScope Hook(Boot, Count, M, Trace, HOOK_SETUP_ITEMS, Options.Record, Options.Digest);
        Rig.InstallSetupItemControl();
      }
      RecordDriverState(Boot, HOOK_SETUP_ITEMS, Options, Modules);
    } else {
      SkipHook(Boot, HOOK_SETUP_ITEMS);
    }
    if (Wanted(Options, HOOK_SLOT_PRUNING)) {
      {
        HookScope Hook(Boot, Count, M, Trace, HOOK_SLOT_PRUNING, Options.Record, Options.Digest);
        Rig.InstallSmbiosAndTrigger();
      }
      RecordDriverState(Boot, HOOK_SLOT_PRUNING, Options, Modules);
    } else {
      SkipHook(Boot, HOOK_SLOT_PRUNING);
    }
    if (Wanted(Options, HOOK_READY_TO_BOOT)) {
      {
        HookScope Hook(Boot, Count, M, Trace, HOOK_READY_TO_BOOT, Options.Record, Options.Digest);
        Core.SignalGroup(ReadyToBootGroup);
        Boot.ReadyToBootSignalled = 1;
      }
      RecordDriverState(Boot, HOOK_READY_TO_BOOT, Options, Modules);
    } else {
      SkipHook(Boot, HOOK_READY_TO_BOOT);
    }
    // Read again, since a hook after the entry may also request a reset, which makes RunBoard boot
    // again.
    Boot.ResetRequested = Rig.Reset.ResetRequested();
  }
  Rig.CollectDxeRecords(Boot);
}

// Sums Tx over every hook run of this boot, then converts the sum into an estimated time.
void Total(BootResult &Boot) {
  for (const HookRun &H : Boot.Hooks) Boot.Total += H.Tx;
  Boot.EstimatedUs = EstimateMicroseconds(Boot.Total);
}

}  // namespace

RunResult RunBoard(const Board &B, const RunOptions &Options) {
  RunResult Run;
  Run.BoardName = B.Name;
  Run.BoardFile = B.File;
  Run.Description = B.Description;
  // Options.Boots overrides the board's count; 0 keeps B.Boots, e.g. Boots 0 with a board count of
  // 3 allows up to 3 boots.
  unsigned MaxBoots = Options.Boots != 0 ? Options.Boots : B.Boots;

  HostRunner Host;
  // The host runner lives in this frame and is used whenever no runner is given.
  sim::ModuleRunner &Modules = Options.Runner != nullptr ? *Options.Runner : Host;
  // CMOS starts from the board's power-on contents once per run; it and the clock carry over from
  // boot to boot.
  std::array<uint8_t, 256> Cmos = B.Cmos.PowerOn();
  uint64_t ClockPs = 0;

  // Boots are numbered from 1; the loop ends early unless a boot requested a reset.
  for (unsigned Number = 1; Number <= MaxBoots; Number++) {
    Run.Boots.emplace_back();
    BootResult &Boot = Run.Boots.back();
    Boot.Number = Number;
    // The read straps start equal to the board's declared values.
    Boot.StrapRevision = Boot.DeclaredRevision = B.Revision;
    Boot.StrapP = Boot.DeclaredP = B.StrapP;
    Boot.StrapQ = Boot.DeclaredQ = B.StrapQ;

    // The trace is written as it happens; it is kept for the engines'
    // comparison, and while a trace is written, so that service calls carry
    // their arguments (the IPMI request bytes the trace shows).
    BoardRig Rig(B, Options.Record != nullptr || Options.Digest != nullptr || Options.Trace != nullptr);
    sim::Machine &M = Rig.M;
    M.KeepTrace = Options.Record != nullptr || Options.Digest == nullptr;
    M.NowPs = ClockPs;
    Rig.Cmos.Bytes = Cmos;
    Boot.CmosE8Before = Cmos[CMOS_LINK_RETRY_COUNTER_A];
    Boot.CmosE9Before = Cmos[CMOS_LINK_RETRY_COUNTER_B];
    Counter Count(M);
    // Evidence is recorded only when asked for, and only for this boot.
    std::optional<EvidenceRecorder> Why;
    if (Options.Evidence) Why.emplace(M, Boot);
    Count.TraceHooks = &Options.TraceHooks;

    // DriverOnly, or a hook list naming no pre-memory hook, skips the whole phase and marks each
    // of its hooks skipped.
    if (!Options.DriverOnly && PhaseWanted(Options, PRE_MEMORY_HOOKS)) {
      RunPreMemory(Boot, Rig, Count, Options, Modules);
    } else {
      for (const std::string &Name : PRE_MEMORY_HOOKS) SkipHook(Boot, Name.c_str());
    }
    // In this branch the counters are read from Cmos as it entered the boot, not from the rig, and
    // the clock is not carried on.
    if (Options.PreMemoryOnly || Boot.PeiStopped || !PhaseWanted(Options, DRIVER_HOOKS)) {
      StrapsAsRead(Boot, Count.StrapLevels);
      Total(Boot);
      Boot.CmosE8 = Cmos[CMOS_LINK_RETRY_COUNTER_A];
      Boot.CmosE9 = Cmos[CMOS_LINK_RETRY_COUNTER_B];
      break;
    }

    RunDriverPhase(Boot, Rig, Count, Options, Modules);
    StrapsAsRead(Boot, Count.StrapLevels);
    Total(Boot);
    // CMOS and the clock pass to the next boot from this boot's rig.
    Cmos = Rig.Cmos.Bytes;
    Boot.CmosE8 = Cmos[CMOS_LINK_RETRY_COUNTER_A];
    Boot.CmosE9 = Cmos[CMOS_LINK_RETRY_COUNTER_B];
    ClockPs = M.NowPs;
    Modules.ResetDxeState();
    // Another boot follows only a reset request; e.g. two requests and then none gives three
    // boots, bounded by MaxBoots.
    if (!Boot.ResetRequested) break;
  }
  return Run;
}

}  // namespace korvane
