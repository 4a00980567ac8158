#include "commands/EngineCompare.h"

#include <cstring>
#include <vector>

#include "ImageRunner.h"
#include "TraceCompare.h"
#include "records/SameResult.h"
#include "report/Report.h"

namespace korvane {

namespace {

// Whether two reports would be written as the same text, told without
// writing them: same types, keys in the same order, same strings and the
// same bits of every number. (Values that differ only in type or in the
// sign of a zero may still print alike: the texts tell those apart.)
bool SameReport(const nlohmann::ordered_json &A, const nlohmann::ordered_json &B) {
  using Json = nlohmann::ordered_json;
  if (A.type() != B.type()) return false;
  switch (A.type()) {
    case Json::value_t::object: {
      if (A.size() != B.size()) return false;
      for (auto I = A.begin(), J = B.begin(); I != A.end(); ++I, ++J) {
        if (I.key() != J.key() || !SameReport(*I, *J)) return false;
      }
      return true;
    }
    case Json::value_t::array:
      if (A.size() != B.size()) return false;
      for (size_t I = 0; I < A.size(); I++) {
        if (!SameReport(A[I], B[I])) return false;
      }
      return true;
    case Json::value_t::number_float: {
      double X = A.get<double>(), Y = B.get<double>();
      return std::memcmp(&X, &Y, sizeof X) == 0;
    }
    default:
      return A == B;
  }
}

}  // namespace

std::string CompareEngines(const Board &B, const RunOptions &Options, Engines &E) {
  std::vector<sim::engine::TracedEntry> &HostTrace = E.HostTrace, &ImageTrace = E.ImageTrace;
  HostTrace.clear();
  ImageTrace.clear();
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
  // Results that are the same in every member give the same reports: only
  // results that differ are written as reports to be compared (a difference
  // there may still not show in the reports) and named.
  if (Diff.empty() && !SameResult(HostRun, ImageRun)) {
    nlohmann::ordered_json HostReport = ReportJson(HostRun), ImageReport = ReportJson(ImageRun);
    if (!SameReport(HostReport, ImageReport)) {
      Diff = sim::engine::FirstTextDifference("host", HostReport.dump(1), "image", ImageReport.dump(1));
    }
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
