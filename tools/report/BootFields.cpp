/*
 * Turns a BootResult into one ordered list of BootField records: BootFields runs each section's
 * walk in REPORT_SECTIONS order, and each walk appends only the facts that happened, so a fact one
 * boot lacks has no field and the diff shows the section's Absent text instead. Writers then pick
 * fields out by section (FieldsOf), by JSON key (FieldOf) or by diff name (FieldNamed); a failed
 * lookup returns one shared placeholder whose value is "?". TRANSACTION_KINDS ties each
 * Transactions counter to its JSON key, diff name and text column through a member pointer, read
 * by TransactionFields and TransactionCounts.
 */
#include "report/BootFields.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "Board/BoardIoMap.h"
#include "records/Hooks.h"
#include "records/Names.h"
#include "report/Report.h"

namespace korvane {

using nlohmann::ordered_json;

// This order is the order of the JSON keys in TransactionCounts and of the per-hook items in
// TransactionFields; cpu has a null heading and width 0, so it is counted and compared but is not
// a column of the text table.
const std::vector<TransactionKind> TRANSACTION_KINDS = {
    {"config", "config", "config", 6, &Transactions::Config},
    {"private", "private", "private", 6, &Transactions::Private},
    {"deviceMemory", "device memory", "device", 6, &Transactions::Device},
    {"io", "io", "io", 6, &Transactions::Io},
    {"delayPasses", "delay passes", "delay passes", 6, &Transactions::DelayPasses},
    {"smbus", "smbus", "SMBus", 5, &Transactions::Smbus},
    {"ipmi", "ipmi", "IPMI", 4, &Transactions::Ipmi},
    {"services", "services", "services", 6, &Transactions::Services},
    {"cpu", "cpu", nullptr, 0, &Transactions::Cpu},
};

namespace {

// The separator goes only between parts: {"a", "b"} gives "a, b" and an empty list gives "".
std::string Join(const std::vector<std::string> &Parts, const char *Sep = ", ") {
  std::string S;
  for (const std::string &P : Parts) S += (S.empty() ? "" : Sep) + P;
  return S;
}

std::string YesNo(bool V) { return V ? "yes" : "no"; }

// A field that the diff compares and the JSON report gives in another shape.
BootField Listed(const char *Section, std::string Item, std::string Value) {
  // An empty Key and a null Json mark the fact as one the JSON report does not look up by key;
  // Label and Note stay empty, so Item and Value carry it into the diff.
  return {Section, "", nullptr, "", std::move(Item), std::move(Value), ""};
}

// Each section's walk adds that section's fields of the boot, in order.
using Fields = std::vector<BootField>;

void HookFields(Fields &F, const BootResult &B) {
  for (const HookRun &H : B.Hooks) {
    // A hook that ran with no status shows "ran"; one with a status shows StatusName of it.
    std::string V = !H.Ran ? "did not run" : H.HasStatus ? StatusName(H.Status) : "ran";
    // When the boot stopped in the pre-memory entry, that hook's value says so in place of its
    // status.
    if (H.Name == HOOK_PEI_ENTRY && B.PeiStopped) V = "stopped the boot in CpuDeadLoop";
    F.push_back(Listed("hooks", H.Name, V));
  }
  F.push_back(Listed("hooks", "BoardHooksPei published", YesNo(B.HooksPeiFound)));
  // The driver-phase interface is reported only when DXE ran, so a boot that stopped earlier has
  // no field here rather than "no".
  if (B.DxeRan) F.push_back(Listed("hooks", "BoardHooksDxe published", YesNo(B.HooksDxeFound)));
}

void IdentityFields(Fields &F, const BootResult &B) {
  const HookRun *Id = FindHook(B, HOOK_IDENTITY);
  if (Id != nullptr && Id->Ran) {
    // "XX XX XX XX" is 11 characters plus the terminator, so 16 bytes hold it; the section has
    // fields only when the identity hook ran.
    char Rec[16];
    std::snprintf(Rec, sizeof Rec, "%02X %02X %02X %02X", B.Identity[0], B.Identity[1], B.Identity[2], B.Identity[3]);
    F.push_back({"identity", "record", Rec, "record", "record", Rec, ""});
    F.push_back({"identity", "done", B.IdentityDone, "done", "done", std::to_string(B.IdentityDone), ""});
  }
}

void StrapFields(Fields &F, const BootResult &B) {
  // A strap group no hook of the boot read is null.
  auto Group = [&](const char *Key, const char *Name, bool Read, unsigned Value) {
    // A group not read gets a null JSON value and "not read" as text, so the JSON and text reports
    // agree on what was never read.
    F.push_back({"straps", Key, Read ? ordered_json(Value) : ordered_json(nullptr), Name, Name,
                 Read ? std::to_string(Value) : std::string("not read"), ""});
  };
  Group("revision", "revision", B.RevisionRead, B.StrapRevision);
  Group("p", "P", B.PRead, B.StrapP);
  Group("q", "Q", B.QRead, B.StrapQ);
}

void BlockFields(Fields &F, const BootResult &B) {
  for (const BlockChange &C : B.BlockChanges) {
    // Width is doubled into a digit count: a 4-byte field shows as 8 hex digits on each side of
    // the arrow.
    F.push_back(Listed("configuration block", std::string(C.Field) + " @" + Hex(C.Offset, 4),
                       Hex(C.Old, 2 * int(C.Width)) + " -> " + Hex(C.New, 2 * int(C.Width))));
  }
}

void TokenFields(Fields &F, const BootResult &B) {
  // Tokens: the values written to each token, in write order.
  std::vector<uint32_t> TokenOrder;
  std::map<uint32_t, std::vector<std::string>> TokenValues;
  for (const TokenWrite &W : B.PeiTokens) {
    // The first write of a token fixes its place in TokenOrder; later writes only append values,
    // since the map alone would sort tokens by number.
    if (TokenValues.find(W.Token) == TokenValues.end()) TokenOrder.push_back(W.Token);
    // Width / 4 is the digit count: a width of 32 prints 8 hex digits, 8 prints 2.
    TokenValues[W.Token].push_back(Hex(W.Value, int(W.Width / 4)));
  }
  for (uint32_t T : TokenOrder) {
    F.push_back(Listed("tokens", TokenName(T) + " (" + std::to_string(T) + ")", Join(TokenValues[T])));
  }
}

void PadFields(Fields &F, const BootResult &B) {
  // Programmed pads keep their order, then pads that were only locked follow, each pad once.
  std::vector<uint32_t> Pads = B.PadsProgrammed;
  for (uint32_t P : B.PadsLocked) {
    if (std::find(Pads.begin(), Pads.end(), P) == Pads.end()) Pads.push_back(P);
  }
  for (uint32_t P : Pads) {
    bool Programmed = std::find(B.PadsProgrammed.begin(), B.PadsProgrammed.end(), P) != B.PadsProgrammed.end();
    bool Locked = std::find(B.PadsLocked.begin(), B.PadsLocked.end(), P) != B.PadsLocked.end();
    F.push_back(Listed("pads", "pad " + PadName(P),
                       Programmed && Locked ? "programmed, locked" : Programmed ? "programmed" : "locked"));
    // Only a programmed pad has a words field.
    if (Programmed) F.push_back(Listed("pads", "pad " + PadName(P) + " words", PadWordsText(B, P)));
  }
}

void SmbusFields(Fields &F, const BootResult &B) {
  std::vector<std::string> Mux;
  for (uint8_t V : B.MuxWrites) Mux.push_back(Hex(V, 2));
  if (!Mux.empty()) F.push_back(Listed("smbus", "multiplexer writes", Join(Mux)));
  for (const auto &E : B.Eeproms) {
    // Zero bytes means the EEPROM did not answer; a FRU name takes precedence over plain text, and
    // neither is shown without bytes.
    std::string V = E.Bytes == 0 ? "did not answer" : std::to_string(E.Bytes) + " bytes";
    if (E.Failed) V += ", a read failed";
    if (E.Bytes != 0 && E.Fru) {
      V += ", FRU manufacturer \"" + E.FruManufacturer + "\", product \"" + E.FruProduct + "\"";
    } else if (E.Bytes != 0 && !E.Text.empty()) {
      V += ", text \"" + E.Text + "\"";
    }
    F.push_back(Listed("smbus", "EEPROM " + Hex(E.Address, 2), V));
  }
}

void CardFields(Fields &F, const BootResult &B) {
  F.push_back({"card", "branch", B.CardBranch, "card branch", "branch", B.CardBranch, ""});
  F.push_back({"card", "bmcCardByte", B.BmcReadDone ? ordered_json(Hex(B.BmcCardByte, 2)) : ordered_json(nullptr),
               "BMC card byte", "BMC card byte", B.BmcReadDone ? Hex(B.BmcCardByte, 2) : "not read", ""});
}

void BmcReportFields(Fields &F, const BootResult &B) {
  if (B.HasReport) {
    F.push_back({"bmc report", "byte", Hex(B.ReportByte, 2), "byte", "byte", Hex(B.ReportByte, 2), ""});
  }
  F.push_back({"bmc report", "attempts", B.ReportAttempts, "attempts", "attempts", std::to_string(B.ReportAttempts),
               ""});
  F.push_back({"bmc report", "delivered", B.ReportSent, "delivered", "delivered", YesNo(B.ReportSent), ""});
}

// The driver phase's sections have fields only when it ran.
void DriverFields(Fields &F, const BootResult &B) {
  if (!B.DxeRan) return;
  const bool Revision = B.DriverRevisionRead;
  // The note appears only when the revision read differs from the declared one: read 3, declared 2
  // gives "board revision as the entry read it: 3 (the board file declares 2)".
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

void AddressFields(Fields &F, const BootResult &B) {
  // Fields need both the driver phase and the address hook; without them the diff shows "hook did
  // not run".
  if (!B.DxeRan || !B.MacHookRan) return;
  F.push_back(Listed("addresses", "status", StatusName(B.MacStatus)));
  F.push_back({"addresses", "nicClass", B.NicClassWritten ? ordered_json(B.NicClass) : ordered_json(nullptr), "class",
               "controller class", B.NicClassWritten ? std::to_string(B.NicClass) : "not written", ""});
  for (const MacPort &P : B.Macs) {
    // A port with source "none" shows only that; any other shows the address with its source in
    // brackets.
    F.push_back(Listed("addresses", "port " + std::to_string(P.Port),
                       P.Source == "none" ? "none" : FormatMac(P.Address) + " [" + P.Source + "]"));
  }
}

void SetupItemFields(Fields &F, const BootResult &B) {
  if (!B.DxeRan) return;
  F.push_back({"setup items", "servicePresent", B.SetupServicePresent, "service", "service",
               B.SetupServicePresent ? "present" : "absent", ""});
  for (uint64_t I : B.SetupItems) F.push_back(Listed("setup items", "item " + Hex(I, 3), "suppressed"));
}

void SmbiosFields(Fields &F, const BootResult &B) {
  if (!B.DxeRan) return;
  F.push_back({"smbios deleted", "servicePresent", B.SmbiosServicePresent, "service", "service",
               B.SmbiosServicePresent ? "present" : "absent", ""});
  for (uint16_t H : B.SmbiosDeleted) F.push_back(Listed("smbios deleted", "handle " + Hex(H, 4), "deleted"));
}

void ResetFields(Fields &F, const BootResult &B) {
  F.push_back({"resets", "resetRequested", B.ResetRequested, "reset requested", "reset requested",
               YesNo(B.ResetRequested), ""});
  // The link retry counters: the CMOS cell, as the boot found and left it.
  auto Counter = [&](const char *Key, unsigned Index, unsigned Before, unsigned After) {
    // The JSON value is an object of index, before and after; the text reads like "CMOS E8: 2 ->
    // 3" when the counter went from 2 to 3.
    F.push_back({"resets", Key, {{"index", Hex(Index, 2)}, {"before", Before}, {"after", After}}, Hex(Index, 2),
                 "CMOS " + Hex(Index, 2), std::to_string(Before) + " -> " + std::to_string(After), ""});
  };
  Counter("linkRetryCounterA", CMOS_LINK_RETRY_COUNTER_A, B.CmosE8Before, B.CmosE8);
  Counter("linkRetryCounterB", CMOS_LINK_RETRY_COUNTER_B, B.CmosE9Before, B.CmosE9);
}

void TransactionFields(Fields &F, const BootResult &B) {
  // One field per hook that ran and per kind, named "<hook> <kind item>", with the count read
  // through the kind's member pointer.
  for (const HookRun &H : B.Hooks) {
    if (!H.Ran) continue;
    for (const TransactionKind &K : TRANSACTION_KINDS) {
      F.push_back(Listed("transactions", H.Name + " " + K.Item, std::to_string(H.Tx.*K.Count)));
    }
  }
}

void NoFields(Fields &, const BootResult &) {}

}  // namespace

// "boot" is the diff's own section (one run has a boot the other has not):
// no boot has fields in it.
const std::vector<ReportSection> REPORT_SECTIONS = {
    {"boot", "no such boot", NoFields},
    {"hooks", "(absent)", HookFields},
    {"identity", "not read", IdentityFields},
    {"straps", "(absent)", StrapFields},
    {"configuration block", "unchanged", BlockFields},
    {"tokens", "not written", TokenFields},
    {"pads", "untouched", PadFields},
    {"smbus", "not read", SmbusFields},
    {"card", "(absent)", CardFields},
    {"bmc report", "(absent)", BmcReportFields},
    {"driver", "(absent)", DriverFields},
    {"addresses", "hook did not run", AddressFields},
    {"setup items", "not suppressed", SetupItemFields},
    {"smbios deleted", "kept", SmbiosFields},
    {"resets", "(absent)", ResetFields},
    {"transactions", "hook did not run", TransactionFields},
};

// Unknown section names fall back to "(absent)".
const char *AbsentText(const std::string &Section) {
  for (const ReportSection &S : REPORT_SECTIONS) {
    if (Section == S.Name) return S.Absent;
  }
  return "(absent)";
}

std::vector<BootField> BootFields(const BootResult &B) {
  std::vector<BootField> F;
  for (const ReportSection &S : REPORT_SECTIONS) S.Walk(F, B);
  return F;
}

std::vector<BootField> FieldsOf(const std::vector<BootField> &All, const std::string &Section) {
  std::vector<BootField> Of;
  for (const BootField &F : All) {
    if (F.Section == Section) Of.push_back(F);
  }
  return Of;
}

// Runs only the walk of the section named; an unknown name gives an empty list.
std::vector<BootField> BootFields(const BootResult &B, const std::string &Section) {
  std::vector<BootField> F;
  for (const ReportSection &S : REPORT_SECTIONS) {
    if (Section == S.Name) S.Walk(F, B);
  }
  return F;
}

namespace {

// What a writer gets for a field its section does not have: a fault of the
// writer, not of the boot, that shows as "?" in what it writes.
const BootField &NoField() {
  // A function-local static, so the reference returned stays valid after the call; its empty
  // Section puts it in no section.
  static const BootField None = {"", "", nullptr, "", "", "?", ""};
  return None;
}

}  // namespace

// The first field whose key matches wins.
const BootField &FieldOf(const std::vector<BootField> &Fields, const char *Key) {
  for (const BootField &F : Fields) {
    if (std::string(F.Key) == Key) return F;
  }
  return NoField();
}

const BootField &FieldNamed(const std::vector<BootField> &Fields, const std::string &Item) {
  for (const BootField &F : Fields) {
    if (F.Item == Item) return F;
  }
  return NoField();
}

std::string BootFieldLine(const BootField &F, const char *Indent) {
  // The note is appended directly, so each note carries its own leading space, as the driver notes
  // do.
  return Indent + F.Label + ": " + F.Value + F.Note + "\n";
}

ordered_json TransactionCounts(const Transactions &T) {
  ordered_json J;
  // ordered_json keeps insertion order, so keys follow TRANSACTION_KINDS.
  for (const TransactionKind &K : TRANSACTION_KINDS) J[K.Key] = T.*K.Count;
  return J;
}

}  // namespace korvane
