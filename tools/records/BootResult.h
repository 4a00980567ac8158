// What the firmware did in the boots of one run: the result that the report,
// diff, sweep, vary and timeline read. Filled by the boot (boot/Simulation.h)
// from the machine's record.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/Evidence.h"
#include "records/Hooks.h"
#include "records/Names.h"

namespace korvane {

// Bus transactions of one hook, by kind.
struct Transactions {
  uint64_t Config = 0;       // memory-mapped PCI Express configuration accesses
  uint64_t Private = 0;      // chipset private configuration space (0xFD000000)
  uint64_t Device = 0;       // device memory behind BARs
  uint64_t Io = 0;           // I/O port accesses other than the delay port
  uint64_t DelayPasses = 0;  // passes of the delay port (DELAY_PORT)
  uint64_t Smbus = 0;        // SMBus transfers (one byte each)
  uint64_t Ipmi = 0;         // IPMI requests to the BMC
  uint64_t Services = 0;     // firmware service calls (PEI and boot services, protocols)
  uint64_t Cpu = 0;          // time-stamp counter reads, pause hints, interrupt flag
  Transactions &operator+=(const Transactions &O);
  bool operator==(const Transactions &O) const;
};

// Documented per-transaction costs (docs/transaction-costs.md), microseconds.
struct TransactionCosts {
  double Config = 1.0;
  double Private = 0.5;
  double Device = 0.5;
  double Io = 1.0;
  double DelayPass = 2.0;
  double Smbus = 400.0;
  double Ipmi = 5000.0;
  double Service = 0.5;
  double Cpu = 0.02;
};
double EstimateMicroseconds(const Transactions &T, const TransactionCosts &C = TransactionCosts());

struct HookRun {
  std::string Name;  // a name of the hook table (records/Hooks.h)
  bool Ran = false;
  bool HasStatus = false;
  uint64_t Status = 0;
  Transactions Tx;
};

struct BlockChange {
  size_t Offset;
  unsigned Width;  // bytes
  const char *Field;  // the field's name (BlockFieldNameText: kept for the process)
  uint64_t Old, New;
};

struct TokenWrite {
  uint32_t Token;
  unsigned Width;  // bits
  uint64_t Value;
};

struct MacPort {
  unsigned Port;
  std::array<uint8_t, 6> Address;
  std::string Source;  // "vpd-text", "register", "serial-number", "all-ones" (vendor 0x15B3 or no function), "none"
};

struct BootResult {
  unsigned Number = 1;
  std::vector<HookRun> Hooks;

  // Pre-memory phase.
  bool PeiStopped = false;  // the entry stopped the boot in CpuDeadLoop
  bool HooksPeiFound = false;
  std::array<uint8_t, 4> Identity{};
  uint8_t IdentityDone = 0;
  unsigned StrapRevision = 0, StrapP = 0, StrapQ = 0;  // the strap levels the firmware read (a failed read: 0)
  // Which strap groups a pre-memory hook read (the configuration hook's
  // reads, else the identity hook's); a group no hook read is "not read".
  bool RevisionRead = false, PRead = false, QRead = false;
  // The board revision the driver-phase entry read (the link check acts on
  // it), else the address hook's.
  bool DriverRevisionRead = false;
  unsigned DriverRevision = 0;
  unsigned DeclaredRevision = 0, DeclaredP = 0, DeclaredQ = 0;  // the straps the board file declares
  // A sideband message the firmware gave up on: the bridge stayed busy for
  // every poll of the bound, so the pad it was locking stayed unlocked.
  struct SidebandTimeout {
    uint32_t Pad;    // the pad being programmed
    uint8_t Port;    // its group's sideband port
    uint64_t Polls;  // status reads made
  };
  std::vector<SidebandTimeout> SidebandTimeouts;
  std::vector<BlockChange> BlockChanges;
  std::vector<TokenWrite> PeiTokens;
  std::vector<uint32_t> PadsProgrammed;  // pad identifiers whose DW0 was written
  std::vector<uint32_t> PadsLocked;      // pad identifiers locked through the sideband
  // A pad's DW0 and DW1: the last values the firmware wrote to them, and for
  // a pad it locked, what the registers held at the end of the hook.
  struct PadWords {
    uint32_t Dw0 = 0, Dw1 = 0;
    bool HasDw0 = false, HasDw1 = false;
  };
  std::map<uint32_t, PadWords> PadsWritten, PadsAsLocked;
  std::vector<uint8_t> MuxWrites;
  struct EepromRead {
    uint8_t Address;     // 7-bit
    unsigned Bytes;      // successful byte reads
    bool Failed;         // a read failed
    std::string Text;    // the bytes read from offset 0, printable ones as they are, others as '.', up to 0x00/0xFF (at most 32)
    // An IPMI FRU image (format version 1, a board area): its manufacturer
    // and product fields as a FRU reader decodes them.
    bool Fru = false;
    std::string FruManufacturer, FruProduct;
    // The product name as the firmware takes it from the FRU form (the
    // length bytes whole, the board area at offset 8); empty when it refuses
    // the form.
    std::string FirmwareFruName;
  };
  std::vector<EepromRead> Eeproms;  // card EEPROMs the configuration hook read, by address
  // The 100-byte image the firmware took its card name from: every byte
  // read, in the order read (one image for the whole scan, so a byte the
  // last EEPROM did not deliver is what an earlier one left there), the
  // EEPROM read last, and whether its last read succeeded (else the
  // firmware took no name at all).
  std::vector<uint8_t> CardImage;
  uint8_t CardImageAddress = 0;
  bool CardImageComplete = false;
  std::string CardBranch = "none";       // A, B, D or none
  bool BmcReadDone = false;
  uint8_t BmcCardByte = 0;
  unsigned ReportAttempts = 0;
  bool ReportSent = false;               // an attempt succeeded
  bool HasReport = false;
  uint8_t ReportByte = 0;

  // Driver phase.
  bool DxeRan = false;
  uint64_t TscHz = 0;
  bool TscCalibrationRan = false;  // the entry started its calibration (read the time-stamp counter)
  bool ResetRequested = false;
  bool HooksDxeFound = false;
  bool MacHookRan = false;
  uint64_t MacStatus = 0;
  uint8_t NicClass = 0;
  bool NicClassWritten = false;
  std::vector<MacPort> Macs;
  std::vector<uint8_t> MacByteReads;  // values of the single-byte memory reads the network address hook made
  bool SetupServicePresent = false;
  bool SmbiosServicePresent = false;
  std::vector<uint64_t> SetupItems;
  std::vector<std::string> SetupItemForms;  // the form name each of SetupItems was passed with
  std::vector<uint16_t> SmbiosDeleted;
  // Type 40 structures left in the table after the boot that refer to a
  // structure it deleted.
  std::vector<uint16_t> SmbiosReferencesLeft;
  unsigned ReadyToBootSignalled = 0;
  uint8_t CmosE8Before = 0, CmosE9Before = 0, CmosE8 = 0, CmosE9 = 0;

  double EstimatedUs = 0;
  Transactions Total;
  Evidence Why;  // traffic that explains paths not taken or failed
};

struct RunResult {
  std::string BoardName, BoardFile, Description;
  std::vector<BootResult> Boots;
};

// The run of the named hook in a boot, or null when the boot has none.
const HookRun *FindHook(const BootResult &B, const char *Name);

}  // namespace korvane
