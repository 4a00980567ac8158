#include "report/Guards.h"

#include "Board/BoardIoMap.h"
#include "records/Names.h"
#include "report/VpdWalk.h"

namespace korvane {

const std::vector<std::string> REPORTED_GUARDS = {
    "vpd-entry-not-hex",  "vpd-count-short",         "tsc-calibration-bound",
    "vpd-flag-bound",     "vpd-tag-unknown",         "vpd-walk-bound",
    "sideband-poll-bound", "missing-token-service",  "link-retry-limit",
    "root-port-without-secondary-bus", "zero-layout-token", "bus-transport-absent",
    "setup-service-unusable", "smbios-edit-service-absent", "vpd-entry-lower-case",
    "bmc-read-attempts",  "report-attempts-bound", "register-access-absent", "startup-block-bound",
    "entry-failure-undone", "capability-list-loop"};

namespace {

constexpr uint64_t STARTUP_BLOCK_KEPT = 128;  // bytes of the start-up block the driver-phase module keeps
constexpr size_t CAPABILITY_WALK_LIMIT = 48;  // capabilities a 256-byte configuration space can hold

std::string PortList(const std::vector<unsigned> &Ports) {
  std::string Text = Ports.size() == 1 ? "port " : "ports ";
  for (size_t I = 0; I < Ports.size(); I++) Text += (I == 0 ? "" : ", ") + std::to_string(Ports[I]);
  return Text;
}

bool IsHexText(const std::string &Entry) {
  for (char C : Entry) {
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::vector<GuardMark> GuardsDecided(const BootResult &B) {
  std::vector<GuardMark> Marks;
  for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
    Marks.push_back({"sideband-poll-bound", "the sideband bridge stayed busy: the lock of pad " + PadName(T.Pad) +
                                                " was given up after " + Grouped(T.Polls) +
                                                " polls and the boot went on"});
  }
  const HookRun *Configure = FindHook(B, HOOK_CONFIGURE);
  if (Configure != nullptr && Configure->Ran && Configure->Tx.Smbus == 0) {
    Marks.push_back({"bus-transport-absent", "no SMBus transport: the multiplexer was not set and no card EEPROM "
                                             "was read"});
  }
  if (Configure != nullptr && Configure->Ran && Configure->Tx.Ipmi == 0) {
    Marks.push_back({"bus-transport-absent", "no IPMI transport: the BMC card byte was not asked for and no "
                                             "port-kind report was sent"});
  }
  if (Configure != nullptr && Configure->Ran && !B.BmcReadDone && B.Why.BmcReadFailures >= 3) {
    Marks.push_back({"bmc-read-attempts", "the BMC card byte read failed " + std::to_string(B.Why.BmcReadFailures) +
                                              " times: the firmware gave up and took the byte as 0"});
  }
  if (Configure != nullptr && Configure->Ran && B.HasReport && !B.ReportSent) {
    Marks.push_back({"report-attempts-bound", "the BMC refused the port-kind report " +
                                                  std::to_string(B.ReportAttempts) +
                                                  " times: the firmware gave up and the boot went on"});
  }
  const HookRun *Entry = FindHook(B, HOOK_DXE_ENTRY);
  if (Entry != nullptr && Entry->Ran && Entry->HasStatus && !B.TscCalibrationRan && (Entry->Status >> 63) != 0) {
    Marks.push_back({"missing-token-service", "the driver-phase entry found no token service or a configuration base "
                                              "of 0 and returned " +
                                                  StatusName(Entry->Status) + " before any hardware access"});
  }
  if (Entry != nullptr && Entry->Ran && B.Why.RegisterAccessMissing) {
    Marks.push_back({"register-access-absent", "the register access protocol is not installed: configuration "
                                               "addresses came from the configuration base (token 117)"});
  }
  if (B.Why.StartupBlockSizeRead && B.Why.StartupBlockSize > STARTUP_BLOCK_KEPT) {
    Marks.push_back({"startup-block-bound", "the start-up block (token 36) is " + Grouped(B.Why.StartupBlockSize) +
                                                " bytes: the module kept its first 128"});
  }
  // An entry that failed after it started its work: what it had installed
  // is gone again (the hook interface is not there after it).
  if (Entry != nullptr && Entry->Ran && Entry->HasStatus && (Entry->Status >> 63) != 0 && B.TscCalibrationRan &&
      !B.HooksDxeFound) {
    Marks.push_back({"entry-failure-undone", "the driver-phase entry failed with " + StatusName(Entry->Status) +
                                                 ": its hook interface was uninstalled and its events closed"});
  }
  if (B.TscCalibrationRan && B.TscHz == 0) {
    Marks.push_back({"tsc-calibration-bound", "the power-management timer did not advance: the calibration gave up "
                                              "after 65,536 timer reads and left the frequency at 0"});
  }
  // A link read as untrained with no reset after it: the retry counter had
  // reached its limit.
  if (!B.Why.ResetWritten) {
    for (const LinkStatusRead &L : B.Why.LinkReads) {
      if (L.Value == ROOT_PORT_LINK_TRAINED) continue;
      Marks.push_back({"link-retry-limit", "the link at root port " + L.Port.Text() + " read " + Hex(L.Value, 2) +
                                               " (not trained) with the retry counters at " +
                                               std::to_string(B.CmosE8Before) + " and " +
                                               std::to_string(B.CmosE9Before) +
                                               ": the retries were used up, so no reset and the boot went on"});
      break;
    }
  }
  if (B.MacHookRan) {
    // Nothing written: the root port's secondary bus read 0.
    bool NothingWritten = !B.NicClassWritten;
    for (const MacPort &P : B.Macs) NothingWritten = NothingWritten && P.Source == "none";
    if (NothingWritten && !B.Why.SecondaryBusReads.empty() && B.Why.SecondaryBusReads.front().Secondary == 0) {
      Marks.push_back({"root-port-without-secondary-bus",
                       "root port " + B.Why.SecondaryBusReads.front().Port.Text() +
                           " has secondary bus 0: the address hook returned at once and wrote nothing"});
    }
    if (B.Why.LayoutTokenRead && B.Why.LayoutToken == 0) {
      Marks.push_back({"zero-layout-token", "token 42 (network layout) read 0: the ports were read as four "
                                            "functions of one controller"});
    }
  }
  for (const VpdHandshake &H : B.Why.VpdReads) {
    if (H.Completed) continue;
    Marks.push_back({"vpd-flag-bound", "the VPD read at " + H.Function.Text() + " saw no completion flag in " +
                                           Grouped(H.Polls) + " polls: the VPD read failed and every port read its "
                                                              "registers"});
    break;
  }
  for (const CapabilityWalk &C : B.Why.CapabilityWalks) {
    if (C.Ids.size() < CAPABILITY_WALK_LIMIT) continue;
    Marks.push_back({"capability-list-loop", "the capability list of " + C.Function.Text() + " did not end: the walk "
                                             "stopped after " + std::to_string(C.Ids.size()) +
                                             " capabilities, as if there were no VPD"});
    break;
  }
  bool VpdReadsCompleted = !B.Why.VpdReads.empty() && B.Why.VpdReads.back().Completed;
  if (B.MacHookRan && VpdReadsCompleted) {
    VpdWalk Walk = WalkVpd(B.Why.VpdBytes);
    bool Failed = (B.MacStatus >> 63) != 0;
    if (Failed && (Walk.End == VpdWalk::FirstTagNotIdentifier || Walk.End == VpdWalk::TagNotResource)) {
      Marks.push_back({"vpd-tag-unknown", "VPD tag " + Hex(Walk.Tag, 2) + " at address " + Hex(Walk.TagAt, 4) +
                                              (Walk.End == VpdWalk::FirstTagNotIdentifier
                                                   ? " where the identifier string (0x82) begins"
                                                   : " is no resource the firmware knows") +
                                              ": the walk stopped and every port read its registers"});
    } else if (Failed && Walk.End == VpdWalk::PastAddressSpace) {
      Marks.push_back({"vpd-walk-bound", "the VPD resource at address " + Hex(Walk.TagAt, 4) +
                                             " runs past the VPD address space: the walk stopped there and every "
                                             "port read its registers"});
    }
    // A VPD read that succeeded, on a revision that uses its text: a port
    // that still read its registers had no entry, or one that is not hex.
    if (!Failed && !(B.DriverRevisionRead && B.DriverRevision == 1)) {
      std::vector<unsigned> NoEntry, NotHex, LowerCase;
      for (const MacPort &P : B.Macs) {
        if (P.Source == "vpd-text" && P.Port < Walk.Count &&
            Walk.Entries[P.Port].find_first_of("abcdef") != std::string::npos) {
          LowerCase.push_back(P.Port);
        }
        if (P.Source == "vpd-text" || P.Source == "none") continue;
        if (P.Port >= Walk.Count) {
          NoEntry.push_back(P.Port);
        } else if (!IsHexText(Walk.Entries[P.Port])) {
          NotHex.push_back(P.Port);
        }
      }
      if (!NotHex.empty()) {
        Marks.push_back({"vpd-entry-not-hex", PortList(NotHex) + " read the controller's registers: " +
                                                  (NotHex.size() == 1 ? "its VPD entry is" : "their VPD entries are") +
                                                  " not twelve hexadecimal digits"});
      }
      if (!LowerCase.empty()) {
        Marks.push_back({"vpd-entry-lower-case", PortList(LowerCase) + " took " +
                                                     (LowerCase.size() == 1 ? "its VPD entry" : "their VPD entries") +
                                                     " in lower-case hexadecimal digits as the same digits in "
                                                     "capitals"});
      }
      if (!NoEntry.empty()) {
        Marks.push_back({"vpd-count-short", PortList(NoEntry) + " read the controller's registers: the VPD's entry "
                                                                "count left " +
                                                (NoEntry.size() == 1 ? "it" : "them") + " without an entry"});
      }
    }
  }
  const HookRun *Setup = FindHook(B, HOOK_SETUP_ITEMS);
  if (Setup != nullptr && Setup->Ran && !B.SetupServicePresent) {
    Marks.push_back({"setup-service-unusable", "the setup-item service could not be located: nothing was "
                                               "suppressed"});
  }
  const HookRun *Prune = FindHook(B, HOOK_SLOT_PRUNING);
  if (Prune != nullptr && Prune->Ran && !B.SmbiosServicePresent) {
    Marks.push_back({"smbios-edit-service-absent", "the SMBIOS editing service is not installed: no structure was "
                                                   "deleted"});
  }
  return Marks;
}

}  // namespace korvane
