#include "boot/Engines.h"

#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "ImageRunner.h"
#include "PeImage.h"

namespace korvane {

namespace {

bool IsFile(const std::string &Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The folder of the running program (/proc/self/exe), or "" when unknown.
std::string ProgramFolder() {
  char Buf[PATH_MAX];
  ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  if (N <= 0) return "";
  std::string Path(Buf, size_t(N));
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? "" : Path.substr(0, Slash);
}

// Where the images are found when none is named, relative to the program
// itself, so that an installed or unpacked copy works from any prefix: the
// installed layout (PREFIX/bin/korvane-sim beside
// PREFIX/share/korvane-sim/firmware/), else the build tree the program was
// built in (a folder above it holding firmware/pei/ and firmware/dxe/).
std::string DefaultImage(const std::string &Name, const char *BuildFolder) {
  std::string Folder = ProgramFolder();
  std::string Installed = Folder + "/../share/korvane-sim/firmware/" + Name;
  if (Folder.empty() || IsFile(Installed)) return Installed;
  std::string Up = Folder;
  for (int Level = 0; Level < 4; Level++) {
    std::string Built = Up + "/firmware/" + BuildFolder + "/" + Name;
    if (IsFile(Built)) return Built;
    Up += "/..";
  }
  throw InputError(Name, "", "not found beside korvane-sim (" + Installed +
                                 ") nor in the build tree it was built in; expected an installed korvane-sim, a build "
                                 "with the firmware images, or --pei-image FILE and --dxe-image FILE");
}

}  // namespace

Engines::Engines() = default;
Engines::~Engines() = default;

sim::ModuleRunner *Engines::Runner() const { return Mode == "host" ? nullptr : Image.get(); }

std::unique_ptr<Engines> MakeEngines(const std::string &Mode, const std::string &PeiImage,
                                     const std::string &DxeImage) {
  auto E = std::make_unique<Engines>();
  E->Mode = Mode;
  if (Mode == "host") return E;
  std::string Pei = PeiImage.empty() ? DefaultImage("KorvanePeiDriver.efi", "pei") : PeiImage;
  std::string Dxe = DxeImage;
  try {
    // An image named on the command line is read first, so that its own
    // fault is the one reported even where the other image is not at hand.
    if (!PeiImage.empty()) sim::engine::PeImage::Load(PeiImage);
    if (Dxe.empty()) Dxe = DefaultImage("KorvaneDxeDriver.efi", "dxe");
    E->Image = std::make_unique<sim::engine::ImageRunner>(Pei, Dxe);
  } catch (const sim::engine::ImageError &Err) {
    std::string Text = Err.what();
    std::string File = !Dxe.empty() && Text.rfind(Dxe, 0) == 0 ? Dxe : Pei;
    throw InputError(File, "", Text.size() > File.size() + 2 ? Text.substr(File.size() + 2) : Text);
  } catch (const sim::engine::ImageFault &Err) {
    throw InputError(Pei, "", Err.what());
  }
  return E;
}

std::string StackText(const Engines &E) {
  if (!E.Image) return "";
  std::string Out = "Stack used in the images (lowest address written, from the top of the stack):\n";
  for (const auto &U : E.Image->StackUses()) {
    char Buf[128];
    std::snprintf(Buf, sizeof Buf, "  %-20s %6llu bytes\n", U.Hook.c_str(), (unsigned long long)U.Bytes);
    Out += Buf;
  }
  return Out;
}

}  // namespace korvane
