/*
 * Renders a RunResult either as a JSON report (ReportJson) or as readable text (ReportText). Both
 * go through the boots in order: for each boot, the pre-memory entry, identity and configure
 * hooks, then the driver-phase hooks when DxeRan is set, then the transaction counts of each hook
 * with an estimated time. A hook's status comes from looking up its HookRun by name, so a hook
 * missing from Hooks shows as not run. The file carries its own hex, status, token, block-field,
 * MAC and report-bit formatters, and TokenName here is a fixed switch. ordered_json keeps keys in
 * the order they are inserted.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace korvane {

using nlohmann::ordered_json;

// Pads with zeros to at least Digits hex digits, in upper case, after "0x".
std::string Hex(uint64_t Value, int Digits) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

// Only EFI_SUCCESS and error codes 1 through 14 with the top bit set get names; every other value
// prints in hex.
std::string StatusName(uint64_t Status) {
  static const char *const Errors[] = {nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
                                       "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",
                                       "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
                                       "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA",
                                       "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND"};
  if (Status == 0) return "EFI_SUCCESS";
  uint64_t Code = Status & ~(1ull << 63);
  if ((Status >> 63) != 0 && Code < sizeof Errors / sizeof Errors[0] && Errors[Code] != nullptr) return Errors[Code];
  return Hex(Status);
}

std::string TokenName(uint32_t Token) {
  // Tokens not listed print as "token" followed by the decimal number.
  switch (Token) {
    case 7: return "TOKEN_BUS_NUMBERS_3";
    case 29: return "TOKEN_DEVICE_LOC_29";
    case 36: return "TOKEN_STARTUP_BLOCK";
    case 39: return "TOKEN_DEVICE_LOC_39";
    case 42: return "TOKEN_LAN_LAYOUT";
    case 45: return "TOKEN_DEVICE_LOC_45";
    case 50: return "TOKEN_BUS_NUMBERS_4";
    case 51: return "TOKEN_DEVICE_LOC_51";
    case 77: return "TOKEN_DEVICE_LOC_77";
    case 90: return "TOKEN_PCIE_SEGMENT_TABLE";
    case 95: return "TOKEN_BUS_NUMBERS_2";
    case 96: return "TOKEN_DEVICE_LOC_96";
    case 101: return "TOKEN_DEVICE_LOC_101";
    case 104: return "TOKEN_DEVICE_LOC_104";
    case 114: return "TOKEN_DEVICE_LOC_114";
    case 115: return "TOKEN_DEVICE_LOC_115";
    case 117: return "TOKEN_PCIE_BASE";
    case 121: return "TOKEN_BUS_NUMBERS_1";
    case 122: return "TOKEN_DEVICE_LOC_122";
    case 127: return "TOKEN_CARD_SETTING";
    case 140: return "TOKEN_DEVICE_LOC_140";
    case 141: return "TOKEN_DEVICE_LOC_141";
    default: return "token " + std::to_string(Token);
  }
}

// Field names of the configuration block, from its published layout.
std::string BlockFieldName(size_t Offset, unsigned *Width) {
  *Width = 1;
  // Ranges are checked before the named single bytes, and the first range that holds the offset
  // decides the name.
  struct PortArray {
    size_t Base;
    const char *Name;
  };
  static const PortArray Arrays[] = {{0x204, "PortSettingA"}, {0x258, "PortSettingB"}, {0x2AC, "PortSettingC"},
                                     {0x300, "PortSettingD"}, {0x3A8, "PortSettingE"}, {0x3FC, "PortSettingF"},
                                     {0x91B, "PortSettingG"}, {0x96F, "PortSettingH"}, {0x9C3, "PortSettingI"}};
  if (Offset < 0x048) return "PortMapEnable[" + std::to_string(Offset) + "]";
  // Offsets 0x048 through 0x09B are port-map words, and both bytes of a word give the same name:
  // 0x04A and 0x04B both give PortMapPort[1].
  if (Offset < 0x048 + 2 * 42) {
    *Width = 2;
    size_t K = (Offset - 0x048) / 2;
    return "PortMapPort[" + std::to_string(K) + "]";
  }
  for (const PortArray &A : Arrays) {
    // The index counts bytes from the array base, so 0x25A gives PortSettingB[2].
    if (Offset >= A.Base && Offset < A.Base + 84) return std::string(A.Name) + "[" + std::to_string(Offset - A.Base) + "]";
  }
  if (Offset >= 0x4A4 && Offset < 0x4A4 + 20) {
    // Covers 0x4A4 through 0x4B7 as five groups of four bytes, so 0x4A8 gives PortGroupCode[1][0].
    size_t G = (Offset - 0x4A4) / 4, S = (Offset - 0x4A4) % 4;
    return "PortGroupCode[" + std::to_string(G) + "][" + std::to_string(S) + "]";
  }
  switch (Offset) {
    case 0x826: return "RevisionOneFlag";
    case 0x11FD: return "PortKindSelect[3]";
    case 0x11FE: return "PortKindSelect[4]";
    case 0x120B: return "PortKindSelect[26]";
    case 0x120C: return "PortKindSelect[27]";
    case 0x120D: return "PortKindSelect[28]";
    case 0x120E: return "PortKindSelect[29]";
    case 0x12CD: return "FixedEnableFlag";
    // An offset with no name prints as at least three hex digits.
    default: return "byte " + Hex(Offset, 3);
  }
}

std::string FormatMac(const std::array<uint8_t, 6> &Mac) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%02X-%02X-%02X-%02X-%02X-%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Buf;
}

std::vector<ReportBit> DecodeReport(uint8_t Report, const std::string &Branch) {
  // A set bit in the report byte gives kind 3 and a clear bit gives kind 4.
  auto Kind = [&](unsigned Bit) { return (Report >> Bit) & 1 ? 3u : 4u; };
  std::vector<ReportBit> Out;
  // Branch "B" puts ports 4 and 3 on bits 0 and 1, and every other branch puts 26 and 27 there.
  // Bits 4 and 5 are decoded only for "A".
  if (Branch == "B") {
    Out.push_back({0, 4, Kind(0)});
    Out.push_back({1, 3, Kind(1)});
  } else {
    Out.push_back({0, 26, Kind(0)});
    Out.push_back({1, 27, Kind(1)});
  }
  Out.push_back({2, 28, Kind(2)});
  Out.push_back({3, 29, Kind(3)});
  if (Branch == "A") {
    Out.push_back({4, 4, Kind(4)});
    Out.push_back({5, 3, Kind(5)});
  }
  return Out;
}

namespace {

// Rounds to one decimal place: 12.34 becomes 123.4, then 123, then 12.3.
double Round1(double V) { return std::round(V * 10.0) / 10.0; }

// The counts go out under fixed key names, followed by the microsecond estimate rounded to one
// decimal.
ordered_json TxJson(const Transactions &T) {
  ordered_json J;
  J["config"] = T.Config;
  J["private"] = T.Private;
  J["deviceMemory"] = T.Device;
  J["io"] = T.Io;
  J["delayPasses"] = T.DelayPasses;
  J["smbus"] = T.Smbus;
  J["ipmi"] = T.Ipmi;
  J["services"] = T.Services;
  J["cpu"] = T.Cpu;
  J["estimatedUs"] = Round1(EstimateMicroseconds(T));
  return J;
}

// Returns the first hook with an exactly matching name, or null.
const HookRun *FindHook(const BootResult &B, const char *Name) {
  for (const HookRun &H : B.Hooks) {
    if (H.Name == Name) return &H;
  }
  return nullptr;
}

// "ran" is false when the hook is missing, and "status" is added only when the hook has a status.
ordered_json HookStatus(const BootResult &B, const char *Name) {
  const HookRun *H = FindHook(B, Name);
  ordered_json J;
  J["ran"] = H != nullptr && H->Ran;
  if (H != nullptr && H->HasStatus) J["status"] = StatusName(H->Status);
  return J;
}

std::string PadName(uint32_t Pad) { return Hex(Pad, 8); }

}  // namespace

// Produces the schema tag, the board identity, one object per boot in Run.Boots order, and a
// summary that counts the boots and the resets requested.
ordered_json ReportJson(const RunResult &Run) {
  ordered_json J;
  J["schema"] = REPORT_SCHEMA;
  J["board"] = {{"name", Run.BoardName}, {"file", Run.BoardFile}, {"description", Run.Description}};
  ordered_json Boots = ordered_json::array();
  unsigned Resets = 0;
  for (const BootResult &B : Run.Boots) {
    ordered_json Boot;
    Boot["boot"] = B.Number;

    ordered_json Pei;
    // The entry object combines the hook's status with the dead-loop stop flag and whether the
    // hooks were published.
    ordered_json Entry = HookStatus(B, "pei-entry");
    Entry["stoppedInDeadLoop"] = B.PeiStopped;
    Entry["hooksPublished"] = B.HooksPeiFound;
    Pei["entry"] = Entry;
    ordered_json Identity = HookStatus(B, "identity");
    // Reads "ran" back from the object just built, so the identity record and the done flag appear
    // only when the identity hook ran.
    if (Identity["ran"].get<bool>()) {
      char Rec[16];
      // "XX XX XX XX" is 11 characters plus the terminator, which fits in 16 bytes.
      std::snprintf(Rec, sizeof Rec, "%02X %02X %02X %02X", B.Identity[0], B.Identity[1], B.Identity[2], B.Identity[3]);
      Identity["record"] = Rec;
      Identity["done"] = B.IdentityDone;
    }
    Pei["identity"] = Identity;
    Pei["straps"] = {{"revision", B.StrapRevision}, {"p", B.StrapP}, {"q", B.StrapQ}};
    ordered_json Configure = HookStatus(B, "configure");
    ordered_json Changes = ordered_json::array();
    for (const BlockChange &C : B.BlockChanges) {
      // Offsets print with at least three hex digits. Old and new values get two digits per byte
      // of width, so port-map words show four digits.
      Changes.push_back({{"field", C.Field}, {"offset", Hex(C.Offset, 3)}, {"old", Hex(C.Old, 2 * C.Width)},
                         {"new", Hex(C.New, 2 * C.Width)}});
    }
    Configure["configBlockChanges"] = Changes;
    ordered_json Tokens = ordered_json::array();
    for (const TokenWrite &W : B.PeiTokens) {
      // Width / 4 hex digits means a 32-bit token value prints as eight digits.
      Tokens.push_back({{"token", W.Token}, {"name", TokenName(W.Token)}, {"width", W.Width},
                        {"value", Hex(W.Value, int(W.Width / 4))}});
    }
    Configure["tokensWritten"] = Tokens;
    ordered_json Programmed = ordered_json::array(), Locked = ordered_json::array();
    for (uint32_t P : B.PadsProgrammed) Programmed.push_back(PadName(P));
    for (uint32_t P : B.PadsLocked) Locked.push_back(PadName(P));
    Configure["pads"] = {{"programmed", Programmed}, {"locked", Locked}};
    ordered_json Mux = ordered_json::array();
    for (uint8_t V : B.MuxWrites) Mux.push_back(Hex(V, 2));
    Configure["smbusMultiplexerWrites"] = Mux;
    ordered_json Card;
    ordered_json Eeproms = ordered_json::array();
    for (const auto &E : B.Eeproms) {
      Eeproms.push_back({{"address", Hex(E.Address, 2)}, {"bytesRead", E.Bytes}, {"readFailed", E.Failed}, {"text", E.Text}});
    }
    Card["eepromsRead"] = Eeproms;
    Card["branch"] = B.CardBranch;
    // The card byte is null when the BMC read did not happen, which tells it apart from a read
    // that returned zero.
    Card["bmcCardByte"] = B.BmcReadDone ? ordered_json(Hex(B.BmcCardByte, 2)) : ordered_json(nullptr);
    Configure["card"] = Card;
    ordered_json Report;
    Report["attempts"] = B.ReportAttempts;
    Report["delivered"] = B.ReportSent;
    // Port kinds are decoded only when a report byte exists, and they follow the card branch
    // chosen for this boot.
    if (B.HasReport) {
      Report["byte"] = Hex(B.ReportByte, 2);
      ordered_json Ports = ordered_json::array();
      for (const ReportBit &R : DecodeReport(B.ReportByte, B.CardBranch)) {
        Ports.push_back({{"bit", R.Bit}, {"port", R.Port}, {"kind", R.Kind}});
      }
      Report["ports"] = Ports;
    }
    Configure["bmcReport"] = Report;
    Pei["configure"] = Configure;
    Boot["preMemory"] = Pei;

    ordered_json Dxe;
    Dxe["ran"] = B.DxeRan;
    // When DXE did not run, the driver phase holds only "ran": false.
    if (B.DxeRan) {
      ordered_json DEntry = HookStatus(B, "dxe-entry");
      DEntry["hooksPublished"] = B.HooksDxeFound;
      Dxe["entry"] = DEntry;
      Dxe["tscHz"] = B.TscHz;
      ordered_json Mac = HookStatus(B, "mac-addresses");
      // Per-port addresses are listed only when the MAC hook ran. A port whose source is "none"
      // gets a null address, because its buffer was never written.
      if (B.MacHookRan) {
        Mac["nicClass"] = B.NicClassWritten ? ordered_json(B.NicClass) : ordered_json(nullptr);
        ordered_json Ports = ordered_json::array();
        for (const MacPort &P : B.Macs) {
          Ports.push_back({{"port", P.Port},
                           {"address", P.Source == "none" ? ordered_json(nullptr) : ordered_json(FormatMac(P.Address))},
                           {"source", P.Source}});
        }
        Mac["ports"] = Ports;
      }
      Dxe["macAddresses"] = Mac;
      ordered_json Items = ordered_json::array();
      for (uint64_t I : B.SetupItems) Items.push_back(Hex(I, 3));
      ordered_json Setup = HookStatus(B, "setup-items");
      Setup["servicePresent"] = B.SetupServicePresent;
      Setup["suppressed"] = Items;
      Dxe["setupItems"] = Setup;
      ordered_json Deleted = ordered_json::array();
      for (uint16_t H : B.SmbiosDeleted) Deleted.push_back(Hex(H, 4));
      ordered_json Prune = HookStatus(B, "slot-pruning");
      Prune["servicePresent"] = B.SmbiosServicePresent;
      Prune["smbiosDeleted"] = Deleted;
      Dxe["slotPruning"] = Prune;
      // Any nonzero signal count reports as true.
      Dxe["readyToBoot"] = B.ReadyToBootSignalled != 0;
    }
    Boot["driverPhase"] = Dxe;
    // The CMOS counters are reported for every boot, including boots where DXE did not run.
    Boot["cmos"] = {{"linkRetryCounterA", {{"index", "0xE8"}, {"before", B.CmosE8Before}, {"after", B.CmosE8}}},
                    {"linkRetryCounterB", {{"index", "0xE9"}, {"before", B.CmosE9Before}, {"after", B.CmosE9}}}};
    Boot["resetRequested"] = B.ResetRequested;
    // Resets adds up the boots that requested a reset, for the summary.
    Resets += B.ResetRequested ? 1 : 0;
    ordered_json Tx;
    // Only hooks that ran get a key. "total" is added after them, from the boot's overall counts.
    for (const HookRun &H : B.Hooks) {
      if (H.Ran) Tx[H.Name] = TxJson(H.Tx);
    }
    Tx["total"] = TxJson(B.Total);
    Boot["transactions"] = Tx;
    Boot["estimatedBootUs"] = Round1(B.EstimatedUs);
    Boots.push_back(Boot);
  }
  J["boots"] = Boots;
  J["summary"] = {{"boots", Run.Boots.size()}, {"resetsRequested", Resets}};
  return J;
}

// Writes the same content as readable text. A boot that stopped in the dead loop prints only that
// stop line.
std::string ReportText(const RunResult &Run) {
  std::ostringstream O;
  O << "Korvane board \"" << Run.BoardName << "\" (" << Run.BoardFile << ")\n";
  if (!Run.Description.empty()) O << "  " << Run.Description << "\n";
  for (const BootResult &B : Run.Boots) {
    O << "\n=== Boot " << B.Number << " ===\n";
    O << "Pre-memory phase\n";
    if (B.PeiStopped) {
      O << "  entry: stopped the boot in CpuDeadLoop\n";
      // continue skips the rest of that boot, including its driver phase and its transaction
      // table.
      continue;
    }
    const HookRun *Entry = FindHook(B, "pei-entry");
    // "?" appears when the entry hook is missing or has no status.
    O << "  entry: " << (Entry && Entry->HasStatus ? StatusName(Entry->Status) : "?")
      << (B.HooksPeiFound ? ", BoardHooksPei published" : ", BoardHooksPei not published") << "\n";
    const HookRun *Id = FindHook(B, "identity");
    if (Id != nullptr && Id->Ran) {
      char Rec[16];
      std::snprintf(Rec, sizeof Rec, "%02X %02X %02X %02X", B.Identity[0], B.Identity[1], B.Identity[2], B.Identity[3]);
      O << "  identity (slot 3): " << StatusName(Id->Status) << ", record " << Rec << ", done " << unsigned(B.IdentityDone)
        << "\n  straps on the board: revision " << B.StrapRevision << ", P " << B.StrapP << ", Q " << B.StrapQ << "\n";
    }
    const HookRun *Cfg = FindHook(B, "configure");
    if (Cfg != nullptr && Cfg->Ran) {
      O << "  configuration (slot 7): " << StatusName(Cfg->Status) << "\n";
      O << "    configuration block fields changed: " << B.BlockChanges.size() << "\n";
      for (const BlockChange &C : B.BlockChanges) {
        O << "      " << C.Field << " @" << Hex(C.Offset, 3) << ": " << Hex(C.Old, 2 * C.Width) << " -> "
          << Hex(C.New, 2 * C.Width) << "\n";
      }
      O << "    tokens written, in order:\n";
      if (B.PeiTokens.empty()) O << "      (none)\n";
      for (const TokenWrite &W : B.PeiTokens) {
        O << "      " << TokenName(W.Token) << " (" << W.Token << ", " << W.Width << "-bit) := " << Hex(W.Value, int(W.Width / 4))
          << "\n";
      }
      O << "    pads programmed: ";
      if (B.PadsProgrammed.empty()) O << "(none)";
      for (uint32_t P : B.PadsProgrammed) O << PadName(P) << " ";
      O << "\n    pads locked: ";
      if (B.PadsLocked.empty()) O << "(none)";
      for (uint32_t P : B.PadsLocked) O << PadName(P) << " ";
      O << "\n    SMBus multiplexer writes:";
      for (uint8_t V : B.MuxWrites) O << " " << Hex(V, 2);
      if (B.MuxWrites.empty()) O << " (none)";
      O << "\n    card EEPROMs read:";
      // Silent counts addresses that returned no bytes. When all are silent, or the list is empty,
      // the text says "none answered". Otherwise the silent count goes in parentheses, followed by
      // the answering addresses: three addresses with one answering print " (2 more addresses did
      // not answer)" and then that one.
      unsigned Silent = 0;
      for (const auto &E : B.Eeproms) Silent += E.Bytes == 0 ? 1 : 0;
      if (B.Eeproms.size() == Silent) O << " none answered";
      if (Silent != 0 && B.Eeproms.size() != Silent) O << " (" << Silent << " more addresses did not answer)";
      for (const auto &E : B.Eeproms) {
        if (E.Bytes == 0) continue;
        O << "\n      " << Hex(E.Address, 2) << ": " << E.Bytes << " bytes" << (E.Failed ? ", a read failed" : "")
          << (E.Text.empty() ? std::string() : ", text \"" + E.Text + "\"");
      }
      O << "\n    card branch: " << B.CardBranch << "; BMC card byte: "
        << (B.BmcReadDone ? Hex(B.BmcCardByte, 2) : std::string("not read")) << "\n";
      if (B.HasReport) {
        // "attempt" becomes "attempts" for any count other than one.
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
    // Unlike the JSON, the CMOS counters and the reset line print only when DXE ran.
    if (B.DxeRan) {
      O << "Driver phase\n";
      const HookRun *DEntry = FindHook(B, "dxe-entry");
      O << "  entry: " << (DEntry && DEntry->HasStatus ? StatusName(DEntry->Status) : "?")
        << (B.HooksDxeFound ? ", BoardHooksDxe published" : ", BoardHooksDxe not published") << "\n";
      O << "  calibrated TSC frequency: " << B.TscHz << " Hz\n";
      O << "  link retry counters (CMOS 0xE8, 0xE9): " << unsigned(B.CmosE8Before) << " -> " << unsigned(B.CmosE8)
        << ", " << unsigned(B.CmosE9Before) << " -> " << unsigned(B.CmosE9) << "\n";
      if (B.ResetRequested) O << "  RESET requested (port 0xCF9): the machine boots again\n";
      if (B.MacHookRan) {
        O << "  network addresses (slot 4): " << StatusName(B.MacStatus) << ", class "
          << (B.NicClassWritten ? std::to_string(B.NicClass) : std::string("not written")) << "\n";
        for (const MacPort &P : B.Macs) {
          O << "    port " << P.Port << ": " << (P.Source == "none" ? std::string("(not written)") : FormatMac(P.Address))
            << "  [" << P.Source << "]\n";
        }
      }
      const HookRun *Setup = FindHook(B, "setup-items");
      // Prints an absence message when the service is missing, otherwise the suppressed items.
      // Nothing prints when the hook did not run.
      if (Setup != nullptr && Setup->Ran && !B.SetupServicePresent) {
        O << "  setup-item service absent: nothing suppressed\n";
      } else if (Setup != nullptr && Setup->Ran) {
        O << "  setup items suppressed under \"Setup\" (" << B.SetupItems.size() << "):";
        for (uint64_t I : B.SetupItems) O << " " << Hex(I, 3);
        O << "\n";
      }
      const HookRun *Prune = FindHook(B, "slot-pruning");
      // Follows the same pattern as the setup items: an absence message, the deleted handles as
      // four hex digits, or nothing when the hook did not run.
      if (Prune != nullptr && Prune->Ran && !B.SmbiosServicePresent) {
        O << "  SMBIOS editing service absent: nothing deleted\n";
      } else if (Prune != nullptr && Prune->Ran) {
        O << "  SMBIOS structures deleted (" << B.SmbiosDeleted.size() << "):";
        for (uint16_t H : B.SmbiosDeleted) O << " " << Hex(H, 4);
        O << "\n";
      }
    }
    // The CPU count is not shown in this table, though it appears in the JSON.
    O << "Bus transactions by hook (config / private / device / io / delay passes / SMBus / IPMI / services)\n";
    char Line[200];
    for (const HookRun &H : B.Hooks) {
      if (!H.Ran) continue;
      const Transactions &T = H.Tx;
      // The hook name is left-aligned in 14 columns, followed by the eight counts and the
      // estimated microseconds.
      std::snprintf(Line, sizeof Line, "  %-14s %6llu %6llu %6llu %6llu %6llu %5llu %4llu %6llu  ~%.1f us\n",
                    H.Name.c_str(), (unsigned long long)T.Config, (unsigned long long)T.Private,
                    (unsigned long long)T.Device, (unsigned long long)T.Io, (unsigned long long)T.DelayPasses,
                    (unsigned long long)T.Smbus, (unsigned long long)T.Ipmi, (unsigned long long)T.Services,
                    EstimateMicroseconds(T));
      O << Line;
    }
    // Prints the boot's total estimate in microseconds and milliseconds, so 2500.0 becomes "2500.0
    // us (2.500 ms)".
    std::snprintf(Line, sizeof Line, "Estimated boot time of the board hooks: %.1f us (%.3f ms)\n", B.EstimatedUs,
                  B.EstimatedUs / 1000.0);
    O << Line;
  }
  return O.str();
}

}  // namespace korvane
