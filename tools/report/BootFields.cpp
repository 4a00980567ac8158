#include "report/BootFields.h"

namespace korvane {

using nlohmann::ordered_json;

namespace {

// Every field of the boot, section by section, in report order.
std::vector<BootField> AllFields(const BootResult &B) {
  std::vector<BootField> F;
  if (B.DxeRan) {
    const bool Revision = B.DriverRevisionRead;
    F.push_back({"driver", "boardRevision", Revision ? ordered_json(B.DriverRevision) : ordered_json(nullptr),
                 "board revision as the entry read it", "board revision",
                 Revision ? std::to_string(B.DriverRevision) : "not read",
                 Revision && B.DriverRevision != B.DeclaredRevision
                     ? " (the board file declares " + std::to_string(B.DeclaredRevision) + ")"
                     : ""});
    const bool Tsc = B.TscCalibrationRan;
    F.push_back({"driver", "tscHz", Tsc ? ordered_json(B.TscHz) : ordered_json(nullptr), "calibrated TSC frequency",
                 "calibrated TSC frequency", Tsc ? std::to_string(B.TscHz) + " Hz" : "not calibrated",
                 Tsc ? "" : " (the entry ended before its calibration)"});
  }
  return F;
}

}  // namespace

std::vector<BootField> BootFields(const BootResult &B, const std::string &Section) {
  std::vector<BootField> Of;
  for (BootField &F : AllFields(B)) {
    if (F.Section == Section) Of.push_back(std::move(F));
  }
  return Of;
}

std::string BootFieldLine(const BootField &F, const char *Indent) {
  return Indent + F.Label + ": " + F.Value + F.Note + "\n";
}

}  // namespace korvane
