// The run report as JSON (schema korvane-sim-report/1, docs/report-schema.md).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "report/BootFields.h"
#include "report/Guards.h"
#include "report/Report.h"
#include "report/RunSummary.h"
#include "report/TextEscape.h"
#include "report/WhyLines.h"

namespace korvane {

using nlohmann::ordered_json;

namespace {

// Text the firmware read from a device (a card EEPROM's bytes), as a JSON
// string. Bytes that are not UTF-8 cannot be written into JSON at all, so
// such text is given escaped as the text report gives it (\xNN).
ordered_json DeviceText(const std::string &S) {
  try {
    (void)ordered_json(S).dump();
    return S;
  } catch (const nlohmann::json::type_error &) {
    return EscapeText(S);
  }
}

void EscapeDeviceText(ordered_json &J) {
  if (J.is_string()) {
    // Text of seven-bit characters is UTF-8 as it stands.
    const std::string &S = J.get_ref<const std::string &>();
    if (std::all_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; })) return;
    J = DeviceText(S);
  } else if (J.is_structured()) {
    for (ordered_json &V : J) EscapeDeviceText(V);
  }
}


double Round1(double V) { return std::round(V * 10.0) / 10.0; }

// An object that receives its members one after another, with room for N
// of them from the start: an ordered object keeps its members in a vector
// whose entries (their keys constant) are copied, whole sections and all,
// each time it grows.
ordered_json Object(size_t N = 16) {
  ordered_json J = ordered_json::object();
  J.get_ref<ordered_json::object_t &>().reserve(N);
  return J;
}

ordered_json TxJson(const Transactions &T) {
  ordered_json J = TransactionCounts(T);
  J["estimatedUs"] = Round1(EstimateMicroseconds(T));
  return J;
}

// The fields of one section of the boot, in order, where they stand.
using SectionFields = std::vector<const BootField *>;
SectionFields FieldsIn(const std::vector<BootField> &All, const char *Section) {
  SectionFields Of;
  for (const BootField &F : All) {
    if (std::strcmp(F.Section, Section) == 0) Of.push_back(&F);
  }
  return Of;
}

// The JSON value of the section's field under Key (null when it has none).
ordered_json FieldJson(const SectionFields &Fields, const char *Key) {
  for (const BootField *F : Fields) {
    if (std::strcmp(F->Key, Key) == 0) return F->Json;
  }
  return nullptr;
}

// Fields under their JSON keys, after what J holds (a field the JSON
// report gives in another shape has no key).
void PutFields(ordered_json &J, const SectionFields &Fields) {
  for (const BootField *F : Fields) {
    if (*F->Key != '\0') J[F->Key] = F->Json;
  }
}

ordered_json HookStatus(const BootResult &B, const char *Name) {
  const HookRun *H = FindHook(B, Name);
  ordered_json J = Object();
  J["ran"] = H != nullptr && H->Ran;
  if (H != nullptr && H->HasStatus) J["status"] = StatusName(H->Status);
  return J;
}

}  // namespace

ordered_json ReportJson(const RunResult &Run) {
  ordered_json J = Object();
  J["schema"] = REPORT_SCHEMA;
  J["board"] = {{"name", Run.BoardName}, {"file", Run.BoardFile}, {"description", Run.Description}};
  ordered_json Boots = ordered_json::array();
  for (const BootResult &B : Run.Boots) {
    const std::vector<BootField> Fields = BootFields(B);
    auto Of = [&](const char *Section) { return FieldsIn(Fields, Section); };
    ordered_json Boot = Object();
    Boot["boot"] = B.Number;

    ordered_json Pei = Object();
    ordered_json Entry = HookStatus(B, HOOK_PEI_ENTRY);
    Entry["stoppedInDeadLoop"] = B.PeiStopped;
    Entry["hooksPublished"] = B.HooksPeiFound;
    Pei["entry"] = std::move(Entry);
    ordered_json Identity = HookStatus(B, HOOK_IDENTITY);
    PutFields(Identity, Of("identity"));
    Pei["identity"] = std::move(Identity);
    ordered_json Straps = Object();
    PutFields(Straps, Of("straps"));
    Straps["declared"] = {{"revision", B.DeclaredRevision}, {"p", B.DeclaredP}, {"q", B.DeclaredQ}};
    Pei["straps"] = std::move(Straps);
    ordered_json Configure = HookStatus(B, HOOK_CONFIGURE);
    ordered_json Changes = ordered_json::array();
    for (const BlockChange &C : B.BlockChanges) {
      Changes.push_back({{"field", C.Field}, {"offset", Hex(C.Offset, 4)}, {"old", Hex(C.Old, 2 * C.Width)},
                         {"new", Hex(C.New, 2 * C.Width)}});
    }
    Configure["configBlockChanges"] = std::move(Changes);
    ordered_json Timeouts = ordered_json::array();
    for (const BootResult::SidebandTimeout &T : B.SidebandTimeouts) {
      Timeouts.push_back({{"port", Hex(T.Port, 2)}, {"pad", PadName(T.Pad)}, {"polls", T.Polls}});
    }
    Configure["sidebandTimeouts"] = std::move(Timeouts);
    ordered_json Tokens = ordered_json::array();
    for (const TokenWrite &W : B.PeiTokens) {
      Tokens.push_back({{"token", W.Token}, {"name", TokenName(W.Token)}, {"width", W.Width},
                        {"value", Hex(W.Value, int(W.Width / 4))}});
    }
    Configure["tokensWritten"] = std::move(Tokens);
    ordered_json Programmed = ordered_json::array(), Locked = ordered_json::array();
    for (uint32_t P : B.PadsProgrammed) Programmed.push_back(PadName(P));
    for (uint32_t P : B.PadsLocked) Locked.push_back(PadName(P));
    // What the firmware wrote to each pad it programmed, and what a pad it
    // locked held when the hook returned.
    auto Words = [](const std::map<uint32_t, BootResult::PadWords> &Of, uint32_t Pad) -> ordered_json {
      auto It = Of.find(Pad);
      if (It == Of.end()) return nullptr;
      return {{"dw0", It->second.HasDw0 ? ordered_json(Hex(It->second.Dw0, 8)) : ordered_json(nullptr)},
              {"dw1", It->second.HasDw1 ? ordered_json(Hex(It->second.Dw1, 8)) : ordered_json(nullptr)}};
    };
    ordered_json Words_ = ordered_json::array();
    for (uint32_t P : B.PadsProgrammed) {
      Words_.push_back({{"pad", PadName(P)}, {"written", Words(B.PadsWritten, P)}, {"asLocked", Words(B.PadsAsLocked, P)}});
    }
    Configure["pads"] = {{"programmed", Programmed}, {"locked", Locked}, {"words", Words_}};
    ordered_json Mux = ordered_json::array();
    for (uint8_t V : B.MuxWrites) Mux.push_back(Hex(V, 2));
    Configure["smbusMultiplexerWrites"] = std::move(Mux);
    ordered_json Card = Object();
    ordered_json Eeproms = ordered_json::array();
    for (const auto &E : B.Eeproms) {
      ordered_json Fru = nullptr;
      if (E.Fru) Fru = {{"manufacturer", DeviceText(E.FruManufacturer)}, {"product", DeviceText(E.FruProduct)}};
      Eeproms.push_back({{"address", Hex(E.Address, 2)},
                         {"bytesRead", E.Bytes},
                         {"readFailed", E.Failed},
                         {"text", DeviceText(E.Text)},
                         {"fru", Fru}});
    }
    Card["eepromsRead"] = std::move(Eeproms);
    PutFields(Card, Of("card"));
    Configure["card"] = std::move(Card);
    const SectionFields ReportFields = Of("bmc report");
    ordered_json Report = Object();
    Report["attempts"] = FieldJson(ReportFields, "attempts");
    Report["delivered"] = FieldJson(ReportFields, "delivered");
    if (B.HasReport) {
      Report["byte"] = FieldJson(ReportFields, "byte");
      ordered_json Ports = ordered_json::array();
      for (const ReportBit &R : DecodeReport(B.ReportByte, B.CardBranch)) {
        Ports.push_back({{"bit", R.Bit}, {"port", R.Port}, {"kind", R.Kind}});
      }
      Report["ports"] = std::move(Ports);
    }
    Configure["bmcReport"] = std::move(Report);
    Pei["configure"] = std::move(Configure);
    Boot["preMemory"] = std::move(Pei);

    ordered_json Dxe = Object();
    Dxe["ran"] = B.DxeRan;
    if (B.DxeRan) {
      ordered_json DEntry = HookStatus(B, HOOK_DXE_ENTRY);
      DEntry["hooksPublished"] = B.HooksDxeFound;
      Dxe["entry"] = std::move(DEntry);
      PutFields(Dxe, Of("driver"));
      ordered_json Mac = HookStatus(B, HOOK_MAC_ADDRESSES);
      if (B.MacHookRan) {
        PutFields(Mac, Of("addresses"));
        ordered_json Ports = ordered_json::array();
        for (const MacPort &P : B.Macs) {
          Ports.push_back({{"port", P.Port},
                           {"address", P.Source == "none" ? ordered_json(nullptr) : ordered_json(FormatMac(P.Address))},
                           {"source", P.Source}});
        }
        Mac["ports"] = std::move(Ports);
      }
      Dxe["macAddresses"] = std::move(Mac);
      ordered_json Items = ordered_json::array();
      for (uint64_t I : B.SetupItems) Items.push_back(Hex(I, 3));
      ordered_json Setup = HookStatus(B, HOOK_SETUP_ITEMS);
      PutFields(Setup, Of("setup items"));
      Setup["suppressed"] = std::move(Items);
      Dxe["setupItems"] = std::move(Setup);
      ordered_json Deleted = ordered_json::array();
      for (uint16_t H : B.SmbiosDeleted) Deleted.push_back(Hex(H, 4));
      ordered_json Prune = HookStatus(B, HOOK_SLOT_PRUNING);
      PutFields(Prune, Of("smbios deleted"));
      Prune["smbiosDeleted"] = std::move(Deleted);
      Dxe["slotPruning"] = std::move(Prune);
      Dxe["readyToBoot"] = B.ReadyToBootSignalled != 0;
    }
    Boot["driverPhase"] = std::move(Dxe);
    const SectionFields Resets = Of("resets");
    Boot["cmos"] = {{"linkRetryCounterA", FieldJson(Resets, "linkRetryCounterA")},
                    {"linkRetryCounterB", FieldJson(Resets, "linkRetryCounterB")}};
    Boot["resetRequested"] = FieldJson(Resets, "resetRequested");
    ordered_json Why = ordered_json::array();
    for (const WhyLine &W : WhyLines(B)) Why.push_back({{"section", W.Section}, {"text", W.Text}});
    Boot["why"] = std::move(Why);
    ordered_json Guards = ordered_json::array();
    for (const GuardMark &G : GuardsDecided(B)) Guards.push_back({{"id", G.Id}, {"text", G.Text}});
    Boot["guards"] = std::move(Guards);
    ordered_json Tx = Object();
    for (const HookRun &H : B.Hooks) {
      if (H.Ran) Tx[H.Name] = TxJson(H.Tx);
    }
    Tx["total"] = TxJson(B.Total);
    Boot["transactions"] = std::move(Tx);
    Boot["estimatedBootUs"] = Round1(B.EstimatedUs);
    Boots.push_back(std::move(Boot));
  }
  J["boots"] = std::move(Boots);
  RunSummary S = Summarize(Run);
  J["summary"] = {{"boots", S.Boots},
                  {"resetsRequested", S.ResetsRequested},
                  {"resetPending", S.ResetPending},
                  {"stoppedInDeadLoop", S.StoppedInDeadLoop},
                  {"anomalies", S.Anomalies}};
  // Device text reaches the report in more places than the EEPROM fields
  // (why-lines and names quote it): every string that is not UTF-8 is
  // escaped, so the report can always be written.
  EscapeDeviceText(J);
  return J;
}

}  // namespace korvane
