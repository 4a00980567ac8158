// The shipped images against the host build: each input is a board (any of
// the board targets' edits), booted once with the modules built into this
// program and once with the firmware images on emulated processors, and
// compared as `korvane-sim run --engine both` compares them: every hardware
// access and service call with all its arguments, the driver-phase module's
// state after each hook, then the reports. Any difference, and any fault of
// an image, is a finding.
//
// The images: KORVANE_FIRMWARE_DIR/pei/KorvanePeiDriver.efi and
// KORVANE_FIRMWARE_DIR/dxe/KorvaneDxeDriver.efi, by default those of the
// build/host tree beside this one.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "Board/ConfigTokens.h"
#include "Emulator.h"
#include "ImageRunner.h"
#include "TraceCompare.h"
#include "FuzzBoard.h"
#include "boot/Engines.h"
#include "commands/EngineCompare.h"

namespace {

std::unique_ptr<korvane::Engines> gEngines;

std::string Image(const std::string &Folder, const char *Phase, const char *Name) {
  std::string Path = Folder + "/" + Phase + "/" + Name;
  struct stat St;
  if (stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
    std::fprintf(stderr,
                 "korvane fuzz: %s: no firmware image; expected the images of build/host "
                 "(bash -c 'source scripts/trees.sh && korvane_build host firmware') or a folder named by "
                 "KORVANE_FIRMWARE_DIR holding pei/KorvanePeiDriver.efi and dxe/KorvaneDxeDriver.efi\n",
                 Path.c_str());
    std::exit(1);
  }
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The images wait for the sideband bridge as long as the firmware does:
  // so does the host build here (the other targets shorten the wait).
  const uint32_t FullWait = KorvanePeiSidebandPollLimit;
  fuzz::SetUpFuzzing();
  KorvanePeiSidebandPollLimit = FullWait;
  const char *Dir = std::getenv("KORVANE_FIRMWARE_DIR");
  std::string Folder = Dir != nullptr && *Dir != '\0' ? Dir : std::string(KORVANE_SOURCE_DIR) + "/build/host/firmware";
  std::string Pei = Image(Folder, "pei", "KorvanePeiDriver.efi");
  std::string Dxe = Image(Folder, "dxe", "KorvaneDxeDriver.efi");
  try {
    gEngines = korvane::MakeEngines("both", Pei, Dxe);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "korvane fuzz: the firmware images cannot be used: %s\n", E.what());
    std::exit(1);
  }
  return 0;
}

// What an input leaves when it is done: nothing of its own. The two traces
// and the image engine's copies of the last boot are let go (the board is
// the input's own), so that the next input starts from the same state
// whatever came before, and an input frees what it allocates (libFuzzer
// otherwise runs it again and looks for leaks each time).
struct EndOfInput {
  ~EndOfInput() {
    gEngines->HostTrace.clear();
    gEngines->ImageTrace.clear();
    gEngines->Image->EndRun();
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EndOfInput End;
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_ALL);
  // A bridge that never goes idle costs each engine 0x0FFFFFFF status
  // reads, beyond a boot's step bound; card_config covers it (host build).
  B.Chipset.SidebandStuckBusy = false;
  // The emulated processors see device memory only from MMIO_BASE up; below
  // it lie the engine's own stack and pool, and nothing. A board that puts
  // the PCI Express configuration window there (the pre-memory module uses
  // the low 32 bits of the token) has accesses the image engine cannot show
  // the board, so the two traces would differ for the engine's sake, not the
  // firmware's: such boards are left out here.
  auto Base = B.Tokens.find(TOKEN_PCIE_BASE);
  if (Base != B.Tokens.end() && uint32_t(Base->second) < sim::engine::Emulator::MMIO_BASE) {
    fuzz::NoteOutcome(Data, Size, "left out: configuration window below device memory");
    return 0;
  }
  // A window at an address that is not a multiple of four makes every
  // 16- and 32-bit configuration access unaligned: the emulated processor
  // hands device memory such an access in aligned pieces at other
  // addresses, so the image does not reach the registers the host build
  // does (a sideband status read there never ends its wait).
  if (Base != B.Tokens.end() && uint32_t(Base->second) % 4 != 0) {
    fuzz::NoteOutcome(Data, Size, "left out: configuration window not aligned");
    return 0;
  }
  korvane::RunOptions Options;
  Options.Boots = std::min(std::max(B.Boots, 1u), 2u);
  Options.Evidence = false;
  std::string Diff = korvane::CompareEngines(B, Options, *gEngines);
  // The same for device memory a board puts below MMIO_BASE some other way
  // (a BAR of 0: the network address registers at 0x5400): where the host
  // build reached the bus there, the image reached the engine's own memory.
  // And above the processor's physical address space (a 64-bit BAR whose
  // high word reads all ones): the host build's bus answers any address,
  // while the image faults there as the processor does. And a device
  // access not aligned to its width (a configuration window at an odd
  // address): the emulated processor hands device memory such an access
  // in aligned pieces, bytes for a store, where the host build makes one.
  // Such a board's outcome is the host build's trace alone: where the
  // engine names a faulting instruction depends on whether it ran that
  // code before.
  bool Unreachable = false;
  for (const sim::engine::TracedEntry &T : gEngines->HostTrace) {
    bool Mmio = T.Entry.Kind == sim::Op::MmioRead || T.Entry.Kind == sim::Op::MmioWrite;
    if (Mmio && (T.Entry.Address < sim::engine::Emulator::MMIO_BASE ||
                 T.Entry.Address >= sim::engine::Emulator::MMIO_END_X64 ||
                 (T.Entry.Width != 0 && T.Entry.Address % T.Entry.Width != 0)))
      Unreachable = true;
  }
  if (!Diff.empty() && Unreachable) {
    if (fuzz::NotingOutcomes())
      fuzz::NoteOutcome(Data, Size,
                        sim::engine::NormalisedTrace({"host", &gEngines->HostTrace, sizeof(void *)}) +
                            "left out: device memory the image engine does not reach as the host build does");
    return 0;
  }
  if (fuzz::NotingOutcomes()) {
    // Both engines' complete traces (every access and call with all its
    // arguments, the driver-phase state after each hook), the stack each
    // call into the images used, and the verdict.
    fuzz::NoteOutcome(Data, Size,
                      sim::engine::NormalisedTrace({"host", &gEngines->HostTrace, sizeof(void *)}) +
                          sim::engine::NormalisedTrace({"image", &gEngines->ImageTrace, 4}) +
                          korvane::StackText(*gEngines) + Diff);
  }
  if (!Diff.empty()) {
    std::fprintf(stderr, "korvane fuzz: the host build and the shipped images differ on this board:\n%s",
                 Diff.c_str());
    std::abort();
  }
  return 0;
}
