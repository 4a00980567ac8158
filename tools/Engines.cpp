/*
 * Builds the set of engines that run board hooks, either as host code or from loaded PEI and DXE
 * images. MakeEngines loads the images unless the mode is "host", and turns a load failure into an
 * InputError that names the failing file. CompareEngines runs the board twice, first with no
 * runner and then with the image runner, records both traces and returns the first difference it
 * finds. StackText lists how much stack each hook used in the images.
 */
#include "Engines.h"

#include <cstdio>

#include "ImageRunner.h"
#include "Report.h"
#include "TraceCompare.h"

#ifndef KORVANE_PEI_IMAGE_PATH
// The default path used when the caller gives an empty image path; a build definition can replace
// it.
#define KORVANE_PEI_IMAGE_PATH "KorvanePeiDriver.efi"
#endif
#ifndef KORVANE_DXE_IMAGE_PATH
#define KORVANE_DXE_IMAGE_PATH "KorvaneDxeDriver.efi"
#endif

namespace korvane {

Engines::Engines() = default;
Engines::~Engines() = default;

// Host mode yields null, which tells RunBoard to use host code.
sim::ModuleRunner *Engines::Runner() const { return Mode == "host" ? nullptr : Image.get(); }

std::unique_ptr<Engines> MakeEngines(const std::string &Mode, const std::string &PeiImage,
                                     const std::string &DxeImage) {
  auto E = std::make_unique<Engines>();
  E->Mode = Mode;
  if (Mode == "host") return E;
  std::string Pei = PeiImage.empty() ? KORVANE_PEI_IMAGE_PATH : PeiImage;
  std::string Dxe = DxeImage.empty() ? KORVANE_DXE_IMAGE_PATH : DxeImage;
  try {
    E->Image = std::make_unique<sim::engine::ImageRunner>(Pei, Dxe);
  } catch (const sim::engine::ImageError &Err) {
    std::string Text = Err.what();
    // An error whose text starts with the DXE path is blamed on the DXE file, and any other error
    // on the PEI file. The message drops the path and the two characters after it, and is used
    // whole if it is too short for that.
    std::string File = Text.rfind(Dxe, 0) == 0 ? Dxe : Pei;
    throw InputError(File, "", Text.size() > File.size() + 2 ? Text.substr(File.size() + 2) : Text);
  } catch (const sim::engine::ImageFault &Err) {
    throw InputError(Pei, "", Err.what());
  }
  return E;
}

std::string CompareEngines(const Board &B, const RunOptions &Options, Engines &E) {
  std::vector<sim::engine::TracedEntry> HostTrace, ImageTrace;
  RunOptions H = Options;
  // The caller's trace and runner are cleared so that both runs record only into their own
  // vectors.
  H.Trace = nullptr;
  H.Runner = nullptr;
  H.Record = &HostTrace;
  RunResult HostRun = RunBoard(B, H);
  RunOptions I = H;
  I.Runner = E.Image.get();
  I.Record = &ImageTrace;
  RunResult ImageRun;
  std::string Fault;
  try {
    // If the image run faults, ImageRun keeps its default value and the fault text is appended
    // after the trace difference.
    ImageRun = RunBoard(B, I);
  } catch (const sim::engine::ImageFault &F) {
    // The image stopped where the host build went on: a difference.
    Fault = F.what();
  }
  std::string Diff = sim::engine::FirstDifference({"host", &HostTrace, sizeof(void *)}, {"image", &ImageTrace, 4});
  if (!Fault.empty()) return Diff + Fault + "\n";
  // When the traces match and nothing faulted, the two JSON reports are compared as text, so
  // results that differ still show.
  if (Diff.empty()) {
    Diff = sim::engine::FirstTextDifference("host", ReportJson(HostRun).dump(1), "image", ReportJson(ImageRun).dump(1));
  }
  return Diff;
}

std::string StackText(const Engines &E) {
  // In host mode there is no image, so the result is empty.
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
