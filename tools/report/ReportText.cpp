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
  for (const WhyLine &W : WhyLines(B)) {
    if (W.Section == Section) O << Indent << "why: " << W.Text << "\n";
  }
}

}  // namespace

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
  O << "Korvane board \"" << EscapeText(Run.BoardName) << "\" (" << EscapeText(Run.BoardFile) << ")\n";
  if (!Run.Description.empty()) O << "  " << EscapeText(Run.Description) << "\n";
  for (const BootResult &B : Run.Boots) {
    O << "\n=== Boot " << B.Number << " ===\n";
    O << "Pre-memory phase\n";
    if (B.PeiStopped) {
      O << "  entry: stopped the boot in CpuDeadLoop\n";
      for (const GuardMark &G : GuardsDecided(B)) {
        O << "guard (docs/hardening.md, " << G.Id << "): " << G.Text << "\n";
      }
      continue;
    }
    const HookRun *Entry = FindHook(B, HOOK_PEI_ENTRY);
    if (Entry == nullptr || !Entry->Ran) {
      O << "  not run\n";
    } else {
      O << "  entry: " << (Entry->HasStatus ? StatusName(Entry->Status) : "?")
        << (B.HooksPeiFound ? ", BoardHooksPei published" : ", BoardHooksPei not published") << "\n";
    }
    const HookRun *Id = FindHook(B, HOOK_IDENTITY);
    if (Id != nullptr && Id->Ran) {
      char Rec[16];
      std::snprintf(Rec, sizeof Rec, "%02X %02X %02X %02X", B.Identity[0], B.Identity[1], B.Identity[2], B.Identity[3]);
      O << "  identity (slot 3): " << StatusName(Id->Status) << ", record " << Rec << ", done " << unsigned(B.IdentityDone)
        << "\n";
    }
    const HookRun *Cfg = FindHook(B, HOOK_CONFIGURE);
    if ((Id != nullptr && Id->Ran) || (Cfg != nullptr && Cfg->Ran)) {
      auto Group = [](bool Read, unsigned Value) { return Read ? std::to_string(Value) : std::string("not read"); };
      O << "  straps as the firmware read them: revision " << Group(B.RevisionRead, B.StrapRevision) << ", P "
        << Group(B.PRead, B.StrapP) << ", Q " << Group(B.QRead, B.StrapQ);
      if ((B.RevisionRead && B.StrapRevision != B.DeclaredRevision) || (B.PRead && B.StrapP != B.DeclaredP) ||
          (B.QRead && B.StrapQ != B.DeclaredQ)) {
        O << " (the board file declares revision " << B.DeclaredRevision << ", P " << B.DeclaredP << ", Q "
          << B.DeclaredQ << ")";
      }
      O << "\n";
    }
    if (Cfg != nullptr && Cfg->Ran) {
      O << "  configuration (slot 7): " << StatusName(Cfg->Status) << "\n";
      O << "    configuration block fields changed: " << B.BlockChanges.size() << "\n";
      for (const BlockChange &C : B.BlockChanges) {
        O << "      " << C.Field << " @" << Hex(C.Offset, 4) << ": " << Hex(C.Old, 2 * C.Width) << " -> "
          << Hex(C.New, 2 * C.Width) << "\n";
      }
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
      unsigned Silent = 0;
      for (const auto &E : B.Eeproms) Silent += E.Bytes == 0 ? 1 : 0;
      if (B.Eeproms.size() == Silent) O << " none answered";
      if (Silent != 0 && B.Eeproms.size() != Silent) {
        O << " (" << Silent << (Silent == 1 ? " more address did not answer)" : " more addresses did not answer)");
      }
      for (const auto &E : B.Eeproms) {
        if (E.Bytes == 0) continue;
        O << "\n      " << Hex(E.Address, 2) << ": " << E.Bytes << " bytes" << (E.Failed ? ", a read failed" : "")
          << (E.Fru ? ", FRU board area: manufacturer \"" + EscapeText(E.FruManufacturer) + "\", product \"" +
                          EscapeText(E.FruProduct) + "\""
              : E.Text.empty() ? std::string()
                               : ", text \"" + EscapeText(E.Text) + "\"");
      }
      O << "\n    card branch: " << B.CardBranch << "; BMC card byte: "
        << (B.BmcReadDone ? Hex(B.BmcCardByte, 2) : std::string("not read")) << "\n";
      WhyText(O, B, "card", "    ");
      if (B.HasReport) {
        O << "    BMC port-kind report " << Hex(B.ReportByte, 2) << " (" << B.ReportAttempts << " attempt"
          << (B.ReportAttempts == 1 ? "" : "s") << (B.ReportSent ? ", delivered" : ", not delivered") << "):";
        for (const ReportBit &R : DecodeReport(B.ReportByte, B.CardBranch)) {
          O << " port " << R.Port << " kind " << R.Kind << ";";
        }
        O << "\n";
      } else {
        O << "    BMC port-kind report: not sent\n";
      }
    }
    if (B.DxeRan) {
      O << "Driver phase\n";
      const HookRun *DEntry = FindHook(B, HOOK_DXE_ENTRY);
      O << "  entry: " << (DEntry && DEntry->HasStatus ? StatusName(DEntry->Status) : "?")
        << (B.HooksDxeFound ? ", BoardHooksDxe published" : ", BoardHooksDxe not published") << "\n";
      for (const BootField &F : BootFields(B, "driver")) O << BootFieldLine(F, "  ");
      O << "  link retry counters (CMOS " << Hex(CMOS_LINK_RETRY_COUNTER_A, 2) << ", " << Hex(CMOS_LINK_RETRY_COUNTER_B, 2) << "): " << unsigned(B.CmosE8Before) << " -> " << unsigned(B.CmosE8)
        << ", " << unsigned(B.CmosE9Before) << " -> " << unsigned(B.CmosE9) << "\n";
      if (B.ResetRequested) O << "  RESET requested (port " << Hex(RESET_CONTROL_PORT, 3) << "): the machine boots again\n";
      WhyText(O, B, "link", "  ");
      if (B.MacHookRan) {
        O << "  network addresses (slot 4): " << StatusName(B.MacStatus) << ", class "
          << (B.NicClassWritten ? std::to_string(B.NicClass) : std::string("not written")) << "\n";
        WhyText(O, B, "addresses", "    ");
        for (const MacPort &P : B.Macs) {
          O << "    port " << P.Port << ": " << (P.Source == "none" ? std::string("(not written)") : FormatMac(P.Address))
            << "  [" << P.Source << "]\n";
        }
      }
      const HookRun *Setup = FindHook(B, HOOK_SETUP_ITEMS);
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
    for (const GuardMark &G : GuardsDecided(B)) {
      O << "guard (docs/hardening.md, " << G.Id << "): " << G.Text << "\n";
    }
    O << "Bus transactions by hook (config / private / device / io / delay passes / SMBus / IPMI / services)\n";
    char Line[200];
    for (const HookRun &H : B.Hooks) {
      if (!H.Ran) continue;
      const Transactions &T = H.Tx;
      std::snprintf(Line, sizeof Line, "  %-14s %6llu %6llu %6llu %6llu %6llu %5llu %4llu %6llu  ~%.1f us\n",
                    H.Name.c_str(), (unsigned long long)T.Config, (unsigned long long)T.Private,
                    (unsigned long long)T.Device, (unsigned long long)T.Io, (unsigned long long)T.DelayPasses,
                    (unsigned long long)T.Smbus, (unsigned long long)T.Ipmi, (unsigned long long)T.Services,
                    EstimateMicroseconds(T));
      O << Line;
    }
    std::snprintf(Line, sizeof Line, "Estimated boot time of the board hooks: %.1f us (%.3f ms)\n", B.EstimatedUs,
                  B.EstimatedUs / 1000.0);
    O << Line;
  }
  O << "\n" << SummaryLine(Summarize(Run));
  return O.str();
}

}  // namespace korvane
