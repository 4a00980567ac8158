/*
 * Folds a run's boots into a RunSummary and renders that summary as the text report's closing
 * line. Summarize counts boots and reset requests, records the numbers of boots that stopped in
 * the pre-memory dead loop, and collects anomaly sentences, each prefixed "boot N: ". SummaryLine
 * only reads the finished summary, so Summarize has to run first.
 */
#include "report/RunSummary.h"

#include "records/Names.h"

namespace korvane {

RunSummary Summarize(const RunResult &Run) {
  RunSummary S;
  S.Boots = unsigned(Run.Boots.size());
  for (const BootResult &B : Run.Boots) {
    std::string Boot = "boot " + std::to_string(B.Number) + ": ";
    S.ResetsRequested += B.ResetRequested ? 1 : 0;
    if (B.PeiStopped) S.StoppedInDeadLoop.push_back(B.Number);
    for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
      S.Anomalies.push_back(Boot + "sideband write to port " + Hex(T.Port, 2) + " gave up after " + Grouped(T.Polls) +
                            " polls: pad " + PadName(T.Pad) + " not locked");
    }
    // An entry that failed: the platform unloads the module (driver phase)
    // or goes on without its hooks.
    for (const char *Entry : {HOOK_PEI_ENTRY, HOOK_DXE_ENTRY}) {
      const HookRun *H = FindHook(B, Entry);
      // The top bit of the 64-bit status marks an error code. An entry that did not run, or that
      // recorded no status, never yields an anomaly here.
      if (H != nullptr && H->Ran && H->HasStatus && (H->Status >> 63) != 0) {
        // The hook name's first character tells the two entries apart. Only the driver-phase
        // wording adds the consequence of the failure.
        S.Anomalies.push_back(Boot + (Entry[0] == 'p' ? "pre-memory entry" : "driver-phase entry") + " returned " +
                              StatusName(H->Status) + (Entry[0] == 'p' ? "" : ": the driver is unloaded, no hooks, no notifications"));
      }
    }
    if (B.DxeRan && B.TscCalibrationRan && B.TscHz == 0) S.Anomalies.push_back(Boot + "calibrated TSC frequency 0 Hz");
  }
  // Only the last boot decides this, and an empty run gives false.
  S.ResetPending = !Run.Boots.empty() && Run.Boots.back().ResetRequested;
  return S;
}

std::string SummaryLine(const RunSummary &S) {
  // With 1 boot and 0 resets this yields "Summary: 1 boot, 0 resets requested", and the singular
  // or plural follows each count.
  std::string Line = "Summary: " + std::to_string(S.Boots) + (S.Boots == 1 ? " boot" : " boots") + ", " +
                     std::to_string(S.ResetsRequested) + (S.ResetsRequested == 1 ? " reset" : " resets") + " requested";
  if (S.ResetPending) Line += ", the last one still pending: the run stopped at the boot limit";
  for (unsigned N : S.StoppedInDeadLoop) Line += "; boot " + std::to_string(N) + " stopped in CpuDeadLoop";
  if (S.Anomalies.empty()) return Line + "; no anomalies\n";
  Line += "; " + std::to_string(S.Anomalies.size()) + (S.Anomalies.size() == 1 ? " anomaly" : " anomalies") + ":";
  // Each anomaly goes on its own indented line after the count.
  for (const std::string &A : S.Anomalies) Line += "\n  " + A;
  return Line + "\n";
}

}  // namespace korvane
