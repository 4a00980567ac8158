#include "report/Guards.h"

#include "records/Names.h"

namespace korvane {

const std::vector<std::string> REPORTED_GUARDS = {"vpd-entry-unusable", "tsc-calibration-bound", "vpd-flag-bound",
                                                  "sideband-poll-bound", "missing-token-service"};

std::vector<GuardMark> GuardsDecided(const BootResult &B) {
  std::vector<GuardMark> Marks;
  for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
    Marks.push_back({"sideband-poll-bound", "the sideband bridge stayed busy: the lock of pad " + PadName(T.Pad) +
                                                " was given up after " + Grouped(T.Polls) +
                                                " polls and the boot went on"});
  }
  const HookRun *Entry = FindHook(B, HOOK_DXE_ENTRY);
  if (Entry != nullptr && Entry->Ran && Entry->HasStatus && !B.TscCalibrationRan && (Entry->Status >> 63) != 0) {
    Marks.push_back({"missing-token-service", "the driver-phase entry found no token service or a configuration base "
                                              "of 0 and returned " +
                                                  StatusName(Entry->Status) + " before any hardware access"});
  }
  if (B.TscCalibrationRan && B.TscHz == 0) {
    Marks.push_back({"tsc-calibration-bound", "the power-management timer did not advance: the calibration gave up "
                                              "after 65,536 timer reads and left the frequency at 0"});
  }
  for (const VpdHandshake &H : B.Why.VpdReads) {
    if (H.Completed) continue;
    Marks.push_back({"vpd-flag-bound", "the VPD read at " + H.Function.Text() + " saw no completion flag in " +
                                           Grouped(H.Polls) + " polls: the VPD read failed and every port read its "
                                                              "registers"});
    break;
  }
  // A VPD read that succeeded, on a revision that uses its text: a port that
  // still read its registers had no usable entry.
  bool VpdUsed = B.MacHookRan && (B.MacStatus >> 63) == 0 && !B.Why.VpdReads.empty() &&
                 !(B.DriverRevisionRead && B.DriverRevision == 1);
  if (VpdUsed) {
    std::string Ports;
    for (const MacPort &P : B.Macs) {
      if (P.Source == "register" || P.Source == "serial-number") Ports += (Ports.empty() ? "" : ", ") + std::to_string(P.Port);
    }
    if (!Ports.empty()) {
      Marks.push_back({"vpd-entry-unusable", "port" + std::string(Ports.find(',') == std::string::npos ? " " : "s ") +
                                                 Ports + " read the controller's registers: the VPD held no entry of "
                                                         "twelve hexadecimal digits for them"});
    }
  }
  return Marks;
}

}  // namespace korvane
