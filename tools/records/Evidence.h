// Bus traffic kept from a boot to explain a path that was not taken or that
// failed: the link status bytes the driver-phase entry read and whether it
// wrote the reset request, the VPD read handshakes of the address hook (the
// address written, the polls of the flag, whether the flag came), the
// firmware services that returned an error there, and the failed reads of
// the BMC card byte. Nothing here is inferred: each entry is a transaction
// (or a model's answer) that happened.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {
class Machine;
struct TraceEntry;
}  // namespace sim

namespace korvane {

struct PciPlace {
  uint8_t Bus = 0, Device = 0, Function = 0;
  std::string Text() const;  // "17:00.0"
};

struct LinkStatusRead {
  PciPlace Port;
  uint8_t Value = 0;
  bool BeforeReset = false;  // read before the entry wrote the reset request
  bool Answered = true;      // a function answers at Port
};

// The address hook's read of a bridge's bus numbers (where its secondary bus
// comes from), with the location token read last before it.
struct SecondaryBusRead {
  PciPlace Port;
  uint8_t Secondary = 0;
  bool Answered = true;  // a function answers at Port
  bool Bridge = false;   // and it is a bridge (type 1 header)
  uint32_t Token = 0;    // the location token (0: none read before it)
  uint32_t TokenValue = 0;
  uint32_t BusToken = 0;  // the bus-number token read for it (0: none)
  uint64_t BusTokenValue = 0;
};

struct VpdHandshake {
  PciPlace Function;
  uint16_t Register = 0;  // configuration offset of the VPD address register
  uint16_t Address = 0;   // VPD address written
  uint32_t Polls = 0;     // reads of the address register after the write
  bool Completed = false; // a poll showed the flag
};

// A walk of a function's capability list: the identifiers read, in order.
struct CapabilityWalk {
  PciPlace Function;
  uint8_t Pointer = 0;  // the capabilities pointer (0x34) read
  std::vector<uint8_t> Ids;
};

struct FailedService {
  std::string Name;
  uint64_t Status = 0;
  uint64_t Argument = 0;  // the call's first argument as traced (a pool allocation's size)
};

// A 32-bit access to a bridge's bus-number register (0x18).
struct BusNumberAccess {
  PciPlace Port;
  bool Write = false;
  uint32_t Value = 0;
  bool Answered = true;  // a function answers at Port
};

// A device location token the setup-item hook read (45, 96), and the items
// it suppressed after it, before its next token read.
struct LocationCheck {
  uint32_t Token = 0;
  uint32_t Value = 0;
  std::vector<uint64_t> Items;
};

// The slot-pruning hook's look for the SAS controller: token 122, the
// secondary bus of the root port it names, and the identifiers read behind
// that port.
struct SasLook {
  bool TokenRead = false;
  uint32_t TokenValue = 0;
  bool PortRead = false;
  PciPlace Port;
  bool PortAnswered = true;  // a function answers at Port
  uint8_t Secondary = 0;
  bool IdRead = false;
  PciPlace Controller;
  uint32_t Id = 0;  // vendor in bits 15-0, device in bits 31-16
  bool SubsystemRead = false;
  uint32_t Subsystem = 0;
};

struct Evidence {
  bool PeiTokenServiceMissing = false;    // pre-memory entry: locating the configuration token PPI failed
  std::vector<LinkStatusRead> LinkReads;  // driver-phase entry
  bool ResetWritten = false;              // driver-phase entry wrote the hard reset to the reset control port
  bool RegisterAccessMissing = false;     // driver-phase entry: locating the register access protocol failed
  bool StartupBlockSizeRead = false;      // driver-phase entry: the size of token 36 (the start-up block)
  uint64_t StartupBlockSize = 0;
  std::vector<BusNumberAccess> EntryBusNumbers;  // driver-phase entry: the link check's look behind a port
  std::vector<VpdHandshake> VpdReads;     // network address hook
  std::vector<CapabilityWalk> CapabilityWalks;  // network address hook
  std::vector<FailedService> MacServiceFailures;  // network address hook
  std::vector<SecondaryBusRead> SecondaryBusReads;  // network address hook
  // Network address hook: functions whose identifier read gave vendor
  // 0xFFFF (nothing answers), leaving out the hook's first identifier read
  // (the controller it identifies before reading any port).
  std::vector<PciPlace> SilentFunctions;
  // The VPD bytes the address hook read, by VPD address: the data register
  // after each handshake that completed.
  std::map<uint16_t, uint8_t> VpdBytes;
  bool LayoutTokenRead = false;  // network address hook: token 42
  uint8_t LayoutToken = 0;
  unsigned BmcReadFailures = 0;           // failed reads of the BMC card byte
  std::vector<LocationCheck> SetupLocationChecks;  // setup-item hook
  SasLook SasCheck;                                 // slot-pruning hook
  // Slot-pruning hook: the most times one scan for the type 40 structures
  // referring to a slot looked up an instance again or an earlier one
  // (stepped back over deleted structures).
  unsigned SlotScanStepBacks = 0;
};

struct BootResult;

// Watches the machine's transactions and keeps, into Boot.Why, what the why
// lines need; the hook a transaction belongs to is the last one Boot lists.
// Attach before the boot starts; lives no longer than M and Boot.
class EvidenceRecorder {
 public:
  EvidenceRecorder(sim::Machine &M, BootResult &Boot);

 private:
  void Observe(const sim::TraceEntry &E);
  uint16_t NextCapability_ = 0;  // where the walk under way reads its next identifier
  unsigned IdentifierReads_ = 0;  // identifier reads of the address hook so far
  uint32_t LocationToken_ = 0, LocationValue_ = 0;  // the last location token the hook read
  uint32_t BusToken_ = 0;                            // and the bus-number token read after it
  uint64_t BusValue_ = 0;
  // The hooks whose transactions are evidence; which one runs is looked up
  // when Boot lists another hook, not at every transaction.
  unsigned ScanInstance_ = 0, ScanStepBacks_ = 0;  // the slot-pruning hook's scan under way
  bool SetupItemsAfterToken_ = false;  // the setup-item hook's items go with the token read before them
  enum class Watched { None, PeiEntry, DriverEntry, MacAddresses, SetupItems, SlotPruning };
  size_t HooksSeen_ = 0;
  Watched Watched_ = Watched::None;
  sim::Machine &M_;
  BootResult &Boot_;
};

}  // namespace korvane
