/*
 * Builds a Chrome trace-event document from a run. Metadata events name one process and three
 * tracks (boots, pre-memory, driver). Then, per boot, it emits a complete slice on the boots
 * track, one slice per hook that ran on its phase's track, counter samples of transaction counts,
 * and an instant event when the boot stopped or requested a reset. A single clock, NowNs, advances
 * only by the durations of hooks that ran, so boots are laid end to end with no gaps. TimelineText
 * re-serialises the same JSON with one event per line.
 */
#include "report/Timeline.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "report/BootFields.h"
#include "report/Report.h"

namespace korvane {

using nlohmann::ordered_json;

namespace {

constexpr int PID = 1;
// The track ids double as the sort indices below, so the tracks appear in this order.
constexpr int TID_BOOTS = 1, TID_PRE_MEMORY = 2, TID_DRIVER = 3;

bool IsPreMemory(const std::string &Hook) {
  const BootStep *S = FindBootStep(Hook);
  // A hook missing from the boot step table counts as not pre-memory and lands on the driver
  // track.
  return S != nullptr && S->Phase == BootPhase::PreMemory;
}

// Installing the setup-item and SMBIOS services and signalling ready-to-boot
// run the firmware's notification callbacks; the rest are calls of the
// entries and hook slots.
bool IsNotification(const std::string &Hook) {
  const BootStep *S = FindBootStep(Hook);
  return S != nullptr && S->Notification;
}

ordered_json Meta(const char *What, int Tid, const std::string &Name) {
  ordered_json E = {{"name", What}, {"ph", "M"}, {"pid", PID}, {"tid", Tid}, {"args", {{"name", Name}}}};
  return E;
}

}  // namespace

ordered_json TimelineJson(const RunResult &Run) {
  ordered_json Events = ordered_json::array();
  Events.push_back(Meta("process_name", TID_BOOTS, "korvane-sim: board " + Run.BoardName));
  Events.push_back(Meta("thread_name", TID_BOOTS, "boots"));
  Events.push_back(Meta("thread_name", TID_PRE_MEMORY, "pre-memory phase"));
  Events.push_back(Meta("thread_name", TID_DRIVER, "driver phase"));
  for (int Tid : {TID_BOOTS, TID_PRE_MEMORY, TID_DRIVER}) {
    // Each track's sort index is its own id.
    Events.push_back({{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", PID}, {"tid", Tid}, {"args", {{"sort_index", Tid}}}});
  }

  // Time in whole nanoseconds since the first boot started, shown in
  // microseconds (the format's unit).
  uint64_t NowNs = 0;
  auto Us = [](uint64_t Ns) { return double(Ns) / 1000.0; };
  for (const BootResult &B : Run.Boots) {
    // Events in time order: the boot's slice, then its hooks.
    std::vector<uint64_t> DurNs;
    uint64_t BootNs = 0;
    for (const HookRun &H : B.Hooks) {
      // A hook's modelled cost in microseconds is rounded to whole nanoseconds, so 2.5 µs becomes
      // 2500 ns. It is computed for every hook, even one that did not run, so that DurNs[I] stays
      // aligned with B.Hooks[I].
      DurNs.push_back(uint64_t(std::llround(EstimateMicroseconds(H.Tx) * 1000.0)));
      // The boot slice sums only hooks that ran, which matches how far NowNs advances below. The
      // slice therefore ends exactly where the boot's last hook ends.
      if (H.Ran) BootNs += DurNs.back();
    }
    Events.push_back({{"name", "boot " + std::to_string(B.Number)},
                      {"cat", "boot"},
                      {"ph", "X"},
                      {"pid", PID},
                      {"tid", TID_BOOTS},
                      {"ts", Us(NowNs)},
                      {"dur", Us(BootNs)},
                      {"args", {{"estimatedUs", B.EstimatedUs}, {"resetRequested", B.ResetRequested}}}});
    for (size_t I = 0; I < B.Hooks.size(); I++) {
      const HookRun &H = B.Hooks[I];
      // A hook that did not run gets no slice and takes no time on the clock.
      if (!H.Ran) continue;
      ordered_json Args = TransactionCounts(H.Tx);
      Args["boot"] = B.Number;
      if (H.HasStatus) Args["status"] = StatusName(H.Status);
      // A pre-memory entry that stopped in the dead loop shows that stop in place of its recorded
      // status.
      if (H.Name == HOOK_PEI_ENTRY && B.PeiStopped) Args["status"] = "stopped in CpuDeadLoop";
      Events.push_back({{"name", H.Name},
                        {"cat", IsNotification(H.Name) ? "notification" : "hook"},
                        {"ph", "X"},
                        {"pid", PID},
                        {"tid", IsPreMemory(H.Name) ? TID_PRE_MEMORY : TID_DRIVER},
                        {"ts", Us(NowNs)},
                        {"dur", Us(DurNs[I])},
                        {"args", Args}});
      // The counter sample sits at the hook's start and carries the same counts as the slice's
      // args.
      Events.push_back({{"name", "bus transactions"}, {"ph", "C"}, {"pid", PID}, {"ts", Us(NowNs)}, {"args", TransactionCounts(H.Tx)}});
      NowNs += DurNs[I];
    }
    // A closing sample with an empty transaction record stops the last hook's counts from carrying
    // on past the boot's end.
    Events.push_back({{"name", "bus transactions"}, {"ph", "C"}, {"pid", PID}, {"ts", Us(NowNs)}, {"args", TransactionCounts({})}});
    // A stop takes precedence over a reset request, and it is marked on the pre-memory track
    // instead of the driver track.
    const char *End = B.PeiStopped ? "stopped in CpuDeadLoop" : B.ResetRequested ? "reset requested" : nullptr;
    if (End != nullptr) {
      // The instant event's "s": "p" gives it process scope.
      Events.push_back({{"name", End}, {"cat", "boot"}, {"ph", "i"}, {"s", "p"}, {"pid", PID},
                        {"tid", B.PeiStopped ? TID_PRE_MEMORY : TID_DRIVER}, {"ts", Us(NowNs)}});
    }
  }
  ordered_json J;
  J["traceEvents"] = Events;
  // This only sets how the viewer displays time; every "ts" and "dur" value stays in microseconds.
  J["displayTimeUnit"] = "ms";
  J["otherData"] = {{"board", Run.BoardName}, {"file", Run.BoardFile},
                    {"timeModel", "documented cost per bus transaction (docs/transaction-costs.md)"}};
  return J;
}

std::string TimelineText(const RunResult &Run) {
  ordered_json J = TimelineJson(Run);
  std::string Text = "{\"traceEvents\": [\n";
  const ordered_json &Events = J["traceEvents"];
  // Each event is dumped compactly, and every event but the last is followed by a comma, so the
  // text parses as the same JSON that TimelineJson returns.
  for (size_t I = 0; I < Events.size(); I++) Text += Events[I].dump() + (I + 1 < Events.size() ? ",\n" : "\n");
  Text += "],\n\"displayTimeUnit\": " + J["displayTimeUnit"].dump() + ",\n\"otherData\": " + J["otherData"].dump() + "\n}\n";
  return Text;
}

}  // namespace korvane
