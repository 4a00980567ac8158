// The boot orchestration: builds the simulated board from a Board, boots the
// two modules through their entry points and the hook slots found by GUID,
// and collects what they did.
#include "Simulation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "BmcModel.h"
#include "BoardHooks.h"
#include "BoardRig.h"
#include "Cmos.h"
#include "DxeCore.h"
#include "Machine.h"
#include "NetworkController.h"
#include "PeiCore.h"
#include "PmTimer.h"
#include "ResetControl.h"
#include "SetupItemControlModel.h"
#include "SlotPruneTriggerModel.h"
#include "SmbiosEditModel.h"
#include "SmbusModel.h"

// RunBoard calls KorvaneDxeResetState before each DXE entry and again at the end of every boot
// that reached the driver phase, so each boot's DXE entry starts from a reset module state.
extern "C" EFI_STATUS EFIAPI KorvanePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
extern "C" EFI_STATUS EFIAPI KorvaneDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern "C" void KorvaneDxeResetState(void);

namespace korvane {

namespace {

// These GUIDs locate the hook tables that the modules publish in the PEI and DXE cores, and name
// the event group that RunBoard signals as the last hook.
const EFI_GUID HooksPeiGuid = BOARD_HOOKS_PEI_GUID;
const EFI_GUID HooksDxeGuid = BOARD_HOOKS_DXE_GUID;
const EFI_GUID ReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;

// The private window spans 0xFD000000 up to, but not including, 0xFE000000. MMIO inside it counts
// as Private, and writes there during the pre-memory phase are turned into pad numbers by
// BoardRig::PadAtDw0.
constexpr uint64_t PRIVATE_BASE = 0xFD000000ull;
constexpr uint64_t PRIVATE_SIZE = 0x01000000ull;
constexpr uint16_t DELAY_PORT = 0xEB;
// The port map covers offsets 0x048 to 0x09C, exclusive: 42 two-byte entries. DiffBlock compares
// them as words, and InferBranch reads entries 19 and 20, which sit at 0x06E and 0x070.
constexpr size_t PORT_MAP_PORT = 0x048, PORT_MAP_PORT_END = 0x048 + 2 * 42;

bool NameHas(const char *Name, const char *Part) { return Name != nullptr && std::strstr(Name, Part) != nullptr; }

// Counts every recorded entry into the transactions of the hook running now,
// and keeps what the report needs from the stream (TSC reads, the slot 4
// reads that tell where each address came from).
class Counter {
 public:
  // The observer captures this, so the machine must not deliver trace entries after this Counter
  // is destroyed.
  explicit Counter(sim::Machine &M) : M_(M) {
    M.Observers.push_back([this](const sim::TraceEntry &E) { Observe(E); });
  }

  // HookScope points this at the running hook's Tx, and clears it when the hook ends; while it is
  // null, every entry is ignored.
  Transactions *Into = nullptr;
  // These accumulate over the whole boot, so a hook reads them from the size it saw at its start,
  // as dxe-entry does with TscReads.
  std::vector<uint64_t> TscReads;
  bool WatchPads = false;
  std::vector<uint64_t> PrivateWrites;
  bool WatchMacReads = false;
  // Byte reads in order; ClassifyMacs takes one letter per run of six reads, using the first
  // read's kind.
  std::vector<char> MacReads;  // 'd' device memory byte, 's' serial-number byte

 private:
  void Observe(const sim::TraceEntry &E) {
    if (Into == nullptr) return;
    Transactions &T = *Into;
    switch (E.Kind) {
      case sim::Op::MmioRead:
      case sim::Op::MmioWrite: {
        // The >= test comes before the subtraction, so an address below the base cannot wrap into
        // the window. Repeat adds in the entries that the machine folded into this one.
        bool Ecam = E.Address >= M_.EcamBase && E.Address - M_.EcamBase < sim::Machine::ECAM_SIZE;
        bool Private = E.Address >= PRIVATE_BASE && E.Address - PRIVATE_BASE < PRIVATE_SIZE;
        if (Ecam) {
          T.Config += E.Repeat;
        } else if (Private) {
          T.Private += E.Repeat;
        } else {
          T.Device += E.Repeat;
        }
        if (WatchPads && Private && E.Kind == sim::Op::MmioWrite) PrivateWrites.push_back(E.Address);
        if (WatchMacReads && E.Kind == sim::Op::MmioRead && E.Width == 1) {
          // Reg is the offset within a function's 4 KiB configuration space and only means
          // something when Ecam is true. Byte reads at 0x140 to 0x147 are counted as serial-number
          // bytes, and other configuration reads are not recorded.
          uint64_t Reg = (E.Address - M_.EcamBase) & 0xFFF;
          if (!Ecam && !Private) {
            MacReads.push_back('d');
          } else if (Ecam && Reg >= 0x140 && Reg <= 0x147) {
            MacReads.push_back('s');
          }
        }
        break;
      }
      case sim::Op::IoRead:
      case sim::Op::IoWrite:
        // Accesses to the delay port never count as Io; only writes of 0xAA add to DelayPasses,
        // and reads of it are dropped.
        if (E.Address == DELAY_PORT) {
          if (E.Kind == sim::Op::IoWrite && E.Value == 0xAA) T.DelayPasses++;
        } else {
          T.Io++;
        }
        break;
      case sim::Op::Cpu:
        T.Cpu++;
        if (NameHas(E.Name, "rdtsc")) TscReads.push_back(E.Value);
        break;
      case sim::Op::Service:
        // The name is tested for Smbus first, so a name containing both Smbus and Ipmi counts as
        // Smbus.
        if (NameHas(E.Name, "Smbus")) {
          T.Smbus++;
        } else if (NameHas(E.Name, "Ipmi")) {
          T.Ipmi++;
        } else {
          T.Services++;
        }
        break;
    }
  }
  sim::Machine &M_;
};

// Runs one hook with its transactions counted and, when tracing, its part of
// the trace printed under a heading.
class HookScope {
 public:
  // The counter points into Boot.Hooks.back(), so nothing may push onto Boot.Hooks while a scope
  // is alive, since reallocation would leave Into dangling. Scopes in RunBoard are block-scoped
  // for this reason.
  HookScope(BootResult &Boot, Counter &C, sim::Machine &M, std::ostream *Trace, const char *Name)
      : Boot_(Boot), C_(C), M_(M), Trace_(Trace), Start_(M.Trace.size()) {
    Boot_.Hooks.push_back(HookRun{Name, true, false, 0, {}});
    C_.Into = &Boot_.Hooks.back().Tx;
    if (Trace_ != nullptr) *Trace_ << "== boot " << Boot.Number << ": " << Name << "\n";
  }
  // FlushFold runs before Into is cleared so that a pending folded entry is still counted for this
  // hook. The trace is cleared only when it is printed, which keeps Start_ small for the next
  // scope.
  ~HookScope() {
    M_.FlushFold();
    C_.Into = nullptr;
    if (Trace_ != nullptr) {
      for (size_t I = Start_; I < M_.Trace.size(); I++) *Trace_ << "  " << sim::Describe(M_.Trace[I]) << "\n";
      M_.Trace.clear();
    }
  }
  // The status goes to the last hook, which is the one this scope pushed.
  void Status(uint64_t S) {
    Boot_.Hooks.back().HasStatus = true;
    Boot_.Hooks.back().Status = S;
  }

 private:
  BootResult &Boot_;
  Counter &C_;
  sim::Machine &M_;
  std::ostream *Trace_;
  size_t Start_;
};

// A skipped hook is recorded as not run, with zero transactions, so the report keeps every hook
// name in order.
void SkipHook(BootResult &Boot, const char *Name) { Boot.Hooks.push_back(HookRun{Name, false, false, 0, {}}); }

// Precedence: any write of token 127 gives "B", even if token 114 was also written with 0x110018,
// which alone gives "A". "D" needs a configure change at port-map entry 19 or 20 or at byte 19 or
// 20, plus entries 19 and 20 ending as 3 and 4 and bytes 19 and 20 ending as 1.
std::string InferBranch(const BootResult &Boot, const std::vector<uint8_t> &Block) {
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == 127) return "B";
  }
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == 114 && W.Value == 0x110018) return "A";
  }
  // This is a little-endian 16-bit read at offset O.
  auto Word = [&](size_t O) { return unsigned(Block[O] | (Block[O + 1] << 8)); };
  bool Changed19 = false, Changed20 = false;
  for (const BlockChange &C : Boot.BlockChanges) {
    Changed19 = Changed19 || C.Offset == 0x048 + 2 * 19 || C.Offset == 19;
    Changed20 = Changed20 || C.Offset == 0x048 + 2 * 20 || C.Offset == 20;
  }
  if ((Changed19 || Changed20) && Word(0x048 + 2 * 19) == 3 && Word(0x048 + 2 * 20) == 4 && Block[19] == 1 &&
      Block[20] == 1) {
    return "D";
  }
  return "none";
}

// After is indexed by Before's offsets, so it must be at least as long. For example, if byte 0x4A
// goes from 0x03 to 0x04 while 0x4B stays 0, one change is recorded at 0x4A with width 2, old 3
// and new 4, and offset 0x4B is skipped.
std::vector<BlockChange> DiffBlock(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::vector<BlockChange> Out;
  for (size_t I = 0; I < Before.size(); I++) {
    // The port map's 16-bit entries are compared as words, the rest as bytes.
    bool Word = I >= PORT_MAP_PORT && I < PORT_MAP_PORT_END && I + 1 < Before.size();
    uint64_t Old = Word ? uint64_t(Before[I] | (Before[I + 1] << 8)) : Before[I];
    uint64_t New = Word ? uint64_t(After[I] | (After[I + 1] << 8)) : After[I];
    if (Old != New) {
      unsigned Width = 1;
      std::string Name = BlockFieldName(I, &Width);
      Out.push_back({I, Word ? 2u : 1u, Name, Old, New});
    }
    if (Word) I++;
  }
  return Out;
}

// First holds port 0 at bytes 4 to 9. Second holds a NIC class byte, then ports 1 to 3 at bytes 1,
// 7 and 13. Ports still all 0xEE were not written. With no byte reads and a successful status,
// every written port counts as VPD text. An all-0xFF port is "all-ones" only when fewer groups
// remain than ports, so it does not consume a group. For example, reads of six 'd' followed by six
// 's' give port 0 register and port 1 serial-number; written ports 2 and 3 then fall back to
// vpd-text.
void ClassifyMacs(BootResult &Boot, const uint8_t *First, const uint8_t *Second, const std::vector<char> &Reads) {
  std::vector<char> Groups;
  for (size_t I = 0; I + 6 <= Reads.size(); I += 6) Groups.push_back(Reads[I]);
  bool VpdPath = Reads.empty() && !EFI_ERROR(Boot.MacStatus);
  size_t Next = 0;
  for (unsigned P = 0; P < 4; P++) {
    MacPort Port{P, {}, "none"};
    const uint8_t *Src = P == 0 ? First + 4 : Second + 1 + 6 * (P - 1);
    std::memcpy(Port.Address.data(), Src, 6);
    bool Untouched = true, AllOnes = true;
    for (uint8_t B : Port.Address) {
      Untouched = Untouched && B == 0xEE;
      AllOnes = AllOnes && B == 0xFF;
    }
    if (Untouched) {
      Port.Source = "none";
    } else if (VpdPath) {
      Port.Source = "vpd-text";
    } else if (AllOnes && Groups.size() - Next < 4 - P) {
      Port.Source = "all-ones";
    } else if (Next < Groups.size()) {
      Port.Source = Groups[Next++] == 's' ? "serial-number" : "register";
    } else {
      Port.Source = "vpd-text";
    }
    Boot.Macs.push_back(Port);
  }
}

}  // namespace

// Sums each count field by field; RunBoard uses it to total the hooks of a boot into Boot.Total.
Transactions &Transactions::operator+=(const Transactions &O) {
  Config += O.Config;
  Private += O.Private;
  Device += O.Device;
  Io += O.Io;
  DelayPasses += O.DelayPasses;
  Smbus += O.Smbus;
  Ipmi += O.Ipmi;
  Services += O.Services;
  Cpu += O.Cpu;
  return *this;
}

bool Transactions::operator==(const Transactions &O) const {
  return Config == O.Config && Private == O.Private && Device == O.Device && Io == O.Io &&
         DelayPasses == O.DelayPasses && Smbus == O.Smbus && Ipmi == O.Ipmi && Services == O.Services &&
         Cpu == O.Cpu;
}

// Each count is multiplied by its per-transaction cost, and the products are summed.
double EstimateMicroseconds(const Transactions &T, const TransactionCosts &C) {
  return double(T.Config) * C.Config + double(T.Private) * C.Private + double(T.Device) * C.Device +
         double(T.Io) * C.Io + double(T.DelayPasses) * C.DelayPass + double(T.Smbus) * C.Smbus +
         double(T.Ipmi) * C.Ipmi + double(T.Services) * C.Service + double(T.Cpu) * C.Cpu;
}

// Each boot builds a fresh BoardRig; only the CMOS bytes and the clock carry over between boots.
// The run ends after pre-memory-only mode, after a PEI dead loop, after a boot that requested no
// reset, or after MaxBoots boots. A zero Options.Boots means the board's own count.
RunResult RunBoard(const Board &B, const RunOptions &Options) {
  RunResult Run;
  Run.BoardName = B.Name;
  Run.BoardFile = B.File;
  Run.Description = B.Description;
  unsigned MaxBoots = Options.Boots != 0 ? Options.Boots : B.Boots;

  // Bytes the board does not list start at zero.
  std::array<uint8_t, 256> Cmos{};
  for (const auto &C : B.Cmos) Cmos[C.first] = C.second;
  uint64_t ClockPs = 0;

  for (unsigned Number = 1; Number <= MaxBoots; Number++) {
    Run.Boots.emplace_back();
    BootResult &Boot = Run.Boots.back();
    Boot.Number = Number;
    Boot.StrapRevision = B.Revision;
    Boot.StrapP = B.StrapP;
    Boot.StrapQ = B.StrapQ;

    BoardRig Rig(B, Options.Trace != nullptr);
    sim::Machine &M = Rig.M;
    M.NowPs = ClockPs;
    Rig.Cmos.Bytes = Cmos;
    Boot.CmosE8Before = Cmos[0xE8];
    Boot.CmosE9Before = Cmos[0xE9];
    Counter Count(M);

    // ---- Pre-memory phase ---------------------------------------------
    Count.WatchPads = true;
    {
      HookScope Hook(Boot, Count, M, Options.Trace, "pei-entry");
      EFI_STATUS Status = EFI_SUCCESS;
      // When the entry ends in a dead loop, no status is recorded and the run stops after the
      // pre-memory bookkeeping.
      Boot.PeiStopped = M.StopsInDeadLoop([&] { Status = KorvanePeiEntry(nullptr, Rig.Pei.Services()); });
      if (!Boot.PeiStopped) Hook.Status(Status);
      // The platform's SMBus and BMC support arrive after the board module.
      Rig.InstallPeiPlatformServices();
    }
    auto *HooksPei = static_cast<const BOARD_HOOKS_PEI *>(Rig.Pei.Find(HooksPeiGuid));
    Boot.HooksPeiFound = HooksPei != nullptr;
    if (HooksPei != nullptr && HooksPei->GetBoardIdentity != nullptr) {
      HookScope Hook(Boot, Count, M, Options.Trace, "identity");
      Boot.IdentityDone = 0;
      Hook.Status(HooksPei->GetBoardIdentity(nullptr, nullptr, Boot.Identity.data(), &Boot.IdentityDone));
    } else {
      SkipHook(Boot, "identity");
    }
    if (HooksPei != nullptr && HooksPei->ConfigureBoard != nullptr) {
      // The block snapshot and the token index bracket ConfigureBoard, so BlockChanges and
      // PeiTokens hold only this hook's effects, which InferBranch then uses.
      std::vector<uint8_t> Before = Rig.ConfigBlock;
      size_t TokenStart = M.Tokens.Writes.size();
      {
        HookScope Hook(Boot, Count, M, Options.Trace, "configure");
        Hook.Status(HooksPei->ConfigureBoard(Rig.Pei.Services(), Rig.ConfigBlock.data()));
      }
      Boot.BlockChanges = DiffBlock(Before, Rig.ConfigBlock);
      for (size_t I = TokenStart; I < M.Tokens.Writes.size(); I++) {
        const auto &W = M.Tokens.Writes[I];
        Boot.PeiTokens.push_back({uint32_t(W.Token), W.Width, W.Value});
      }
      Boot.CardBranch = InferBranch(Boot, Rig.ConfigBlock);
    } else {
      SkipHook(Boot, "configure");
    }
    Count.WatchPads = false;
    // Pads are kept in first-seen order without duplicates, and a zero from PadAtDw0 is dropped.
    for (uint64_t Address : Count.PrivateWrites) {
      uint32_t Pad = BoardRig::PadAtDw0(Address);
      if (Pad != 0 && std::find(Boot.PadsProgrammed.begin(), Boot.PadsProgrammed.end(), Pad) == Boot.PadsProgrammed.end()) {
        Boot.PadsProgrammed.push_back(Pad);
      }
    }
    Rig.CollectPeiRecords(Boot);

    // The totals are computed here because the break skips the driver phase and ends the run,
    // whatever the firmware requested.
    if (Options.PreMemoryOnly || Boot.PeiStopped) {
      for (const HookRun &H : Boot.Hooks) Boot.Total += H.Tx;
      Boot.EstimatedUs = EstimateMicroseconds(Boot.Total);
      Boot.CmosE8 = Cmos[0xE8];
      Boot.CmosE9 = Cmos[0xE9];
      break;
    }

    // ---- Driver phase ---------------------------------------------------
    Rig.StartDxe();
    sim::DxeCore &Core = *Rig.Dxe;
    KorvaneDxeResetState();
    Boot.DxeRan = true;
    {
      HookScope Hook(Boot, Count, M, Options.Trace, "dxe-entry");
      size_t TscStart = Count.TscReads.size();
      Hook.Status(KorvaneDxeEntry(Core.ImageHandle(), Core.SystemTable()));
      // The TSC rate comes from the first two reads made during the entry; with fewer than two
      // reads, TscHz is left as it was.
      if (Count.TscReads.size() >= TscStart + 2) {
        Boot.TscHz = (Count.TscReads[TscStart + 1] - Count.TscReads[TscStart]) * 10000;
      }
    }
    // A reset requested by the entry stops the boot there, so the four later hooks are recorded as
    // skipped.
    Boot.ResetRequested = Rig.Reset.ResetRequested();
    auto *HooksDxe = static_cast<const BOARD_HOOKS_DXE *>(Core.Find(HooksDxeGuid));
    Boot.HooksDxeFound = HooksDxe != nullptr;
    if (Boot.ResetRequested) {
      // The machine resets at the request: nothing after the entry runs.
      for (const char *Name : {"mac-addresses", "setup-items", "slot-pruning", "ready-to-boot"}) SkipHook(Boot, Name);
    } else {
      if (HooksDxe != nullptr && HooksDxe->GetMacAddresses != nullptr) {
        // Both buffers are prefilled with 0xEE so that unwritten bytes can be told apart;
        // Second[0] still at 0xEE means no NIC class was written.
        uint8_t First[10], Second[19];
        std::memset(First, 0xEE, sizeof First);
        std::memset(Second, 0xEE, sizeof Second);
        {
          HookScope Hook(Boot, Count, M, Options.Trace, "mac-addresses");
          // Only reads made during GetMacAddresses are recorded, so MacReads holds this hook's
          // reads alone.
          Count.WatchMacReads = true;
          Boot.MacStatus = HooksDxe->GetMacAddresses(First, Second);
          Count.WatchMacReads = false;
          Hook.Status(Boot.MacStatus);
        }
        Boot.MacHookRan = true;
        Boot.NicClassWritten = Second[0] != 0xEE;
        Boot.NicClass = Second[0];
        ClassifyMacs(Boot, First, Second, Count.MacReads);
      } else {
        SkipHook(Boot, "mac-addresses");
      }
      {
        // Installing each model inside a scope charges its transactions to that hook.
        HookScope Hook(Boot, Count, M, Options.Trace, "setup-items");
        Rig.InstallSetupItemControl();
      }
      {
        HookScope Hook(Boot, Count, M, Options.Trace, "slot-pruning");
        Rig.InstallSmbiosAndTrigger();
      }
      {
        HookScope Hook(Boot, Count, M, Options.Trace, "ready-to-boot");
        Core.SignalGroup(ReadyToBootGroup);
        Boot.ReadyToBootSignalled = 1;
      }
      // The reset state is read again after ready-to-boot, since the later hooks can also request
      // one.
      Boot.ResetRequested = Rig.Reset.ResetRequested();
    }
    Rig.CollectDxeRecords(Boot);

    for (const HookRun &H : Boot.Hooks) Boot.Total += H.Tx;
    Boot.EstimatedUs = EstimateMicroseconds(Boot.Total);
    // The rig's CMOS and clock are carried into the next boot.
    Cmos = Rig.Cmos.Bytes;
    Boot.CmosE8 = Cmos[0xE8];
    Boot.CmosE9 = Cmos[0xE9];
    ClockPs = M.NowPs;
    KorvaneDxeResetState();
    // Only a requested reset leads to another boot.
    if (!Boot.ResetRequested) break;
  }
  return Run;
}

}  // namespace korvane
