#include "records/BootRecords.h"

#include <cstring>
#include <map>

#include "Board/BoardIoMap.h"
#include "Chipset.h"
#include "Board/ConfigTokens.h"
#include "Board/DeviceLocation.h"
#include "Board/PlatformConfigBlock.h"
#include "Board/StrapPads.h"
#include "records/TraceNames.h"

namespace korvane {

namespace {

constexpr uint64_t PRIVATE_BASE = CHIPSET_PRIVATE_BASE;
constexpr uint64_t PRIVATE_SIZE = CHIPSET_PRIVATE_SIZE;

bool NameHas(const char *Name, const char *Part) { return Name != nullptr && std::strstr(Name, Part) != nullptr; }

bool Carries(const StrapPads &Straps, uint32_t Pad) { return Pad >= Straps.FirstPad && Pad < Straps.FirstPad + Straps.Bits; }
bool IsStrapPad(uint32_t Pad) { return Carries(REVISION_STRAPS, Pad) || Carries(STRAP_P, Pad) || Carries(STRAP_Q, Pad); }

// The sideband bridge's status register, bus 0 device 31 function 1.
constexpr uint64_t SIDEBAND_STATUS = PciConfigOffset(0, SIDEBAND_BRIDGE_DEVICE, SIDEBAND_BRIDGE_FUNCTION, SB_MESSAGE_STATUS);

}  // namespace

uint32_t PadAtDw0(uint64_t Address) {
  static const std::map<uint64_t, uint32_t> Pads = [] {
    std::map<uint64_t, uint32_t> Out;
    const auto &Groups = sim::Chipset::Groups();
    for (uint32_t G = 0; G < Groups.size(); G++) {
      for (uint32_t N = 0; N < Groups[G].PadCount; N++) {
        uint32_t Pad = GpioPad(GPIO_SERIES_SERVER, G, N);
        Out[sim::Chipset::Dw0Address(Pad)] = Pad;
      }
    }
    return Out;
  }();
  auto It = Pads.find(Address);
  return It == Pads.end() ? 0 : It->second;
}

const HookRun *FindHook(const BootResult &B, const char *Name) {
  for (const HookRun &H : B.Hooks) {
    if (H.Name == Name) return &H;
  }
  return nullptr;
}

bool Counter::Traced(const char *Hook) const {
  if (TraceHooks == nullptr || TraceHooks->empty()) return true;
  for (const std::string &H : *TraceHooks) {
    if (H == Hook) return true;
  }
  return false;
}

void Counter::Observe(const sim::TraceEntry &E) {
  if (TraceOut != nullptr) *TraceOut << "  " << TraceLine(M_, E) << "\n";
  if (Into == nullptr) return;
  Transactions &T = *Into;
  switch (E.Kind) {
    case sim::Op::MmioRead:
    case sim::Op::MmioWrite: {
      bool Ecam = E.Address >= M_.EcamBase && E.Address - M_.EcamBase < sim::Machine::ECAM_SIZE;
      bool Private = E.Address >= PRIVATE_BASE && E.Address - PRIVATE_BASE < PRIVATE_SIZE;
      if (Ecam) {
        T.Config += E.Repeat;
      } else if (Private) {
        T.Private += E.Repeat;
      } else {
        T.Device += E.Repeat;
      }
      if (Private && E.Kind == sim::Op::MmioWrite) {
        if (WatchPads) PrivateWrites.push_back({E.Address, uint32_t(E.Value)});
        if (uint32_t Pad = PadAtDw0(E.Address)) LastPadConfigured = Pad;
      }
      if (ByteReads != nullptr && E.Kind == sim::Op::MmioRead && E.Width == 1) ByteReads->push_back(uint8_t(E.Value));
      if (Private && E.Kind == sim::Op::MmioRead) {
        uint32_t Pad = PadAtDw0(E.Address);
        if (IsStrapPad(Pad)) StrapLevels[Hook][Pad] = unsigned(PadDw0Fields::RxState::Get(uint32_t(E.Value)));
      }
      if (Ecam && E.Kind == sim::Op::MmioRead && E.Repeat > 1 && E.Address - M_.EcamBase == SIDEBAND_STATUS) {
        // A status that stayed busy through the whole wait.
        const auto &Groups = sim::Chipset::Groups();
        uint32_t Group = GpioPadFields::Group::Get(LastPadConfigured);
        uint8_t Port = Group < Groups.size() ? Groups[Group].PortId : 0;
        SidebandTimeouts.push_back({LastPadConfigured, Port, E.Repeat});
      }
      break;
    }
    case sim::Op::IoRead:
    case sim::Op::IoWrite:
      if (E.Address == DELAY_PORT) {
        if (E.Kind == sim::Op::IoWrite && E.Value == DELAY_PASS_SECOND) T.DelayPasses++;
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

void SkipHook(BootResult &Boot, const char *Name) { Boot.Hooks.push_back(HookRun{Name, false, false, 0, {}}); }

std::string InferBranch(const BootResult &Boot, const std::vector<uint8_t> &Block) {
  using namespace PlatformConfigBlock;
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == TOKEN_CARD_SETTING) return "B";
  }
  for (const TokenWrite &W : Boot.PeiTokens) {
    if (W.Token == TOKEN_DEVICE_LOC_114 && W.Value == LOC_BUS_TOKEN1_BYTE1_DEVICE3) return "A";
  }
  auto Word = [&](size_t O) { return unsigned(Block[O] | (Block[O + 1] << 8)); };
  bool Changed19 = false, Changed20 = false;
  for (const BlockChange &C : Boot.BlockChanges) {
    Changed19 = Changed19 || C.Offset == PortMapPort(19) || C.Offset == PortMapEnable(19);
    Changed20 = Changed20 || C.Offset == PortMapPort(20) || C.Offset == PortMapEnable(20);
  }
  if ((Changed19 || Changed20) && Word(PortMapPort(19)) == 3 && Word(PortMapPort(20)) == 4 &&
      Block[PortMapEnable(19)] == 1 && Block[PortMapEnable(20)] == 1) {
    return "D";
  }
  return "none";
}

namespace {
// Whether two spans of Size bytes (a multiple of 8) are equal, compared a
// word at a time in place of memcmp: a fuzz target's runtime intercepts
// every memcmp call to feed its operands to the fuzzer, which for a block
// compared span by span on each boot cost more than the comparison.
bool SameSpan(const uint8_t *A, const uint8_t *B, size_t Size) {
  uint64_t Differ = 0;
  for (size_t I = 0; I < Size; I += 8) {
    uint64_t X, Y;
    std::memcpy(&X, A + I, 8);
    std::memcpy(&Y, B + I, 8);
    Differ |= X ^ Y;
  }
  return Differ == 0;
}
}  // namespace

std::vector<BlockChange> DiffBlock(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::vector<BlockChange> Out;
  constexpr size_t WORDS_FROM = PlatformConfigBlock::PORT_MAP_PORT;
  constexpr size_t WORDS_TO = PlatformConfigBlock::PortMapPort(PlatformConfigBlock::PORT_MAP_ENTRIES);
  constexpr size_t SPAN = 64;
  for (size_t I = 0; I < Before.size(); I++) {
    // Most of the block stays as it was: an unchanged span is passed over
    // whole, stopping on the first byte of a port map word.
    while (I + SPAN <= Before.size() && I + SPAN <= After.size() &&
           SameSpan(&Before[I], &After[I], SPAN)) {
      I += SPAN;
      if (I > WORDS_FROM && I < WORDS_TO && (I - WORDS_FROM) % 2 != 0) I--;
    }
    if (I >= Before.size()) break;
    // The port map's 16-bit entries are compared as words, the rest as bytes.
    bool Word = I >= WORDS_FROM && I < WORDS_TO && I + 1 < Before.size();
    uint64_t Old = Word ? uint64_t(Before[I] | (Before[I + 1] << 8)) : Before[I];
    uint64_t New = Word ? uint64_t(After[I] | (After[I + 1] << 8)) : After[I];
    if (Old != New) Out.push_back({I, Word ? 2u : 1u, BlockFieldNameText(I), Old, New});
    if (Word) I++;
  }
  return Out;
}

void StrapsAsRead(BootResult &Boot, const std::map<std::string, std::map<uint32_t, unsigned>> &Levels) {
  // A group counts as read when the hook read any of its pads; a pad it did
  // not read (a failed read) counts as level 0, as the firmware takes it.
  auto Code = [](const std::map<uint32_t, unsigned> &Read, const StrapPads &Straps, bool &WasRead) {
    unsigned Value = 0;
    WasRead = false;
    for (uint32_t N = 0; N < Straps.Bits; N++) {
      auto It = Read.find(Straps.FirstPad + N);
      if (It == Read.end()) continue;
      WasRead = true;
      Value |= It->second << N;
    }
    return Value;
  };
  auto Of = [&](const char *Hook) -> const std::map<uint32_t, unsigned> * {
    auto It = Levels.find(Hook);
    return It == Levels.end() ? nullptr : &It->second;
  };
  bool Read;
  // Pre-memory: the configuration hook's reads, else the identity hook's.
  for (const char *Hook : {"identity", "configure"}) {
    const std::map<uint32_t, unsigned> *L = Of(Hook);
    if (L == nullptr) continue;
    unsigned V = Code(*L, REVISION_STRAPS, Read);
    if (Read) Boot.StrapRevision = V, Boot.RevisionRead = true;
    V = Code(*L, STRAP_P, Read);
    if (Read) Boot.StrapP = V, Boot.PRead = true;
    V = Code(*L, STRAP_Q, Read);
    if (Read) Boot.StrapQ = V, Boot.QRead = true;
  }
  // Driver phase: the entry's read, which the link check acts on, else the
  // address hook's.
  for (const char *Hook : {HOOK_MAC_ADDRESSES, HOOK_DXE_ENTRY}) {
    const std::map<uint32_t, unsigned> *L = Of(Hook);
    if (L == nullptr) continue;
    unsigned V = Code(*L, REVISION_STRAPS, Read);
    if (Read) Boot.DriverRevision = V, Boot.DriverRevisionRead = true;
  }
}

}  // namespace korvane
