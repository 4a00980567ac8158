#include "commands/EngineCompare.h"

#include <vector>

#include "ImageRunner.h"
#include "TraceCompare.h"
#include "report/Report.h"

namespace korvane {

std::string CompareEngines(const Board &B, const RunOptions &Options, Engines &E) {
  std::vector<sim::engine::TracedEntry> HostTrace, ImageTrace;
  RunOptions H = Options;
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
    ImageRun = RunBoard(B, I);
  } catch (const sim::engine::ImageFault &F) {
    // The image stopped where the host build went on: a difference.
    Fault = F.what();
  }
  std::string Diff = sim::engine::FirstDifference({"host", &HostTrace, sizeof(void *)}, {"image", &ImageTrace, 4});
  if (!Fault.empty()) return Diff + Fault + "\n";
  if (Diff.empty()) {
    Diff = sim::engine::FirstTextDifference("host", ReportJson(HostRun).dump(1), "image", ReportJson(ImageRun).dump(1));
  }
  return Diff;
}

std::function<bool(const Board &)> BothEnginesCheck(Engines &E, const RunOptions &Options, std::string &Diff) {
  if (E.Mode != "both") return nullptr;
  return [&E, Options, &Diff](const Board &B) {
    Diff = CompareEngines(B, Options, E);
    return Diff.empty();
  };
}

}  // namespace korvane
