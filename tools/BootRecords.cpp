/*
 * Turns the events of a simulated boot into report records. Counter::Observe sorts each trace
 * entry into per-kind transaction counts in the Transactions object that Into points to, and it
 * counts nothing while Into is null. When its watch flags are set, it also collects private-window
 * write addresses, one-byte MMIO read sources and rdtsc values. DiffBlock compares two
 * configuration block snapshots, InferBranch picks a card branch letter from token writes and
 * block contents, and ClassifyMacs uses the read sources that Observe collected to label each of
 * four port addresses.
 */
#include "BootRecords.h"

#include <cstring>

namespace korvane {

namespace {

// The private window covers 0xFD000000 to 0xFDFFFFFF. Any MMIO address outside it and outside ECAM
// counts as device memory.
constexpr uint64_t PRIVATE_BASE = 0xFD000000ull;
constexpr uint64_t PRIVATE_SIZE = 0x01000000ull;
constexpr uint16_t DELAY_PORT = 0xEB;
// The port map holds 42 two-byte entries, from 0x048 up to 0x09C (0x048 + 84), not inclusive.
constexpr size_t PORT_MAP_PORT = 0x048, PORT_MAP_PORT_END = 0x048 + 2 * 42;

bool NameHas(const char *Name, const char *Part) { return Name != nullptr && std::strstr(Name, Part) != nullptr; }

}  // namespace

// Returns the first hook whose name matches exactly, or null when Hooks has none by that name.
const HookRun *FindHook(const BootResult &B, const char *Name) {
  for (const HookRun &H : B.Hooks) {
    if (H.Name == Name) return &H;
  }
  return nullptr;
}

// An MMIO entry adds its Repeat count, so one entry for a repeated access counts every repetition.
// IO, CPU and service entries add one each.
void Counter::Observe(const sim::TraceEntry &E) {
  if (Into == nullptr) return;
  Transactions &T = *Into;
  switch (E.Kind) {
    case sim::Op::MmioRead:
    case sim::Op::MmioWrite: {
      // Both tests subtract the base rather than adding the size, so a window near the top of the
      // address space cannot overflow. ECAM is tested first, so an address in both windows counts
      // as config.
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
        // Reg is the offset within a 4 KiB configuration function. A read of 0x140..0x147 there is
        // marked 's' and a device-memory read is marked 'd'. Private-window reads add no mark.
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
      // Only writes of 0xAA to port 0xEB count, as delay passes. Reads of that port and other
      // values written to it are not counted anywhere.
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
      if (E.Service == sim::ServiceKind::Smbus) {
        T.Smbus++;
      } else if (E.Service == sim::ServiceKind::Ipmi) {
        T.Ipmi++;
      } else {
        T.Services++;
      }
      break;
  }
}

// Records a hook that did not run. Lookups by name still find it, and the report tables skip it
// because Ran is false.
void SkipHook(BootResult &Boot, const char *Name) { Boot.Hooks.push_back(HookRun{Name, false, false, 0, {}}); }

// The order of the checks sets precedence: any write of token 127 gives "B", even when the "A"
// condition also holds.
std::string InferBranch(const BootResult &Boot, const std::vector<uint8_t> &Block) {
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == 127) return "B";
  }
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == 114 && W.Value == 0x110018) return "A";
  }
  // Word reads a little-endian 16-bit value, so Block must be at least 0x072 bytes long (0x048 + 2
  // * 20 + 2).
  auto Word = [&](size_t O) { return unsigned(Block[O] | (Block[O + 1] << 8)); };
  bool Changed19 = false, Changed20 = false;
  for (const BlockChange &C : Boot.BlockChanges) {
    // A field counts as changed if it was reported either as its port-map word or as its enable
    // byte.
    Changed19 = Changed19 || C.Offset == 0x048 + 2 * 19 || C.Offset == 19;
    Changed20 = Changed20 || C.Offset == 0x048 + 2 * 20 || C.Offset == 20;
  }
  // For example, port-map entries 19 and 20 holding 3 and 4, with enable bytes 19 and 20 both
  // equal to 1 and one of them changed during this boot, give "D".
  if ((Changed19 || Changed20) && Word(0x048 + 2 * 19) == 3 && Word(0x048 + 2 * 20) == 4 && Block[19] == 1 &&
      Block[20] == 1) {
    return "D";
  }
  return "none";
}

// Walks only Before's length, so After must be at least as long. Each reported change carries the
// offset, width, field name, old value and new value.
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
      // The Width set by BlockFieldName is not used here; the width comes from Word.
      Out.push_back({I, Word ? 2u : 1u, Name, Old, New});
    }
    // Skips the high byte of a word that was just compared, so offset 0x049 is not also reported
    // as a byte of PortMapPort[0].
    if (Word) I++;
  }
  return Out;
}

// Reads holds the 'd'/'s' marks from Counter. Each full run of six reads forms one group, and the
// first mark of a group decides its source.
void ClassifyMacs(BootResult &Boot, const uint8_t *First, const uint8_t *Second, const std::vector<char> &Reads) {
  std::vector<char> Groups;
  for (size_t I = 0; I + 6 <= Reads.size(); I += 6) Groups.push_back(Reads[I]);
  // No reads together with a success status means the addresses came from the text path.
  bool VpdPath = Reads.empty() && !EFI_ERROR(Boot.MacStatus);
  size_t Next = 0;
  for (unsigned P = 0; P < 4; P++) {
    MacPort Port{P, {}, "none"};
    // Port 0 is read from First + 4, and ports 1..3 from Second + 1, + 7 and + 13.
    const uint8_t *Src = P == 0 ? First + 4 : Second + 1 + 6 * (P - 1);
    std::memcpy(Port.Address.data(), Src, 6);
    bool Untouched = true, AllOnes = true;
    for (uint8_t B : Port.Address) {
      // An address made entirely of 0xEE bytes was never written.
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

}  // namespace korvane
