// A board population as korvane-sim boots it: everything the two modules
// read (straps, chipset, pads, configuration block, tokens, SMBus devices,
// BMC answers, PCI topology, CMOS, SMBIOS structures) and which platform
// services exist or fail. Loaded from a JSON board file (docs/board-file.md);
// every field has a documented default.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BmcModel.h"
#include "Chipset.h"
#include "Cmos.h"
#include "DxeCore.h"
#include "PeiCore.h"
#include "PmTimer.h"
#include "SmbusModel.h"
#include "Board/PlatformConfigBlock.h"

namespace korvane {

// A problem with a board file or a command-line option that a person has to
// fix: names the file, the JSON path of the field and what was expected.
class InputError : public std::runtime_error {
 public:
  InputError(std::string File, std::string Path, std::string Expected)
      : std::runtime_error(Format(File, Path, Expected)), File(std::move(File)), Path(std::move(Path)),
        Expected(std::move(Expected)) {}
  std::string File, Path, Expected;

 private:
  static std::string Format(const std::string &F, const std::string &P, const std::string &E) {
    return (F.empty() ? std::string() : F + ": ") + (P.empty() ? std::string() : P + ": ") + E;
  }
};

struct PadSetting {
  uint32_t Pad = 0;             // GpioPadId
  std::optional<uint8_t> Level; // input level 0 or 1
  uint8_t Ownership = 0;        // 0: host owns the pad
  bool ConfigLocked = false;
  bool OutputLocked = false;
};

using sim::SmbusDevice;

struct VpdImage {
  std::vector<uint8_t> Bytes;            // the VPD address space contents
  std::optional<uint32_t> ReadyAfterPolls;  // flag set after this many polls; empty: never
};

struct PciNode {
  uint8_t Device = 0, Function = 0;
  uint16_t VendorId = 0xFFFF, DeviceId = 0xFFFF;
  uint16_t SubsystemVendorId = 0, SubsystemId = 0;
  bool Bridge = false;
  uint8_t Secondary = 0, Subordinate = 0;
  std::optional<uint8_t> LinkStatus;  // byte at 0xA2 of a port
  std::map<uint16_t, std::vector<uint8_t>> ConfigBytes;  // raw configuration bytes
  std::optional<VpdImage> Vpd;
  std::optional<uint64_t> Bar;        // memory base of BAR 0 (and BAR 1 when 64-bit)
  bool Bar64 = false;
  std::optional<std::vector<uint8_t>> Mac;  // 6 address bytes in device memory
  bool SplitMacRegisters = false;       // bytes at 0x1E2120 / 0x1E2144 instead of 0x5400
  std::optional<uint64_t> Serial;       // PCI Express device serial number
  std::vector<PciNode> Behind;          // functions on the secondary bus (device, function)
  std::string Path;                     // JSON path, for messages
};

struct PciRoot {
  uint8_t Bus = 0;
  PciNode Node;
};

struct SmbiosStructure {
  uint8_t Type = 0;
  uint16_t Handle = 0;
  std::vector<uint8_t> Formatted;  // the whole formatted area, header included
  std::vector<std::string> Strings;
};

struct Board {
  std::string Name = "board";
  std::string Description;
  std::string File = "<built-in default board>";
  unsigned Boots = 1;  // most boots in one run (resets requested by the firmware)

  // Straps: the four revision pads and the second strap group (P and Q).
  uint8_t Revision = 0;
  uint8_t StrapP = 0, StrapQ = 0;
  std::vector<PadSetting> Pads;

  // The settings of the device models, each its model's own struct, handed
  // to the model whole (tools/boot/BoardRig.cpp) and read by its board-file
  // section (tools/boardfile/ModelSettings.cpp).
  sim::ChipsetSettings Chipset;
  sim::SmbusSettings Smbus;
  sim::BmcSettings Bmc;
  sim::CmosSettings Cmos;  // kept across resets
  sim::TimerSettings Timer;
  sim::PeiServiceSettings PeiServices;
  sim::DxeServiceSettings Services;
  sim::PeiFailureSettings PeiFailures;
  sim::DxeFailureSettings DxeFailures;

  // Platform configuration block handed to slot 7.
  std::vector<uint8_t> ConfigBlock;

  // Configuration tokens the platform holds before the boot.
  std::map<uint32_t, uint64_t> Tokens;
  std::map<uint32_t, std::vector<uint8_t>> TokenBlocks;

  // PCI topology.
  std::vector<PciRoot> Pci;

  // SMBIOS table.
  std::vector<SmbiosStructure> Smbios;
};

// Size and layout facts of the configuration block the loader needs.
constexpr size_t CONFIG_BLOCK_DEFAULT_SIZE = 0x1300;
constexpr size_t CONFIG_BLOCK_MIN_SIZE = PlatformConfigBlock::MINIMUM_SIZE;
// Size of a device's register window behind its BAR.
constexpr uint64_t BAR_WINDOW_SIZE = 0x400000;

// The largest board file korvane-sim reads.
constexpr size_t BOARD_FILE_MAX_SIZE = 1u << 20;
// Loads a board file (a regular file of at most BOARD_FILE_MAX_SIZE bytes);
// throws InputError naming the file, the JSON path and what was expected.
Board LoadBoardFile(const std::string &Path);
// Parses board JSON text; File names it in messages.
Board ParseBoard(const std::string &Text, const std::string &File);
// The embedded default board (revision 12, the 8P6Q card with the BMC
// answering its direct configuration's card byte, trained links, SAS
// controller fitted, SMBIOS slots).
const std::string &DefaultBoardJson();
Board DefaultBoard();

}  // namespace korvane
