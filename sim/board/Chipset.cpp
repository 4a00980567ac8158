/*
 * Models the chipset parts the pre-memory code touches: an LPC function and the sideband bridge on
 * PCI, and the private register space mapped as MMIO. Private registers are kept in a vector
 * sorted by (port, offset) key, and an absent register reads 0. The bridge records each message
 * started by setting the busy bit and reports busy on status reads according to its test knobs.
 * When a write message completes with response 0, the bridge forwards it to
 * Chipset::SidebandWrite. Lock registers change only along that path, because MMIO writes to them
 * are dropped. The pad helpers find each pad's registers from its group's offsets.
 */
#include "Chipset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace sim {

namespace {
constexpr uint16_t INTEL_VENDOR_ID = 0x8086;
constexpr uint16_t SIDEBAND_BRIDGE_DEVICE_ID = 0xA1A0;
constexpr uint16_t PMC_DEVICE_ID = 0xA1A1;
constexpr uint16_t STATUS_BUSY = SidebandStatusFields::Busy::MASK;
constexpr uint32_t DW0_INPUT = PadDw0Fields::RxState::MASK;
}  // namespace

// ---- Sideband bridge -------------------------------------------------------

SidebandBridge::SidebandBridge(Chipset &Owner) : PciFunction(INTEL_VENDOR_ID, SIDEBAND_BRIDGE_DEVICE_ID), Owner_(Owner) {
  // Room for the messages of a boot that programs and locks its pads (a
  // few dozen), not grown message by message.
  Messages.reserve(64);
}

// While hidden, every read returns all ones of the width, so the vendor ID reads as absent.
uint32_t SidebandBridge::ConfigRead(uint16_t Offset, unsigned Width) {
  if (Hidden) {
    return uint32_t(WidthMask(Width));
  }
  // Only a 16-bit read of the status word is simulated; every other read returns the stored bytes.
  if (Offset != SB_MESSAGE_STATUS || Width != 2) {
    return Get(Offset, Width);
  }
  // The busy bit is never stored; each status read computes it afresh.
  uint16_t Stored = uint16_t(Get(SB_MESSAGE_STATUS, 2) & ~STATUS_BUSY);
  if (!InFlight_) {
    if (StuckBusy) {
      return Stored | STATUS_BUSY;
    }
    // Idle busy reads count down once per read, e.g. 2 makes the next two status reads busy and
    // the third idle.
    if (BusyReadsBeforeIdle > 0) {
      BusyReadsBeforeIdle--;
      return Stored | STATUS_BUSY;
    }
    return Stored;
  }
  if (NeverCompletes) {
    return Stored | STATUS_BUSY;
  }
  // The countdown is not reloaded per message; once it reaches 0 every later message completes on
  // its first status read.
  if (BusyReadsAfterStart > 0) {
    BusyReadsAfterStart--;
    return Stored | STATUS_BUSY;
  }
  // The message completes: its response status lands in bits 1-2.
  InFlight_ = false;
  // Messages is not empty here because InFlight_ is set only after a push_back; the message's
  // index picks its scripted response, e.g. ResponseScript {2} answers 2 to the first message and
  // ResponseStatus to the rest.
  size_t Index = Messages.size() - 1;
  uint8_t Response = Index < ResponseScript.size() ? ResponseScript[Index] : ResponseStatus;
  Stored = SidebandStatusFields::Response::Set(Stored, Response);
  Set(SB_MESSAGE_STATUS, 2, Stored);
  const SidebandMessage &Done = Messages.back();
  // Only a write that completes with response 0 reaches the chipset's registers, with the offset
  // cut to 16 bits.
  if (Response == 0 && Done.Opcode == SIDEBAND_OPCODE_WRITE) {
    Owner_.SidebandWrite(Done.Port, uint16_t(Done.Offset), Done.Data);
  }
  return Stored;
}

// True only for status reads whose answer cannot change: idle with StuckBusy, or in flight with
// NeverCompletes; the countdown cases change state on every read.
bool SidebandBridge::SteadyRead(uint16_t Offset, unsigned Width) const {
  if (Hidden || Offset != SB_MESSAGE_STATUS || Width != 2) {
    return false;
  }
  return InFlight_ ? NeverCompletes : StuckBusy;
}

void SidebandBridge::ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) {
  // The hide byte is recognised within any write that covers it, e.g. a 32-bit write starting 2
  // bytes below it takes bits 16-23. It is handled while hidden too, so the bridge can be
  // unhidden.
  if (Offset <= SB_HIDE_CONTROL && SB_HIDE_CONTROL < Offset + Width) {
    uint8_t Hide = uint8_t(Value >> (8 * (SB_HIDE_CONTROL - Offset)));
    HideWrites.push_back(Hide);
    Hidden = (Hide & 1) != 0;
  }
  if (Hidden) {
    return;
  }
  PciFunction::ConfigWrite(Offset, Width, Value);
  if (Offset == SB_MESSAGE_STATUS && Width == 2) {
    // Setting busy starts a message from the address, extended address, routing and data registers
    // as they stand now, so those must be written first.
    Set(SB_MESSAGE_STATUS, 2, Value & ~uint32_t(STATUS_BUSY));
    if ((Value & STATUS_BUSY) != 0) {
      uint32_t Address = Get(SB_MESSAGE_ADDRESS, 4);
      Messages.push_back({uint8_t(SidebandAddressFields::Port::Get(Address)),
                          (uint64_t(Get(SB_EXTENDED_ADDRESS, 4)) << 16) | SidebandAddressFields::Offset::Get(Address),
                          uint8_t(SidebandStatusFields::Opcode::Get(uint16_t(Value))), uint16_t(Get(SB_MESSAGE_ROUTING, 2)),
                          Get(SB_MESSAGE_DATA, 4)});
      InFlight_ = true;
    }
  }
}

// ---- Chipset ---------------------------------------------------------------

const std::vector<Chipset::Group> &Chipset::Groups() {
  static const std::vector<Group> Table(std::begin(GPIO_GROUPS), std::end(GPIO_GROUPS));
  return Table;
}

const Chipset::Group &Chipset::GroupOf(uint32_t Pad) {
  uint32_t Index = GpioPadFields::Group::Get(Pad);
  // An unknown group or a pad number past the group's count aborts, so a wrong pad stops the run
  // instead of reading zeros.
  if (Index >= Groups().size() || GpioPadFields::Pad::Get(Pad) >= Groups()[Index].PadCount) {
    std::fprintf(stderr, "korvane sim: no GPIO pad 0x%08X on this chipset\n", Pad);
    std::abort();
  }
  return Groups()[Index];
}

Chipset::Chipset(Machine &M, uint16_t LpcDeviceId, bool SidebandHidden)
    : M_(M),
      Lpc_(std::make_shared<PciFunction>(INTEL_VENDOR_ID, LpcDeviceId)),
      Sideband_(std::make_shared<SidebandBridge>(*this)) {
  Sideband_->Hidden = SidebandHidden;
  Registers_.reserve(128);
  M.AddPci(CHIPSET_BUS, CHIPSET_DEVICE, LPC_BRIDGE_FUNCTION, Lpc_);
  M.AddPci(CHIPSET_BUS, SIDEBAND_BRIDGE_DEVICE, SIDEBAND_BRIDGE_FUNCTION, Sideband_);
  // The destructor unmaps this range, so the Machine must not use it after the Chipset is gone.
  M.MapMmio(PRIVATE_BASE, PRIVATE_SIZE, this);
}

// NeverCompletes, BusyReadsBeforeIdle and ResponseScript are left as they were.
void Chipset::Apply(const ChipsetSettings &Settings) {
  SetLpcDeviceId(Settings.LpcDeviceId);
  Sideband_->Hidden = Settings.SidebandHidden;
  Sideband_->BusyReadsAfterStart = Settings.SidebandBusyReads;
  Sideband_->StuckBusy = Settings.SidebandStuckBusy;
  Sideband_->ResponseStatus = Settings.SidebandResponse;
}

// The registers of the pad groups the private space gives special treatment:
// the lock registers (set by sideband messages only) and every pad's DW0
// (whose input state comes from the pin). The same for every chipset, so
// built once.
const Chipset::RegisterSets &Chipset::Special() {
  static const RegisterSets Sets = [] {
    RegisterSets S;
    for (const Group &G : Groups()) {
      S.Locks.insert(Key(G.PortId, G.ConfigLockOffset));
      S.Locks.insert(Key(G.PortId, G.OutputLockOffset));
      for (uint16_t Pad = 0; Pad < G.PadCount; Pad++) {
        // Each pad has 8 bytes of configuration, DW0 at the start and DW1 at +4.
        S.Dw0.insert(Key(G.PortId, uint16_t(G.PadConfigOffset + 8 * Pad)));
      }
    }
    return S;
  }();
  return Sets;
}

Chipset::~Chipset() { M_.UnmapMmio(this); }

namespace {
template <typename Array>
auto FindKey(Array &Registers, uint32_t Key) {
  return std::lower_bound(Registers.begin(), Registers.end(), Key,
                          [](const std::pair<uint32_t, uint32_t> &R, uint32_t K) { return R.first < K; });
}
}  // namespace

uint32_t Chipset::Register(uint8_t Port, uint16_t Offset) const {
  auto It = FindKey(Registers_, Key(Port, Offset));
  return It == Registers_.end() || It->first != Key(Port, Offset) ? 0 : It->second;
}

void Chipset::SetRegister(uint8_t Port, uint16_t Offset, uint32_t Value) {
  auto It = FindKey(Registers_, Key(Port, Offset));
  if (It != Registers_.end() && It->first == Key(Port, Offset)) {
    It->second = Value;
  } else {
    Registers_.insert(It, {Key(Port, Offset), Value});
  }
}

uint64_t Chipset::Read(uint64_t Address, unsigned Width) {
  uint64_t Offset = Address - PRIVATE_BASE;
  // The access is served from the containing 32-bit register: a byte read at offset 2 returns bits
  // 16-23.
  uint64_t Aligned = Offset & ~3ull;
  uint32_t Value = Register(uint8_t(PrivateAddressFields::Port::Get(uint32_t(Aligned))),
                            uint16_t(PrivateAddressFields::Offset::Get(uint32_t(Aligned))));
  return (uint64_t(Value) >> (8 * (Offset - Aligned))) & WidthMask(Width);
}

void Chipset::Write(uint64_t Address, unsigned Width, uint64_t Value) {
  uint64_t Offset = Address - PRIVATE_BASE;
  uint64_t Aligned = Offset & ~3ull;
  uint8_t Port = uint8_t(PrivateAddressFields::Port::Get(uint32_t(Aligned)));
  uint16_t Reg = uint16_t(PrivateAddressFields::Offset::Get(uint32_t(Aligned)));
  const RegisterSets &Sets = Special();
  if (Sets.Locks.count(Key(Port, Reg)) != 0) {
    return;  // lock bits are set by sideband messages only
  }
  unsigned Shift = unsigned(8 * (Offset - Aligned));
  // Bits shifted past 32 are dropped, e.g. a 16-bit write at byte 2 gives mask 0xFFFF0000.
  uint32_t Mask = uint32_t(WidthMask(Width) << Shift);
  if (Sets.Dw0.count(Key(Port, Reg)) != 0) {
    Mask &= ~DW0_INPUT;  // the input state comes from the pin
  }
  uint32_t Old = Register(Port, Reg);
  SetRegister(Port, Reg, (Old & ~Mask) | (uint32_t(Value << Shift) & Mask));
}

uint64_t Chipset::Dw0Address(uint32_t Pad) {
  const Group &G = GroupOf(Pad);
  return RegisterAddress(G.PortId, uint16_t(G.PadConfigOffset + 8 * GpioPadFields::Pad::Get(Pad)));
}

uint32_t Chipset::Dw0(uint32_t Pad) const {
  const Group &G = GroupOf(Pad);
  return Register(G.PortId, uint16_t(G.PadConfigOffset + 8 * GpioPadFields::Pad::Get(Pad)));
}

uint32_t Chipset::Dw1(uint32_t Pad) const {
  const Group &G = GroupOf(Pad);
  return Register(G.PortId, uint16_t(G.PadConfigOffset + 8 * GpioPadFields::Pad::Get(Pad) + 4));
}

void Chipset::SetDw0(uint32_t Pad, uint32_t Value) {
  const Group &G = GroupOf(Pad);
  SetRegister(G.PortId, uint16_t(G.PadConfigOffset + 8 * GpioPadFields::Pad::Get(Pad)), Value);
}

void Chipset::SetDw1(uint32_t Pad, uint32_t Value) {
  const Group &G = GroupOf(Pad);
  SetRegister(G.PortId, uint16_t(G.PadConfigOffset + 8 * GpioPadFields::Pad::Get(Pad) + 4), Value);
}

// Goes through SetRegister, not Write, so it can change the input bit that MMIO writes preserve.
void Chipset::SetPadInput(uint32_t Pad, bool High) {
  SetDw0(Pad, (Dw0(Pad) & ~DW0_INPUT) | (High ? DW0_INPUT : 0));
}

void Chipset::SetPadOwnership(uint32_t Pad, uint32_t Code) {
  const Group &G = GroupOf(Pad);
  uint32_t Number = GpioPadFields::Pad::Get(Pad);
  // Four bits per pad and eight pads per register: pad 10 uses the register 4 bytes past the base,
  // shift 8.
  uint16_t Offset = uint16_t(G.PadOwnershipOffset + 4 * (Number / 8));
  unsigned Shift = 4 * (Number % 8);
  SetRegister(G.PortId, Offset, (Register(G.PortId, Offset) & ~(0xFu << Shift)) | ((Code & 0xF) << Shift));
}

bool Chipset::PadBit(uint32_t Pad, uint16_t Offset) const {
  // Tests bit (pad number mod 32) of the register at Offset.
  return ((Register(GroupOf(Pad).PortId, Offset) >> (GpioPadFields::Pad::Get(Pad) % 32)) & 1) != 0;
}

void Chipset::SetPadBit(uint32_t Pad, uint16_t Offset, bool On) {
  uint8_t Port = GroupOf(Pad).PortId;
  uint32_t Bit = 1u << (GpioPadFields::Pad::Get(Pad) % 32);
  SetRegister(Port, Offset, On ? Register(Port, Offset) | Bit : Register(Port, Offset) & ~Bit);
}

bool Chipset::HostOwned(uint32_t Pad) const { return PadBit(Pad, GroupOf(Pad).HostOwnershipOffset); }
bool Chipset::Enabled(uint32_t Pad) const { return PadBit(Pad, GroupOf(Pad).EnableOffset); }
// These accessors bypass Write, so the lock bits can be read or preset directly.
bool Chipset::LockedConfig(uint32_t Pad) const { return PadBit(Pad, GroupOf(Pad).ConfigLockOffset); }
bool Chipset::LockedOutput(uint32_t Pad) const { return PadBit(Pad, GroupOf(Pad).OutputLockOffset); }
void Chipset::SetHostOwned(uint32_t Pad, bool On) { SetPadBit(Pad, GroupOf(Pad).HostOwnershipOffset, On); }
void Chipset::SetEnabled(uint32_t Pad, bool On) { SetPadBit(Pad, GroupOf(Pad).EnableOffset, On); }
void Chipset::SetLockedConfig(uint32_t Pad, bool On) { SetPadBit(Pad, GroupOf(Pad).ConfigLockOffset, On); }
void Chipset::SetLockedOutput(uint32_t Pad, bool On) { SetPadBit(Pad, GroupOf(Pad).OutputLockOffset, On); }

// ---- Power management controller -----------------------------------------

std::shared_ptr<PciFunction> AddPowerManagement(Machine &M) {
  auto Pmc = std::make_shared<PciFunction>(INTEL_VENDOR_ID, PMC_DEVICE_ID);
  M.AddPci(CHIPSET_BUS, CHIPSET_DEVICE, PMC_FUNCTION, Pmc);
  return Pmc;
}

void SetAcpiDecoding(PciFunction &Pmc, uint16_t Base) {
  // Bit 0 is set together with the base, and the control byte gets the decode-enable value.
  Pmc.Set(PMC_ACPI_BASE, 2, Base | 1u);
  Pmc.Set(PMC_ACPI_CONTROL, 1, PMC_ACPI_DECODE_ENABLE);
}

}  // namespace sim
