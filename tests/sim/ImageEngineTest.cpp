// The image engine: a deliberately broken build of a shipped image (one base
// relocation dropped from a copy of the file) is caught by booting with
// --engine both, and a fault in an image is reported with the image, the RVA,
// the nearest symbol, the registers and the hook. (Every example board and
// the whole sweep with --engine both are ctest entries of their own.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/Cli.h"
#include "CliRun.h"
#include "PeImage.h"

namespace {

using korvane::test::Cli;
using korvane::test::CliRun;

// A tree that builds the images, or boots another tree's, names their
// folder; there a missing image fails every case below. A tree with
// neither skips them.
#ifdef KORVANE_FIRMWARE_DIR
const std::string FirmwareDir = KORVANE_FIRMWARE_DIR;
#else
const std::string FirmwareDir;
#endif
const std::string SourceDir = KORVANE_SOURCE_DIR;
const std::string PeiImage = FirmwareDir + "/pei/KorvanePeiDriver.efi";
const std::string DxeImage = FirmwareDir + "/dxe/KorvaneDxeDriver.efi";

bool Exists(const std::string &Path) { return std::ifstream(Path).good(); }

std::string Slurp(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// A copy of Image (and its map) with the relocation entry at FileOffset
// turned into padding, as if the linker had left it out.
std::string WithoutRelocation(const std::string &Image, size_t FileOffset, const std::string &Name) {
  std::string Base = testing::TempDir() + "korvane-engine-" + std::to_string(getpid()) + "-" + Name;
  std::string Bytes = Slurp(Image);
  Bytes[FileOffset] = 0;
  Bytes[FileOffset + 1] = 0;
  std::ofstream(Base + ".efi", std::ios::binary) << Bytes;
  std::string MapPath = Image.substr(0, Image.size() - 4) + ".map";
  std::ofstream(Base + ".map", std::ios::binary) << Slurp(MapPath);
  return Base + ".efi";
}

class ImageEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FirmwareDir.empty()) GTEST_SKIP() << "a tree without firmware images";
    for (const std::string &Image : {PeiImage, DxeImage}) {
      ASSERT_TRUE(Exists(Image)) << Image << ": no firmware image (build/host builds them: "
                                 << "source scripts/trees.sh && korvane_build host firmware)";
    }
  }
};

// Every example board (and the embedded default): identical traces and
// reports, and the same exit status as the host build alone. Not the board
// whose sideband bridge never goes idle: the images make each of its
// 268,435,455-poll waits instruction by instruction, longer than the hang
// watchdog allows (docs/image-engine.md, Limits).
TEST_F(ImageEngine, ShippedImagesAgreeWithTheHostBuildOnEveryExampleBoard) {
  std::vector<std::string> Boards = {""};
  for (const auto &Entry : std::filesystem::directory_iterator(SourceDir + "/examples")) {
    if (Entry.path().extension() == ".json" && Entry.path().stem() != "sideband-stuck-busy") {
      Boards.push_back(Entry.path().string());
    }
  }
  ASSERT_GT(Boards.size(), 5u);
  for (const std::string &Board : Boards) {
    std::vector<std::string> Args = {"run", "--json"};
    if (!Board.empty()) Args.insert(Args.begin() + 1, Board);
    CliRun Host = Cli(Args);
    Args.insert(Args.end(), {"--engine", "both"});
    CliRun Both = Cli(Args);
    EXPECT_EQ(Both.Code, Host.Code) << Board << "\n" << Both.Err;
    EXPECT_EQ(Both.Out, Host.Out) << Board;
    EXPECT_EQ(Both.Err.find("differ"), std::string::npos) << Board << "\n" << Both.Err;
  }
}

// Every relocation of both images, dropped one at a time: the default board
// either never uses the address it fixes (the boots agree) or the engines
// differ; nothing else happens, and each image has relocations that the
// board does use.
TEST_F(ImageEngine, BothEnginesCatchADroppedRelocation) {
  for (const std::string &Image : {PeiImage, DxeImage}) {
    bool IsPei = Image == PeiImage;
    sim::engine::PeImage Pe = sim::engine::PeImage::Load(Image);
    ASSERT_FALSE(Pe.Relocations().empty()) << Image;
    size_t Caught = 0;
    for (const auto &Rel : Pe.Relocations()) {
      std::string Broken = WithoutRelocation(Image, Rel.FileOffset, IsPei ? "pei" : "dxe");
      CliRun R = Cli({"run", "--engine", "both", IsPei ? "--pei-image" : "--dxe-image", Broken});
      ASSERT_TRUE(R.Code == 0 || R.Code == 4) << "relocation at RVA " << Rel.Rva << ": exit " << R.Code << "\n"
                                              << R.Err;
      if (R.Code == 4) {
        Caught++;
        EXPECT_NE(R.Err.find("differ"), std::string::npos) << R.Err;
      }
    }
    EXPECT_GT(Caught, 0u) << Image;
  }
}

// Copies of the driver-phase image, each with one small change that keeps
// the image running but changes what it does: the calibration's scale, the
// setup form name, the level of one notification. Each pattern is looked for
// in the built image (a pattern that is gone fails the test, it does not
// pass it); every place it occurs is changed in a copy of its own.
struct Patch {
  const char *Name;
  std::string From, To;
  const char *Named;  // what the difference message names
};

TEST_F(ImageEngine, PatchedDriverImagesAreCaughtAndTheDifferenceNamed) {
  using namespace std::string_literals;
  const std::vector<Patch> Patches = {
      // imul rax, rax, 10000 (windows of 100 microseconds in a second) -> 20000
      {"tsc-scale", "\x48\x69\xC0\x10\x27\x00\x00"s, "\x48\x69\xC0\x20\x4E\x00\x00"s,
       "the module's state differs in TscFrequency"},
      {"setup-name", "Setup\0"s, "Xetup\0"s, "Name=\"Xetup\""},
      // mov edx, TPL_CALLBACK; mov ecx, EVT_NOTIFY_SIGNAL -> TPL_NOTIFY
      {"notify-tpl", "\xBA\x08\x00\x00\x00\xB9\x00\x02\x00\x00"s,
       "\xBA\x10\x00\x00\x00\xB9\x00\x02\x00\x00"s, "NotifyTpl=0x10"},
  };
  const std::string Image = Slurp(DxeImage), Map = Slurp(DxeImage.substr(0, DxeImage.size() - 4) + ".map");
  for (const Patch &P : Patches) {
    size_t Places = 0;
    for (size_t At = Image.find(P.From); At != std::string::npos; At = Image.find(P.From, At + 1)) {
      std::string Base = testing::TempDir() + "korvane-engine-" + std::to_string(getpid()) + "-" + P.Name + "-" +
                         std::to_string(Places++);
      std::string Bytes = Image;
      Bytes.replace(At, P.To.size(), P.To);
      std::ofstream(Base + ".efi", std::ios::binary) << Bytes;
      std::ofstream(Base + ".map", std::ios::binary) << Map;
      CliRun R = Cli({"run", "--engine", "both", "--dxe-image", Base + ".efi"});
      EXPECT_EQ(R.Code, 4) << P.Name << " at file offset " << At << "\n" << R.Err;
      EXPECT_NE(R.Err.find("the traces differ"), std::string::npos) << P.Name << "\n" << R.Err;
      EXPECT_NE(R.Err.find(P.Named), std::string::npos) << P.Name << " at file offset " << At << "\n" << R.Err;
    }
    EXPECT_GT(Places, 0u) << P.Name << ": the pattern is not in " << DxeImage;
  }
}

// A copy of the driver-phase image with the slot 4 member of BoardHooksDxe
// left at the preferred base: the platform's call lands outside the image.
// Empty when the map names no BoardHooksDxe table (the cases that use it
// then fail: the shipped image's map always names it).
std::string WithSlot4Unrelocated() {
  sim::engine::PeImage Pe = sim::engine::PeImage::Load(DxeImage);
  uint32_t Table = 0;
  for (const auto &S : Pe.Symbols) {
    if (S.second.rfind("?BoardHooksDxe@", 0) == 0) Table = S.first;
  }
  if (Table == 0) return "";
  size_t Offset = 0;
  for (const auto &Rel : Pe.Relocations()) {
    if (Rel.Rva == Table + 4 * 8) Offset = Rel.FileOffset;
  }
  EXPECT_NE(Offset, 0u);
  return Offset == 0 ? "" : WithoutRelocation(DxeImage, Offset, "slot4");
}

TEST_F(ImageEngine, FaultReportNamesImagePlaceRegistersAndHook) {
  std::string Broken = WithSlot4Unrelocated();
  ASSERT_FALSE(Broken.empty()) << DxeImage << ": the map names no BoardHooksDxe table";

  CliRun Image = Cli({"run", "--engine", "image", "--dxe-image", Broken});
  EXPECT_EQ(Image.Code, 3);
  EXPECT_EQ(Image.Out, "");
  for (const char *Part : {"image fault: fetch", "(outside ", "return address", "hook \"slot 4\"", "RIP", "RSP"}) {
    EXPECT_NE(Image.Err.find(Part), std::string::npos) << Part << "\n" << Image.Err;
  }
  CliRun Both = Cli({"run", "--engine", "both", "--dxe-image", Broken});
  EXPECT_EQ(Both.Code, 4);
  EXPECT_NE(Both.Err.find("mac-addresses"), std::string::npos) << Both.Err;
}

// diff and sweep --vary boot with the engine chosen too: the images give the
// host build's outcome, and both catches an image that goes wrong, naming
// the board or the case.
TEST_F(ImageEngine, DiffAndVarySweepBootWithTheChosenEngine) {
  std::string A = SourceDir + "/examples/default.json", B = SourceDir + "/examples/rev5-serial-number.json";
  const std::vector<std::string> Diff = {"diff", A, B, "--json"}, Vary = {"sweep", "--vary", "revision=1,12", "--json"};
  auto With = [](std::vector<std::string> Args, const std::vector<std::string> &More) {
    Args.insert(Args.end(), More.begin(), More.end());
    return Args;
  };
  CliRun HostDiff = Cli(Diff), HostVary = Cli(Vary);
  ASSERT_EQ(HostDiff.Code, 1) << HostDiff.Err;
  ASSERT_EQ(HostVary.Code, 0) << HostVary.Err;
  for (const char *Engine : {"image", "both"}) {
    CliRun D = Cli(With(Diff, {"--engine", Engine}));
    EXPECT_EQ(D.Code, 1) << Engine << "\n" << D.Err;
    EXPECT_EQ(D.Out, HostDiff.Out) << Engine;
    CliRun V = Cli(With(Vary, {"--engine", Engine}));
    EXPECT_EQ(V.Code, 0) << Engine << "\n" << V.Err;
    EXPECT_EQ(V.Out, HostVary.Out) << Engine;
  }
  std::string Broken = WithSlot4Unrelocated();
  ASSERT_FALSE(Broken.empty()) << DxeImage << ": the map names no BoardHooksDxe table";
  CliRun D = Cli(With(Diff, {"--engine", "both", "--dxe-image", Broken}));
  EXPECT_EQ(D.Code, 4);
  EXPECT_EQ(D.Out, "");
  EXPECT_EQ(D.Err.rfind("korvane-sim: " + A + ": ", 0), 0u) << D.Err;
  EXPECT_NE(D.Err.find("mac-addresses"), std::string::npos) << D.Err;
  CliRun V = Cli(With(Vary, {"--engine", "both", "--dxe-image", Broken}));
  EXPECT_EQ(V.Code, 4);
  EXPECT_EQ(V.Out, "");
  EXPECT_EQ(V.Err.rfind("korvane-sim: sweep case 1 (revision=1): ", 0), 0u) << V.Err;
  for (const auto &Args : {Diff, Vary}) {
    CliRun Image = Cli(With(Args, {"--engine", "image", "--dxe-image", Broken}));
    EXPECT_EQ(Image.Code, 3) << Args[0];
    EXPECT_NE(Image.Err.find("hook \"slot 4\""), std::string::npos) << Image.Err;
  }
}

// An image is read under the board file's rule: a regular file of bounded
// size, else exit 2 naming the file, in every command that boots images.
// (A directory once aborted the program, a FIFO held it, /dev/zero read
// until memory ran out.)
TEST_F(ImageEngine, ImagePathsThatAreNotRegularFilesOfBoundedSizeAreRefused) {
  std::string Dir = testing::TempDir() + "korvane-engine-dir-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(Dir.c_str(), 0700), 0);
  std::string Fifo = Dir + "/image.fifo", Huge = Dir + "/huge.efi";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // Sparse: 16 MiB and one byte without writing them.
  ASSERT_EQ(truncate((std::ofstream(Huge), Huge).c_str(), (16 << 20) + 1), 0);
  struct Case {
    std::string Path;
    std::string Expected;
  };
  const Case Cases[] = {{Dir, "is not a regular file: expected a PE image file"},
                        {Fifo, "is not a regular file: expected a PE image file"},
                        {"/dev/zero", "is not a regular file: expected a PE image file"},
                        {Huge, "is larger than 16 MiB: expected a PE image file of at most 16777216 bytes"}};
  std::string A = SourceDir + "/examples/default.json";
  const std::vector<std::vector<std::string>> Commands = {
      {"run"}, {"sweep"}, {"sweep", "--vary", "revision=1,12"}, {"diff", A, A}};
  for (const Case &C : Cases) {
    for (const char *Option : {"--pei-image", "--dxe-image"}) {
      for (std::vector<std::string> Args : Commands) {
        Args.insert(Args.end(), {"--engine", "image", Option, C.Path});
        CliRun R = Cli(Args);
        EXPECT_EQ(R.Code, 2) << Args[0] << " " << Option << " " << C.Path;
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "korvane-sim: " + C.Path + ": " + C.Expected + "\n");
      }
    }
  }
  for (const std::string &Path : {Fifo, Huge}) std::remove(Path.c_str());
  rmdir(Dir.c_str());
}

// The engine stops the pre-memory image's dead loops at CpuDeadLoop and
// reads the driver's state at gDxe through the linker maps; an image copied
// without its map (or with another image's map) is refused before any boot,
// rather than looping to the watchdog or reporting a frequency of 0 Hz.
TEST_F(ImageEngine, ImagesWithoutTheirLinkerMapAreRefused) {
  std::string Dir = testing::TempDir() + "korvane-engine-maps-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(Dir.c_str(), 0700), 0);
  const std::string PeiMap = PeiImage.substr(0, PeiImage.size() - 4) + ".map";
  const std::string DxeMap = DxeImage.substr(0, DxeImage.size() - 4) + ".map";
  struct Case {
    const char *Name, *Option, *Image, *Map;  // Map "" = none beside the copy
    const char *Expected;                     // after "<copy>: "
  };
  const Case Cases[] = {
      {"pei-no-map", "--pei-image", "pei", "", "no linker map at %M: expected the .map the build writes beside the image"},
      {"dxe-no-map", "--dxe-image", "dxe", "", "no linker map at %M: expected the .map the build writes beside the image"},
      {"pei-other-map", "--pei-image", "pei", "dxe",
       "its linker map %M names no CpuDeadLoop: expected the .map the build writes beside the image"},
      {"dxe-other-map", "--dxe-image", "dxe", "pei",
       "its linker map %M names no symbol starting ?gDxe@: expected the .map the build writes beside the image"},
  };
  std::vector<std::string> Made;
  for (const Case &C : Cases) {
    std::string Base = Dir + "/" + C.Name, Copy = Base + ".efi", Map = Base + ".map";
    std::ofstream(Copy, std::ios::binary) << Slurp(std::string(C.Image) == "pei" ? PeiImage : DxeImage);
    Made.push_back(Copy);
    if (*C.Map) {
      std::ofstream(Map, std::ios::binary) << Slurp(std::string(C.Map) == "pei" ? PeiMap : DxeMap);
      Made.push_back(Map);
    }
    std::string Expected = C.Expected;
    Expected.replace(Expected.find("%M"), 2, Map);
    for (const char *Engine : {"image", "both"}) {
      CliRun R = Cli({"run", "--engine", Engine, C.Option, Copy});
      EXPECT_EQ(R.Code, 2) << C.Name << " " << Engine;
      EXPECT_EQ(R.Out, "") << C.Name << " " << Engine;
      EXPECT_EQ(R.Err, "korvane-sim: " + Copy + ": " + Expected + "\n") << C.Name << " " << Engine;
    }
  }
  for (const std::string &Path : Made) std::remove(Path.c_str());
  rmdir(Dir.c_str());
}

// A sweep's progress into something that is not a terminal (a log, this
// test's stream) is whole lines, never carriage returns, one at each
// quarter once the sweep has run longer than a second. The sweep's clock is
// the test's own: half a second a reading, so the calls after 64 and 128
// boots (0.5 and 1.0 s in) show nothing and those after 192 and 256 do.
unsigned ClockReadings = 0;
double HalfSecondsTicking() { return 0.5 * ++ClockReadings; }

TEST_F(ImageEngine, SweepProgressIntoALogIsWholeLines) {
  korvane::SweepProgressTiming Saved = korvane::SweepProgressTimer;
  korvane::SweepProgressTimer = {HalfSecondsTicking, 1.0};
  ClockReadings = 0;
  CliRun R = Cli({"sweep", "--engine", "image", "--vary", "revision=0-15", "--vary", "p=0-3", "--vary", "q=0-3"});
  korvane::SweepProgressTimer = Saved;
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "sweep: 192/256 boots\nsweep: 256/256 boots\n");
}

TEST(ImageEngineOptions, BadEngineOrImageIsRefused) {
  CliRun Bad = Cli({"run", "--engine", "qemu"});
  EXPECT_EQ(Bad.Code, 2);
  EXPECT_NE(Bad.Err.find("expected host, image or both"), std::string::npos) << Bad.Err;
  std::string NotAnImage = testing::TempDir() + "korvane-engine-not-an-image.efi";
  std::ofstream(NotAnImage) << "text";
  CliRun Missing = Cli({"run", "--engine", "image", "--pei-image", NotAnImage});
  EXPECT_EQ(Missing.Code, 2);
  EXPECT_NE(Missing.Err.find(NotAnImage), std::string::npos) << Missing.Err;
  EXPECT_EQ(Missing.Out, "");
}

}  // namespace
