// The chipset (platform controller hub) as the silicon library sees it:
//  - the LPC bridge at bus 0, device 31, function 0, whose device
//    identifier tells the chipset series;
//  - the primary-to-sideband bridge at bus 0, device 31, function 1, with
//    its message engine (hidden or visible, busy behaviour, response status);
//  - the GPIO communities in the private configuration space at 0xFD000000,
//    port p at 0xFD000000 + (p << 16): per group the pad ownership, host
//    ownership, enable, configuration lock and output lock registers and
//    each pad's DW0/DW1.
//
//   sim::Chipset Chip(M, 0xA1C6);
//   Chip.SetPadInput(0x01060000, true);
//
// A sideband write message updates the addressed private register; lock
// registers ignore memory-mapped writes, and a pad's input state (DW0 bit 1)
// follows SetPadInput only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Chipset/PrivateConfigSpace.h"
#include "Chipset/ChipsetFunctions.h"
#include "Chipset/GpioGroups.h"
#include "Machine.h"
#include "Chipset/SidebandBridge.h"
#include "Board/StrapPads.h"

namespace sim {

// One message the sideband bridge carried.
struct SidebandMessage {
  uint8_t Port;
  uint64_t Offset;  // extended address << 16 | address bits 0-15
  uint8_t Opcode;
  uint16_t Routing;
  uint32_t Data;
  bool operator==(const SidebandMessage &O) const {
    return Port == O.Port && Offset == O.Offset && Opcode == O.Opcode && Routing == O.Routing && Data == O.Data;
  }
};

class Chipset;
struct ChipsetSettings;

class SidebandBridge : public PciFunction {
 public:
  explicit SidebandBridge(Chipset &Owner);

  // A hidden bridge reads all ones; only its hide control byte takes writes.
  bool Hidden = true;
  // Status reads that still show busy before the engine is idle.
  unsigned BusyReadsBeforeIdle = 0;
  // Status reads that show busy after a message starts.
  unsigned BusyReadsAfterStart = 0;
  bool StuckBusy = false;       // never idle: the wait before a message times out
  bool NeverCompletes = false;  // a started message never completes
  uint8_t ResponseStatus = 0;   // 0 success; 1-3 an error answer
  std::vector<uint8_t> ResponseScript;  // the answers of the first messages, in order; then ResponseStatus

  std::vector<SidebandMessage> Messages;  // every message started, in order
  std::vector<uint8_t> HideWrites;        // every value written to the hide control byte

  uint32_t ConfigRead(uint16_t Offset, unsigned Width) override;
  void ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) override;
  // A status that stays busy reads the same until the next write.
  bool SteadyRead(uint16_t Offset, unsigned Width) const override;

 private:
  Chipset &Owner_;
  bool InFlight_ = false;
};

class Chipset : public MmioHandler {
 public:
  static constexpr uint64_t PRIVATE_BASE = CHIPSET_PRIVATE_BASE;
  static constexpr uint64_t PRIVATE_SIZE = CHIPSET_PRIVATE_SIZE;

  // The GPIO groups, laid out as the modules address them (GpioGroups.h).
  using Group = GpioGroupRow;
  static const std::vector<Group> &Groups();
  static const Group &GroupOf(uint32_t Pad);  // Pad: a GPIO pad identifier

  // A server-class chipset, the one the board carries.
  static constexpr uint16_t SERVER_LPC_DEVICE_ID = 0xA1C6;

  Chipset(Machine &M, uint16_t LpcDeviceId = SERVER_LPC_DEVICE_ID, bool SidebandHidden = true);
  ~Chipset() override;
  Chipset(const Chipset &) = delete;
  Chipset &operator=(const Chipset &) = delete;

  PciFunction &Lpc() { return *Lpc_; }
  SidebandBridge &Sideband() { return *Sideband_; }
  void SetLpcDeviceId(uint16_t Id) { Lpc_->Set(PCI_DEVICE_ID, 2, Id); }
  // A board's settings (ChipsetSettings, below), all at once.
  void Apply(const ChipsetSettings &Settings);

  // Private configuration registers.
  static uint64_t RegisterAddress(uint8_t Port, uint16_t Offset) { return PrivateRegisterAddress(Port, Offset); }
  uint32_t Register(uint8_t Port, uint16_t Offset) const;
  void SetRegister(uint8_t Port, uint16_t Offset, uint32_t Value);
  // What a sideband write message does to the private space.
  void SidebandWrite(uint8_t Port, uint16_t Offset, uint32_t Value) { SetRegister(Port, Offset, Value); }

  // Pads, by GPIO pad identifier (the series byte is ignored).
  static uint64_t Dw0Address(uint32_t Pad);
  static uint64_t Dw1Address(uint32_t Pad) { return Dw0Address(Pad) + 4; }
  uint32_t Dw0(uint32_t Pad) const;
  uint32_t Dw1(uint32_t Pad) const;
  void SetDw0(uint32_t Pad, uint32_t Value);  // bit 1 included
  void SetDw1(uint32_t Pad, uint32_t Value);
  void SetPadInput(uint32_t Pad, bool High);  // DW0 bit 1
  // The inputs of the pads that carry a strap code: bit n of Code on pad
  // FirstPad + n.
  void SetStrapCode(const StrapPads &Straps, unsigned Code) {
    for (uint32_t Bit = 0; Bit < Straps.Bits; Bit++) SetPadInput(Straps.FirstPad + Bit, ((Code >> Bit) & 1) != 0);
  }
  void SetPadOwnership(uint32_t Pad, uint32_t Code);
  bool HostOwned(uint32_t Pad) const;
  bool Enabled(uint32_t Pad) const;
  bool LockedConfig(uint32_t Pad) const;
  bool LockedOutput(uint32_t Pad) const;
  void SetHostOwned(uint32_t Pad, bool On);
  void SetEnabled(uint32_t Pad, bool On);
  void SetLockedConfig(uint32_t Pad, bool On);
  void SetLockedOutput(uint32_t Pad, bool On);

  // MmioHandler: the private configuration space.
  uint64_t Read(uint64_t Address, unsigned Width) override;
  void Write(uint64_t Address, unsigned Width, uint64_t Value) override;

 private:
  static uint32_t Key(uint8_t Port, uint16_t Offset) {
    return PrivateAddressFields::Port::Place(Port) | PrivateAddressFields::Offset::Place(Offset);
  }
  struct RegisterSets {
    std::set<uint32_t> Locks, Dw0;
  };
  static const RegisterSets &Special();
  bool PadBit(uint32_t Pad, uint16_t Offset) const;
  void SetPadBit(uint32_t Pad, uint16_t Offset, bool On);

  Machine &M_;
  std::shared_ptr<PciFunction> Lpc_;
  std::shared_ptr<SidebandBridge> Sideband_;
  // The private registers written so far, sorted by key (a boot writes a
  // few dozen; kept in one array instead of a node each).
  std::vector<std::pair<uint32_t, uint32_t>> Registers_;
};

// What a board file sets of the chipset: the LPC bridge's device identifier
// (the series), and the sideband bridge's hiding and message engine.
struct ChipsetSettings {
  uint16_t LpcDeviceId = Chipset::SERVER_LPC_DEVICE_ID;
  bool SidebandHidden = true;
  unsigned SidebandBusyReads = 0;  // status reads showing busy after a message starts
  bool SidebandStuckBusy = false;  // the engine never goes idle
  uint8_t SidebandResponse = 0;    // 0 success, 1-3 an error answer
};

// The chipset's power management controller (bus 0, device 31, function 2),
// put on the machine's bus with its ACPI I/O base not yet decoding.
std::shared_ptr<PciFunction> AddPowerManagement(Machine &M);
// The ACPI I/O base decoding at Base, as a platform that programmed it
// before the board modules leaves it.
void SetAcpiDecoding(PciFunction &Pmc, uint16_t Base);

}  // namespace sim
