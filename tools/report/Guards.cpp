/*
 * Decides which guard marks a boot earned: each check in GuardsDecided reads the BootResult and
 * its Why record and, when the firmware took a bound, a fallback or a failure path, appends a
 * GuardMark with a name from REPORTED_GUARDS and a sentence saying what happened and what
 * followed. Marks come out in check order; several checks stop at their first match, while
 * bus-transport-absent can appear twice. CardNameGuards reruns the firmware's card-name taking on
 * the last card image read, and the VPD marks come from walking the recorded VPD bytes again with
 * WalkVpd.
 */
#include "report/Guards.h"

#include "Board/BoardIoMap.h"
#include "IndustryStandard/IpmiFru.h"
#include "records/Names.h"
#include "report/TextEscape.h"
#include "report/VpdWalk.h"

namespace korvane {

// Every name given to a mark in this file appears in this list.
const std::vector<std::string> REPORTED_GUARDS = {
    "vpd-entry-not-hex",  "vpd-count-short",         "tsc-calibration-bound",
    "vpd-flag-bound",     "vpd-tag-unknown",         "vpd-walk-bound",
    "sideband-poll-bound", "missing-token-service",  "link-retry-limit",
    "root-port-without-secondary-bus", "zero-layout-token", "bus-transport-absent",
    "setup-service-unusable", "smbios-edit-service-absent", "vpd-entry-lower-case",
    "bmc-read-attempts",  "report-attempts-bound", "register-access-absent", "startup-block-bound",
    "entry-failure-undone", "capability-list-loop", "vpd-count-capped", "vpd-entry-cut-to-twelve",
    "card-name-within-buffer", "fru-name-bounds", "controller-absent", "address-text-pool-failure",
    "link-bus-numbers-restored", "slot-scan-bound", "pre-memory-token-service-missing"};

namespace {

// The startup-block message says "its first 128" in its text, so a change here needs that text
// changed too.
constexpr uint64_t STARTUP_BLOCK_KEPT = 128;  // bytes of the start-up block the driver-phase module keeps
// A 256-byte space less its 64-byte header leaves 192 bytes; at 4 bytes per capability that is
// (256 - 64) / 4 = 48.
constexpr size_t CAPABILITY_WALK_LIMIT = 48;  // capabilities a 256-byte configuration space can hold

std::string PortList(const std::vector<unsigned> &Ports) {
  // {3} gives "port 3", {1, 2} gives "ports 1, 2".
  std::string Text = Ports.size() == 1 ? "port " : "ports ";
  for (size_t I = 0; I < Ports.size(); I++) Text += (I == 0 ? "" : ", ") + std::to_string(Ports[I]);
  return Text;
}

// The entry count's character as the report shows it.
std::string CountText(uint8_t Byte) {
  // Bytes 0x20 to 0x7E show as an escaped, quoted character; any other byte shows as two hex
  // digits.
  bool Printable = Byte >= 0x20 && Byte < 0x7F;
  return Printable ? "\"" + EscapeText(std::string(1, char(Byte))) + "\"" : Hex(Byte, 2);
}

bool IsHexText(const std::string &Entry) {
  // Accepts digits of either case and checks no length; an empty entry passes since nothing is
  // rejected.
  for (char C : Entry) {
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'))) return false;
  }
  return true;
}

// The card name as the firmware takes it from its image: a text name cut
// to the buffer, or a FRU name whose length bytes point outside the image
// or past the buffer.
void CardNameGuards(const BootResult &B, std::vector<GuardMark> &Marks) {
  // A copy, so the first erased byte can become the terminator without changing B.
  std::vector<uint8_t> Image = B.CardImage;
  // Erased bytes read 0xFF: the first one ends the name.
  for (uint8_t &Byte : Image) {
    // Only the first 0xFF is turned into 0; bytes after it keep their value.
    if (Byte == 0xFF) {
      Byte = 0;
      break;
    }
  }
  const std::string From = "the card EEPROM read last (" + Hex(B.CardImageAddress, 2) + ")";
  // An image starting with V, U, N is taken as a text name; anything else goes on to the FRU
  // checks.
  if (Image[0] == 'V' && Image[1] == 'U' && Image[2] == 'N') {
    size_t Length = 0;
    while (Length < Image.size() && Image[Length] != 0) Length++;
    // A name shorter than CARD_NAME_SIZE fits with its terminator; one of CARD_NAME_SIZE
    // characters or more is marked, with its first CARD_NAME_SIZE - 1 characters shown as what was
    // kept.
    if (Length < CARD_NAME_SIZE) return;
    std::string Kept(Image.begin(), Image.begin() + (CARD_NAME_SIZE - 1));
    Marks.push_back({"card-name-within-buffer",
                     From + " holds a text name of " +
                         (Length == Image.size() ? "100 bytes or more (no end in the bytes read)"
                                                 : std::to_string(Length) + " characters") +
                         ": the firmware took its first " + std::to_string(CARD_NAME_SIZE - 1) + ", \"" +
                         EscapeText(Kept) + "\""});
    return;
  }
  // A board-area offset of 0 in the header gives no FRU checks and no mark.
  if (Image[FRU_HEADER_BOARD_AREA_OFFSET] == 0) return;
  // The type/length bytes taken whole, type bits included.
  const size_t ManufacturerLength = FRU_HEADER_SIZE + FRU_BOARD_MANUFACTURER_TYPE_LENGTH;
  // The byte counts in full, so 0xC5 skips 197 bytes, not 5; the sum wraps to a byte, e.g. at
  // offset 20 a byte 0xF0 gives 261, masked to 5.
  size_t NameLengthAt = (ManufacturerLength + 1 + Image[ManufacturerLength]) & 0xFF;
  std::string Manufacturer = "the manufacturer's length byte " + Hex(Image[ManufacturerLength], 2) + " at offset " +
                             std::to_string(ManufacturerLength);
  // A length byte beyond the bytes read means no name was taken.
  if (NameLengthAt >= Image.size()) {
    Marks.push_back({"fru-name-bounds", From + " is in FRU form; " + Manufacturer +
                                            " puts the name's length byte at offset " + std::to_string(NameLengthAt) +
                                            ", past the 100 bytes read: the firmware took no card name"});
    return;
  }
  size_t NameLength = Image[NameLengthAt];
  // The test is >=, so a name ending exactly at the image end is also marked: at offset 90 with
  // length 10 in a 100-byte image, 100 >= 100.
  if (NameLength > CARD_NAME_SIZE || NameLengthAt + NameLength >= Image.size()) {
    Marks.push_back({"fru-name-bounds",
                     From + " is in FRU form; the name's length byte at offset " + std::to_string(NameLengthAt) +
                         " reads " + Hex(uint8_t(NameLength), 2) + " (" + std::to_string(NameLength) + " bytes" +
                         (NameLength > CARD_NAME_SIZE
                              ? ", more than the " + std::to_string(CARD_NAME_SIZE) + " the name buffer holds"
                              : std::string(", running past the 100 bytes read")) +
                         "): the firmware took no card name"});
  }
}

}  // namespace

std::vector<GuardMark> GuardsDecided(const BootResult &B) {
  std::vector<GuardMark> Marks;
  // Only the stop caused by the missing token service gives this mark.
  if (B.PeiStopped && B.Why.PeiTokenServiceMissing) {
    Marks.push_back({"pre-memory-token-service-missing", "the pre-memory entry found no configuration token "
                                                         "service: the processor stopped in CpuDeadLoop at the "
                                                         "first token read, before any chipset access"});
  }
  // One mark for each recorded timeout.
  for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
    Marks.push_back({"sideband-poll-bound", "the sideband bridge stayed busy: the lock of pad " + PadName(T.Pad) +
                                                " was given up after " + Grouped(T.Polls) +
                                                " polls and the boot went on"});
  }
  const HookRun *Configure = FindHook(B, HOOK_CONFIGURE);
  // A configure hook that ran with no SMBus traffic gives this mark; the IPMI check below gives a
  // second mark under the same name.
  if (Configure != nullptr && Configure->Ran && Configure->Tx.Smbus == 0) {
    Marks.push_back({"bus-transport-absent", "no SMBus transport: the multiplexer was not set and no card EEPROM "
                                             "was read"});
  }
  if (Configure != nullptr && Configure->Ran && Configure->Tx.Ipmi == 0) {
    Marks.push_back({"bus-transport-absent", "no IPMI transport: the BMC card byte was not asked for and no "
                                             "port-kind report was sent"});
  }
  // Three or more failures without a completed read gives this mark.
  if (Configure != nullptr && Configure->Ran && !B.BmcReadDone && B.Why.BmcReadFailures >= 3) {
    Marks.push_back({"bmc-read-attempts", "the BMC card byte read failed " + std::to_string(B.Why.BmcReadFailures) +
                                              " times: the firmware gave up and took the byte as 0"});
  }
  // A report that existed but was never delivered gives this mark.
  if (Configure != nullptr && Configure->Ran && B.HasReport && !B.ReportSent) {
    Marks.push_back({"report-attempts-bound", "the BMC refused the port-kind report " +
                                                  std::to_string(B.ReportAttempts) +
                                                  " times: the firmware gave up and the boot went on"});
  }
  // The card-name checks run only on an image read in full.
  if (Configure != nullptr && Configure->Ran && B.CardImageComplete) CardNameGuards(B, Marks);
  const HookRun *Entry = FindHook(B, HOOK_DXE_ENTRY);
  // Status >> 63 is the high bit, set for errors: 0x8000000000000002 gives 1 and 0 gives 0; no
  // calibration means it returned before any hardware access.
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
    // Unlike missing-token-service, the calibration ran here, so the entry had started its work
    // before it failed.
    Marks.push_back({"entry-failure-undone", "the driver-phase entry failed with " + StatusName(Entry->Status) +
                                                 ": its hook interface was uninstalled and its events closed"});
  }
  // The revision 12 link check's look behind its port: the bus numbers it
  // wrote back are what they were, where the look had left the port
  // forwarding other buses.
  for (size_t I = 0; I < B.Why.EntryBusNumbers.size(); I++) {
    // Each answered read of a port's bus numbers is a saved value to match against the writes that
    // follow it.
    const BusNumberAccess &Saved = B.Why.EntryBusNumbers[I];
    // Writes and unanswered reads cannot start a pair.
    if (Saved.Write || !Saved.Answered) continue;
    const BusNumberAccess *Look = nullptr, *Restore = nullptr;
    // The first later write to the same port becomes Look; each write after it replaces Restore,
    // so Restore ends as the last such write.
    for (size_t K = I + 1; K < B.Why.EntryBusNumbers.size(); K++) {
      const BusNumberAccess &A = B.Why.EntryBusNumbers[K];
      if (!A.Write || A.Port.Text() != Saved.Port.Text()) continue;
      (Look == nullptr ? Look : Restore) = &A;
    }
    // The buses the port forwards are its secondary to its subordinate bus;
    // a primary bus number put back decides nothing behind the port, and
    // neither do bus numbers of 0 (what an unguarded check would leave).
    constexpr uint32_t FORWARDED = 0x00FFFF00;
    // FORWARDED keeps bytes 1 and 2, the secondary and subordinate buses: saved 0x00030200, look
    // 0x00050400, restore 0x00030200 gives a mark; a look with the same forwarded bytes, or
    // forwarded bytes of 0, gives none.
    if (Look == nullptr || Restore == nullptr || Restore->Value != Saved.Value ||
        (Look->Value & FORWARDED) == (Saved.Value & FORWARDED) || (Saved.Value & FORWARDED) == 0) {
      continue;
    }
    Marks.push_back({"link-bus-numbers-restored",
                     "the link check set root port " + Saved.Port.Text() + "'s bus numbers to " +
                         Hex(Look->Value, 8) + " to look behind it, then wrote back " + Hex(Saved.Value, 8) +
                         " as they were (secondary bus " + Hex(uint8_t(Saved.Value >> 8), 2) + ", subordinate " +
                         Hex(uint8_t(Saved.Value >> 16), 2) + ")"});
    // Only the first matching pair is reported.
    break;
  }
  // A calibration that ran but left 0 gives this mark.
  if (B.TscCalibrationRan && B.TscHz == 0) {
    Marks.push_back({"tsc-calibration-bound", "the power-management timer did not advance: the calibration gave up "
                                              "after 65,536 timer reads and left the frequency at 0"});
  }
  // A link read as untrained with no reset after it: the retry counter had
  // reached its limit.
  if (!B.Why.ResetWritten) {
    // Checked only when no reset was written; the first untrained read gives the one mark.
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
    // A port whose function does not answer, or whose bus is 0, read
    // nothing: its address is all ones.
    std::string Silent;
    // Each place's text is added once, joined with commas.
    for (const PciPlace &F : B.Why.SilentFunctions) {
      if (Silent.find(F.Text()) == std::string::npos) Silent += (Silent.empty() ? "" : ", ") + F.Text();
    }
    bool AnyAllOnes = false;
    for (const MacPort &P : B.Macs) AnyAllOnes = AnyAllOnes || P.Source == "all-ones";
    // Needs both a port that read all ones and at least one silent function.
    if (AnyAllOnes && !Silent.empty()) {
      Marks.push_back({"controller-absent", "nothing answers at " + Silent +
                                                ": each port read there got the address FF-FF-FF-FF-FF-FF, with no "
                                                "command register or BAR touched"});
    }
    // Starts at 1, past the read the check above examines; only the first later port with
    // secondary bus 0 is marked, and only when some port read all ones.
    for (size_t I = 1; AnyAllOnes && I < B.Why.SecondaryBusReads.size(); I++) {
      const SecondaryBusRead &R = B.Why.SecondaryBusReads[I];
      if (R.Secondary != 0) continue;
      Marks.push_back({"controller-absent", "root port " + R.Port.Text() +
                                                (R.Token != 0 ? " (token " + std::to_string(R.Token) + ")" : "") +
                                                " has secondary bus 0: the port behind it got the address "
                                                "FF-FF-FF-FF-FF-FF, and no chipset device on bus 0 was touched"});
      break;
    }
    for (const FailedService &F : B.Why.MacServiceFailures) {
      // Only an AllocatePool failure of exactly the text area's size, VPD_AREA_ENTRIES *
      // VPD_ENTRY_SIZE bytes, counts.
      if (F.Name != "AllocatePool" || F.Argument != VPD_AREA_ENTRIES * VPD_ENTRY_SIZE) continue;
      Marks.push_back({"address-text-pool-failure", "the pool allocation of the address text area (" +
                                                        std::to_string(F.Argument) + " bytes) failed with " +
                                                        StatusName(F.Status) +
                                                        ": no VPD was read, every port read its registers and the "
                                                        "hook returned that status"});
      break;
    }
    // Needs the token to have been read; a token never read gives no mark.
    if (B.Why.LayoutTokenRead && B.Why.LayoutToken == 0) {
      Marks.push_back({"zero-layout-token", "token 42 (network layout) read 0: the ports were read as four "
                                            "functions of one controller"});
    }
  }
  // Only the first handshake that did not complete is reported.
  for (const VpdHandshake &H : B.Why.VpdReads) {
    if (H.Completed) continue;
    Marks.push_back({"vpd-flag-bound", "the VPD read at " + H.Function.Text() + " saw no completion flag in " +
                                           Grouped(H.Polls) + " polls: the VPD read failed and every port read its "
                                                              "registers"});
    break;
  }
  for (const CapabilityWalk &C : B.Why.CapabilityWalks) {
    // A walk that reached CAPABILITY_WALK_LIMIT ids is taken as a list that did not end.
    if (C.Ids.size() < CAPABILITY_WALK_LIMIT) continue;
    Marks.push_back({"capability-list-loop", "the capability list of " + C.Function.Text() + " did not end: the walk "
                                             "stopped after " + std::to_string(C.Ids.size()) +
                                             " capabilities, as if there were no VPD"});
    break;
  }
  // The VPD checks need the address hook and a last VPD read that completed, whose bytes are
  // walked again here.
  bool VpdReadsCompleted = !B.Why.VpdReads.empty() && B.Why.VpdReads.back().Completed;
  if (B.MacHookRan && VpdReadsCompleted) {
    VpdWalk Walk = WalkVpd(B.Why.VpdBytes);
    // The hook's status has its high bit set when it failed, as for the entry above.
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
    // A count above what the text area holds: the copy stopped at its end.
    if (!Failed && Walk.HaveV2 && Walk.Announced > VPD_AREA_ENTRIES) {
      // CountText shows the count byte as a quoted character when printable, as two hex digits
      // otherwise.
      Marks.push_back({"vpd-count-capped", "the VPD's entry count (VA " + CountText(Walk.CountByte) + ") announces " +
                                               std::to_string(Walk.Announced) + " entries: the firmware copied " +
                                               std::to_string(VPD_AREA_ENTRIES) +
                                               ", as many as its text area holds"});
    }
    // A VPD read that succeeded, on a revision that uses its text: a port
    // that still read its registers had no entry, or one that is not hex.
    if (!Failed && !(B.DriverRevisionRead && B.DriverRevision == 1)) {
      // A port's entry field longer than an entry: its first twelve
      // characters were the port's text.
      std::string Cut;
      // Ports past the walk's entry count, or whose entry is no longer than VPD_ENTRY_SIZE, are
      // skipped; the text shown stops at the entry's first NUL.
      for (const MacPort &P : B.Macs) {
        if (P.Port >= Walk.Count || Walk.EntryLengths[P.Port] <= VPD_ENTRY_SIZE) continue;
        Cut += std::string(Cut.empty() ? "" : "; ") + "port " + std::to_string(P.Port) + "'s entry is " +
               std::to_string(Walk.EntryLengths[P.Port]) + " characters, the firmware took \"" +
               EscapeText(Walk.Entries[P.Port].substr(0, Walk.Entries[P.Port].find('\0'))) + "\"";
      }
      if (!Cut.empty()) {
        Marks.push_back({"vpd-entry-cut-to-twelve", "a VPD entry field longer than twelve characters gave its first "
                                                    "twelve (" + Cut + ")"});
      }
      std::vector<unsigned> NoEntry, NotHex, LowerCase;
      // Lower case is looked for only in entries a port took as its address; the not-hex and
      // no-entry checks cover only ports whose source is neither "vpd-text" nor "none".
      for (const MacPort &P : B.Macs) {
        if (P.Source == "vpd-text" && P.Port < Walk.Count &&
            Walk.Entries[P.Port].find_first_of("abcdef") != std::string::npos) {
          LowerCase.push_back(P.Port);
        }
        if (P.Source == "vpd-text" || P.Source == "none") continue;
        // A port at or past Walk.Count had no entry; a port within it had one that is not hex.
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
  // The setup hook ran but could not locate its service.
  if (Setup != nullptr && Setup->Ran && !B.SetupServicePresent) {
    Marks.push_back({"setup-service-unusable", "the setup-item service could not be located: nothing was "
                                               "suppressed"});
  }
  const HookRun *Prune = FindHook(B, HOOK_SLOT_PRUNING);
  // The mark needs the step-back count at SLOT_SCAN_FLUSH_LIMIT or more and at least one type 40
  // reference still left.
  if (Prune != nullptr && Prune->Ran && B.Why.SlotScanStepBacks >= SLOT_SCAN_FLUSH_LIMIT &&
      !B.SmbiosReferencesLeft.empty()) {
    Marks.push_back({"slot-scan-bound", "the scan for the type 40 structures referring to a pruned slot stepped "
                                        "back over deleted structures " +
                                            std::to_string(B.Why.SlotScanStepBacks) +
                                            " times, as often as it does, then only went forward: " +
                                            std::to_string(B.SmbiosReferencesLeft.size()) + " type 40 structure" +
                                            (B.SmbiosReferencesLeft.size() == 1 ? "" : "s") +
                                            " referring to a deleted slot stayed in the table"});
  }
  // The pruning hook ran without the SMBIOS editing service.
  if (Prune != nullptr && Prune->Ran && !B.SmbiosServicePresent) {
    Marks.push_back({"smbios-edit-service-absent", "the SMBIOS editing service is not installed: no structure was "
                                                   "deleted"});
  }
  // Marks are returned in the order the checks ran.
  return Marks;
}

}  // namespace korvane
