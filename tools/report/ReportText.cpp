// The run report as text for a person.
#include <cstdio>
#include <sstream>

#include "report/BootFields.h"
#include "report/Guards.h"
#include "report/Report.h"
#include "Board/BoardIoMap.h"
#include "report/RunSummary.h"
#include "report/WhyLines.h"
#include "report/TextEscape.h"

namespace korvane {

namespace {

// The why lines of one report section, each on its own line.
void WhyText(std::ostream &O, const BootResult &B, const char *Section, const char *Indent) {
  // WhyLines is rebuilt on every call, so each section that prints its why lines walks the boot's
  // whole list and keeps only the entries whose Section matches; a section with no lines prints
  // nothing.
  for (const WhyLine &W : WhyLines(B)) {
    if (W.Section == Section) O << Indent << "why: " << W.Text << "\n";
  }
}

// Fields as "label<Between>value", joined by Sep.
std::string Joined(const std::vector<BootField> &Fields, const char *Between, const char *Sep) {
  std::string S;
  // Sep goes only before the second and later fields, so fields "revision"/"2" and "P"/"1" with
  // Between " " and Sep ", " give "revision 2, P 1"; an empty list gives an empty string.
  for (const BootField &F : Fields) S += (S.empty() ? "" : Sep) + F.Label + Between + F.Value;
  return S;
}

// The bus transactions of each hook that ran, one column per kind.
std::string TransactionTable(const BootResult &B) {
  std::string Headings;
  // Kinds with a null Heading get no column; the same test in the row loop keeps each row's cells
  // in step with these headings.
  for (const TransactionKind &K : TRANSACTION_KINDS) {
    if (K.Heading != nullptr) Headings += (Headings.empty() ? "" : " / ") + std::string(K.Heading);
  }
  std::string S = "Bus transactions by hook (" + Headings + ")\n";
  char Cell[64];
  for (const HookRun &H : B.Hooks) {
    if (!H.Ran) continue;
    // "%-14s" pads the hook name to 14 characters so the count columns line up, and snprintf cuts
    // off anything longer than Cell can hold.
    std::snprintf(Cell, sizeof Cell, "  %-14s", H.Name.c_str());
    S += Cell;
    for (const TransactionKind &K : TRANSACTION_KINDS) {
      if (K.Heading == nullptr) continue;
      // K.Count is a pointer to a member, picking this kind's counter out of H.Tx; it is widened
      // to match %llu and right-aligned to K.Width, so width 5 and count 42 gives "    42" after
      // the leading space.
      std::snprintf(Cell, sizeof Cell, " %*llu", K.Width, (unsigned long long)(H.Tx.*K.Count));
      S += Cell;
    }
    // The per-hook figure; the boot's total is printed separately from B.EstimatedUs after the
    // table.
    std::snprintf(Cell, sizeof Cell, "  ~%.1f us\n", EstimateMicroseconds(H.Tx));
    S += Cell;
  }
  return S;
}

}  // namespace

// A pad missing from PadsWritten is described with a default PadWords, so the text always begins
// with "written"; the "locked as" part appears only when PadsAsLocked has the pad.
std::string PadWordsText(const BootResult &B, uint32_t Pad) {
  auto Words = [](const BootResult::PadWords &W) {
    return "DW0 " + (W.HasDw0 ? Hex(W.Dw0, 8) : std::string("not written")) + ", DW1 " +
           (W.HasDw1 ? Hex(W.Dw1, 8) : std::string("not written"));
  };
  auto Written = B.PadsWritten.find(Pad);
  std::string Text = "written " + Words(Written == B.PadsWritten.end() ? BootResult::PadWords() : Written->second);
  auto Locked = B.PadsAsLocked.find(Pad);
  if (Locked != B.PadsAsLocked.end()) Text += "; locked as " + Words(Locked->second);
  return Text;
}

std::string ReportText(const RunResult &Run) {
  std::ostringstream O;
  // Board name, file and description pass through EscapeText, the same escaping used for text read
  // from devices.
  O << "Korvane board \"" << EscapeText(Run.BoardName) << "\" (" << EscapeText(Run.BoardFile) << ")\n";
  if (!Run.Description.empty()) O << "  " << EscapeText(Run.Description) << "\n";
  for (const BootResult &B : Run.Boots) {
    O << "\n=== Boot " << B.Number << " ===\n";
    O << "Pre-memory phase\n";
    const std::vector<BootField> Fields = BootFields(B);
    auto Of = [&](const char *Section) { return FieldsOf(Fields, Section); };
    // A boot stopped in CpuDeadLoop prints only this line and its guards, then skips the rest,
    // including the transaction table and time estimate.
    if (B.PeiStopped) {
      O << "  entry: stopped the boot in CpuDeadLoop\n";
      for (const GuardMark &G : GuardsDecided(B)) {
        O << "guard (docs/hardening.md, " << G.Id << "): " << G.Text << "\n";
      }
      continue;
    }
    const HookRun *Entry = FindHook(B, HOOK_PEI_ENTRY);
    // A missing or unrun entry hook still lets the later sections print; each one checks its own
    // hook.
    if (Entry == nullptr || !Entry->Ran) {
      O << "  not run\n";
    } else {
      O << "  entry: " << (Entry->HasStatus ? StatusName(Entry->Status) : "?")
        << (B.HooksPeiFound ? ", BoardHooksPei published" : ", BoardHooksPei not published") << "\n";
    }
    const HookRun *Id = FindHook(B, HOOK_IDENTITY);
    if (Id != nullptr && Id->Ran) {
      const std::vector<BootField> Identity = Of("identity");
      O << "  identity (slot 3): " << StatusName(Id->Status) << ", record " << FieldOf(Identity, "record").Value
        << ", done " << FieldOf(Identity, "done").Value << "\n";
    }
    const HookRun *Cfg = FindHook(B, HOOK_CONFIGURE);
    // The declared values are added only when a strap the firmware actually read differs from
    // them; an unread strap never triggers the note, whatever its value.
    if ((Id != nullptr && Id->Ran) || (Cfg != nullptr && Cfg->Ran)) {
      O << "  straps as the firmware read them: " << Joined(Of("straps"), " ", ", ");
      if ((B.RevisionRead && B.StrapRevision != B.DeclaredRevision) || (B.PRead && B.StrapP != B.DeclaredP) ||
          (B.QRead && B.StrapQ != B.DeclaredQ)) {
        O << " (the board file declares revision " << B.DeclaredRevision << ", P " << B.DeclaredP << ", Q "
          << B.DeclaredQ << ")";
      }
      O << "\n";
    }
    if (Cfg != nullptr && Cfg->Ran) {
      O << "  configuration (slot 7): " << StatusName(Cfg->Status) << "\n";
      // The count is the number of BlockChange entries, while the lines below come from the
      // "configuration block" fields.
      O << "    configuration block fields changed: " << B.BlockChanges.size() << "\n";
      for (const BootField &F : Of("configuration block")) O << "      " << F.Item << ": " << F.Value << "\n";
      O << "    tokens written, in order:\n";
      if (B.PeiTokens.empty()) O << "      (none)\n";
      for (const TokenWrite &W : B.PeiTokens) {
        O << "      " << TokenName(W.Token) << " (" << W.Token << ", " << W.Width << "-bit) := " << Hex(W.Value, int(W.Width / 4))
          << "\n";
      }
      for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
        O << "    sideband write to port " << Hex(T.Port, 2) << " gave up after " << Grouped(T.Polls)
          << " polls: pad " << PadName(T.Pad) << " not locked\n";
      }
      O << "    pads programmed: ";
      if (B.PadsProgrammed.empty()) O << "(none)";
      for (uint32_t P : B.PadsProgrammed) O << PadName(P) << " ";
      O << "\n";
      for (uint32_t P : B.PadsProgrammed) O << "      " << PadName(P) << ": " << PadWordsText(B, P) << "\n";
      O << "    pads locked: ";
      if (B.PadsLocked.empty()) O << "(none)";
      for (uint32_t P : B.PadsLocked) O << PadName(P) << " ";
      O << "\n    SMBus multiplexer writes:";
      for (uint8_t V : B.MuxWrites) O << " " << Hex(V, 2);
      if (B.MuxWrites.empty()) O << " (none)";
      O << "\n    card EEPROMs read:";
      // Silent counts addresses that returned no bytes. With no EEPROMs at all, 0 equals 0 and
      // "none answered" is printed; with three addresses and one silent, the line reads "(1 more
      // address did not answer)" and the two that answered follow.
      unsigned Silent = 0;
      for (const auto &E : B.Eeproms) Silent += E.Bytes == 0 ? 1 : 0;
      if (B.Eeproms.size() == Silent) O << " none answered";
      if (Silent != 0 && B.Eeproms.size() != Silent) {
        O << " (" << Silent << (Silent == 1 ? " more address did not answer)" : " more addresses did not answer)");
      }
      for (const auto &E : B.Eeproms) {
        if (E.Bytes == 0) continue;
        // FRU data is shown in place of the raw text; the raw text appears only when there is no
        // FRU area and it is not empty.
        O << "\n      " << Hex(E.Address, 2) << ": " << E.Bytes << " bytes" << (E.Failed ? ", a read failed" : "")
          << (E.Fru ? ", FRU board area: manufacturer \"" + EscapeText(E.FruManufacturer) + "\", product \"" +
                          EscapeText(E.FruProduct) + "\""
              : E.Text.empty() ? std::string()
                               : ", text \"" + EscapeText(E.Text) + "\"");
      }
      O << "\n    " << Joined(Of("card"), ": ", "; ") << "\n";
      WhyText(O, B, "card", "    ");
      // The attempt count shown comes from the report field, but the plural is chosen from
      // B.ReportAttempts.
      if (B.HasReport) {
        const std::vector<BootField> Report = Of("bmc report");
        O << "    BMC port-kind report " << FieldOf(Report, "byte").Value << " (" << FieldOf(Report, "attempts").Value
          << " attempt" << (B.ReportAttempts == 1 ? "" : "s") << (B.ReportSent ? ", delivered" : ", not delivered")
          << "):";
        for (const ReportBit &R : DecodeReport(B.ReportByte, B.CardBranch)) {
          O << " port " << R.Port << " kind " << R.Kind << ";";
        }
        O << "\n";
      } else {
        O << "    BMC port-kind report: not sent\n";
      }
    }
    // Unlike the JSON report, which always gives the CMOS counters and resetRequested, the text
    // gives them only when the driver phase ran.
    if (B.DxeRan) {
      O << "Driver phase\n";
      const HookRun *DEntry = FindHook(B, HOOK_DXE_ENTRY);
      O << "  entry: " << (DEntry && DEntry->HasStatus ? StatusName(DEntry->Status) : "?")
        << (B.HooksDxeFound ? ", BoardHooksDxe published" : ", BoardHooksDxe not published") << "\n";
      for (const BootField &F : Of("driver")) O << BootFieldLine(F, "  ");
      const std::vector<BootField> Resets = Of("resets");
      const BootField &CounterA = FieldOf(Resets, "linkRetryCounterA"), &CounterB = FieldOf(Resets, "linkRetryCounterB");
      O << "  link retry counters (CMOS " << CounterA.Label << ", " << CounterB.Label << "): " << CounterA.Value << ", "
        << CounterB.Value << "\n";
      if (B.ResetRequested) O << "  RESET requested (port " << Hex(RESET_CONTROL_PORT, 3) << "): the machine boots again\n";
      WhyText(O, B, "link", "  ");
      if (B.MacHookRan) {
        const std::vector<BootField> Addresses = Of("addresses");
        const BootField &Class = FieldOf(Addresses, "nicClass");
        O << "  network addresses (slot 4): " << FieldNamed(Addresses, "status").Value << ", " << Class.Label << " "
          << Class.Value << "\n";
        WhyText(O, B, "addresses", "    ");
        for (const MacPort &P : B.Macs) {
          O << "    port " << P.Port << ": " << (P.Source == "none" ? std::string("(not written)") : FormatMac(P.Address))
            << "  [" << P.Source << "]\n";
        }
      }
      const HookRun *Setup = FindHook(B, HOOK_SETUP_ITEMS);
      // When the service is absent the hook is reported as suppressing nothing, and the "setup"
      // why lines are not printed.
      if (Setup != nullptr && Setup->Ran && !B.SetupServicePresent) {
        O << "  setup-item service absent: nothing suppressed\n";
      } else if (Setup != nullptr && Setup->Ran) {
        O << "  setup items suppressed under \"Setup\" (" << B.SetupItems.size() << "):";
        for (uint64_t I : B.SetupItems) O << " " << Hex(I, 3);
        O << "\n";
        WhyText(O, B, "setup", "    ");
      }
      const HookRun *Prune = FindHook(B, HOOK_SLOT_PRUNING);
      if (Prune != nullptr && Prune->Ran && !B.SmbiosServicePresent) {
        O << "  SMBIOS editing service absent: nothing deleted\n";
      } else if (Prune != nullptr && Prune->Ran) {
        O << "  SMBIOS structures deleted (" << B.SmbiosDeleted.size() << "):";
        for (uint16_t H : B.SmbiosDeleted) O << " " << Hex(H, 4);
        O << "\n";
        WhyText(O, B, "slots", "    ");
      }
    }
    // Guards come after both phases, in the same form as for a boot stopped in CpuDeadLoop.
    for (const GuardMark &G : GuardsDecided(B)) {
      O << "guard (docs/hardening.md, " << G.Id << "): " << G.Text << "\n";
    }
    O << TransactionTable(B);
    char Line[200];
    // One value is shown twice; 1234.56 us prints as "1234.6 us (1.235 ms)", and snprintf keeps
    // the line within Line's 200 bytes.
    std::snprintf(Line, sizeof Line, "Estimated boot time of the board hooks: %.1f us (%.3f ms)\n", B.EstimatedUs,
                  B.EstimatedUs / 1000.0);
    O << Line;
  }
  // The summary is printed once, after every boot, including the ones that stopped early.
  O << "\n" << SummaryLine(Summarize(Run));
  return O.str();
}

}  // namespace korvane
