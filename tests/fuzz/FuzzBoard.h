// Fuzzed board populations for the targets that boot the firmware the way
// the platform does (korvane::RunBoard): one of the example boards, changed
// by a run of edits read from the fuzz input. Each target allows the kinds
// of edit that reach the code it is about.
#pragma once

#include <cstdint>

#include <string>

#include "boardfile/Board.h"
#include "FuzzCommon.h"
#include "FuzzInput.h"
#include "boot/Simulation.h"

namespace fuzz {

enum BoardArea : uint32_t {
  AREA_STRAPS = 1u << 0,        // revision and second strap group
  AREA_PADS = 1u << 1,          // pad levels, ownership, locks
  AREA_CHIPSET = 1u << 2,       // LPC identifier, sideband bridge behaviour
  AREA_CONFIG_BLOCK = 1u << 3,  // the platform's configuration block
  AREA_TOKENS = 1u << 4,        // configuration tokens (locations, layout, tables)
  AREA_SMBUS = 1u << 5,         // card EEPROM contents at any address, failing reads
  AREA_BMC = 1u << 6,           // BMC register, failing requests, missing transport
  AREA_PCI = 1u << 7,           // identifiers, BARs, bridges, link states, VPD, serials
  AREA_CMOS = 1u << 8,          // CMOS bytes (link retry counters)
  AREA_SMBIOS = 1u << 9,        // SMBIOS structures
  AREA_SERVICES = 1u << 10,     // platform services present, failing, timer
  AREA_BOOTS = 1u << 11,        // more boots (reset requests followed)
};
constexpr uint32_t AREA_ALL = (1u << 12) - 1;

// A board file may stop the power-management timer: the calibration then
// waits its full bound of 2^24 timer reads with a pause after each.
constexpr uint64_t BOARD_FILE_STEP_LIMIT = 2 * (1ull << 24) + BOOT_STEP_LIMIT;

// Sets the process-wide bounds of a fuzzing run (SetUpFuzzingCommon), loads
// the example boards and opens the outcome file. Call from
// LLVMFuzzerInitialize.
void SetUpFuzzing(uint64_t StepLimit = BOOT_STEP_LIMIT);

// The example boards (examples/*.json), loaded once.
const std::vector<korvane::Board> &ExampleBoards();

// A board: the example chosen by the first input byte, then up to 64 edits
// of the allowed areas. The harness keeps it for the input and frees it
// before it returns: an input whose allocations outnumber its frees (as
// with one board per process, whose storage grows with the edits of some
// inputs) is run a second time by libFuzzer's leak check.
korvane::Board FuzzedBoard(FuzzInput &In, uint32_t Areas);

// Boots B (at most MaxBoots boots) and checks what a boot must always give.
// The why-evidence of the report is left out: only what the firmware did
// matters here. With an outcome file, the boot's complete trace and report
// are noted as the outcome of the input FuzzedBoard read B from.
korvane::RunResult BootFuzzedBoard(const korvane::Board &B, bool PreMemoryOnly, unsigned MaxBoots = 4);

// The outcome of each input, for the check that an input's outcome does not
// depend on the inputs run before it (tests/fuzz/independence.sh): when the
// environment names a file in KORVANE_FUZZ_OUTCOMES, one line per input is
// appended to it, the FNV-1a digest of the input's bytes and a digest of its
// outcome. Without it nothing is noted, recorded or digested.
bool NotingOutcomes();
void NoteOutcome(const uint8_t *Data, size_t Size, const std::string &Outcome);
// The same with the outcome's digest made by the caller.
void NoteOutcomeDigest(const uint8_t *Data, size_t Size, uint64_t Digest);

}  // namespace fuzz
