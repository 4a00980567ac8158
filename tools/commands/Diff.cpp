#include "commands/Diff.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "Board/BoardIoMap.h"
#include "report/BootFields.h"
#include "report/Report.h"
#include "report/TextEscape.h"

namespace korvane {

using nlohmann::ordered_json;

namespace {

// Sections in the order the diff shows them.
const char *const SECTIONS[] = {"boot",    "hooks",       "identity",  "straps",      "configuration block",
                                "tokens",  "pads",        "smbus",     "card",        "bmc report",
                                "driver",  "addresses",   "setup items", "smbios deleted", "resets",
                                "transactions"};

std::string Join(const std::vector<std::string> &Parts, const char *Sep = ", ") {
  std::string S;
  for (const std::string &P : Parts) S += (S.empty() ? "" : Sep) + P;
  return S;
}

// How the text names a fact that did not happen in one of the runs.
const char *AbsentText(const std::string &Section) {
  static const std::map<std::string, const char *> Texts = {
      {"configuration block", "unchanged"}, {"tokens", "not written"},      {"pads", "untouched"},
      {"smbus", "not read"},                {"setup items", "not suppressed"}, {"smbios deleted", "kept"},
      {"boot", "no such boot"},             {"identity", "not read"},       {"addresses", "hook did not run"},
      {"transactions", "hook did not run"}};
  auto It = Texts.find(Section);
  return It == Texts.end() ? "(absent)" : It->second;
}

}  // namespace

std::vector<OutcomeItem> OutcomeItems(const BootResult &B) {
  std::vector<OutcomeItem> Items;
  auto Add = [&](const char *Section, std::string Item, std::string Value) {
    Items.push_back({Section, std::move(Item), std::move(Value)});
  };

  for (const HookRun &H : B.Hooks) {
    std::string V = !H.Ran ? "did not run" : H.HasStatus ? StatusName(H.Status) : "ran";
    if (H.Name == HOOK_PEI_ENTRY && B.PeiStopped) V = "stopped the boot in CpuDeadLoop";
    Add("hooks", H.Name, V);
  }
  Add("hooks", "BoardHooksPei published", B.HooksPeiFound ? "yes" : "no");
  if (B.DxeRan) Add("hooks", "BoardHooksDxe published", B.HooksDxeFound ? "yes" : "no");

  const HookRun *Id = FindHook(B, HOOK_IDENTITY);
  if (Id != nullptr && Id->Ran) {
    char Rec[16];
    std::snprintf(Rec, sizeof Rec, "%02X %02X %02X %02X", B.Identity[0], B.Identity[1], B.Identity[2], B.Identity[3]);
    Add("identity", "record", Rec);
    Add("identity", "done", std::to_string(B.IdentityDone));
  }
  auto Group = [](bool Read, unsigned Value) { return Read ? std::to_string(Value) : std::string("not read"); };
  Add("straps", "revision", Group(B.RevisionRead, B.StrapRevision));
  Add("straps", "P", Group(B.PRead, B.StrapP));
  Add("straps", "Q", Group(B.QRead, B.StrapQ));

  for (const BlockChange &C : B.BlockChanges) {
    Add("configuration block", C.Field + " @" + Hex(C.Offset, 4),
        Hex(C.Old, 2 * int(C.Width)) + " -> " + Hex(C.New, 2 * int(C.Width)));
  }

  // Tokens: the values written to each token, in write order.
  std::vector<uint32_t> TokenOrder;
  std::map<uint32_t, std::vector<std::string>> TokenValues;
  for (const TokenWrite &W : B.PeiTokens) {
    if (TokenValues.find(W.Token) == TokenValues.end()) TokenOrder.push_back(W.Token);
    TokenValues[W.Token].push_back(Hex(W.Value, int(W.Width / 4)));
  }
  for (uint32_t T : TokenOrder) Add("tokens", TokenName(T) + " (" + std::to_string(T) + ")", Join(TokenValues[T]));

  std::vector<uint32_t> Pads = B.PadsProgrammed;
  for (uint32_t P : B.PadsLocked) {
    if (std::find(Pads.begin(), Pads.end(), P) == Pads.end()) Pads.push_back(P);
  }
  for (uint32_t P : Pads) {
    bool Programmed = std::find(B.PadsProgrammed.begin(), B.PadsProgrammed.end(), P) != B.PadsProgrammed.end();
    bool Locked = std::find(B.PadsLocked.begin(), B.PadsLocked.end(), P) != B.PadsLocked.end();
    Add("pads", "pad " + Hex(P, 8), Programmed && Locked ? "programmed, locked" : Programmed ? "programmed" : "locked");
    if (Programmed) Add("pads", "pad " + Hex(P, 8) + " words", PadWordsText(B, P));
  }

  std::vector<std::string> Mux;
  for (uint8_t V : B.MuxWrites) Mux.push_back(Hex(V, 2));
  if (!Mux.empty()) Add("smbus", "multiplexer writes", Join(Mux));
  for (const auto &E : B.Eeproms) {
    std::string V = E.Bytes == 0 ? "did not answer" : std::to_string(E.Bytes) + " bytes";
    if (E.Failed) V += ", a read failed";
    if (E.Bytes != 0 && E.Fru) {
      V += ", FRU manufacturer \"" + E.FruManufacturer + "\", product \"" + E.FruProduct + "\"";
    } else if (E.Bytes != 0 && !E.Text.empty()) {
      V += ", text \"" + E.Text + "\"";
    }
    Add("smbus", "EEPROM " + Hex(E.Address, 2), V);
  }

  Add("card", "branch", B.CardBranch);
  Add("card", "BMC card byte", B.BmcReadDone ? Hex(B.BmcCardByte, 2) : "not read");
  if (B.HasReport) Add("bmc report", "byte", Hex(B.ReportByte, 2));
  Add("bmc report", "attempts", std::to_string(B.ReportAttempts));
  Add("bmc report", "delivered", B.ReportSent ? "yes" : "no");

  if (B.DxeRan) {
    for (const BootField &F : BootFields(B, "driver")) Add(F.Section, F.Item, F.Value);
    if (B.MacHookRan) {
      Add("addresses", "status", StatusName(B.MacStatus));
      Add("addresses", "controller class", B.NicClassWritten ? std::to_string(B.NicClass) : "not written");
      for (const MacPort &P : B.Macs) {
        Add("addresses", "port " + std::to_string(P.Port),
            P.Source == "none" ? "none" : FormatMac(P.Address) + " [" + P.Source + "]");
      }
    }
    Add("setup items", "service", B.SetupServicePresent ? "present" : "absent");
    for (uint64_t I : B.SetupItems) Add("setup items", "item " + Hex(I, 3), "suppressed");
    Add("smbios deleted", "service", B.SmbiosServicePresent ? "present" : "absent");
    for (uint16_t H : B.SmbiosDeleted) Add("smbios deleted", "handle " + Hex(H, 4), "deleted");
  }
  Add("resets", "reset requested", B.ResetRequested ? "yes" : "no");
  Add("resets", "CMOS " + Hex(CMOS_LINK_RETRY_COUNTER_A, 2), std::to_string(B.CmosE8Before) + " -> " + std::to_string(B.CmosE8));
  Add("resets", "CMOS " + Hex(CMOS_LINK_RETRY_COUNTER_B, 2), std::to_string(B.CmosE9Before) + " -> " + std::to_string(B.CmosE9));

  for (const HookRun &H : B.Hooks) {
    if (!H.Ran) continue;
    const Transactions &T = H.Tx;
    const std::pair<const char *, uint64_t> Kinds[] = {
        {"config", T.Config}, {"private", T.Private}, {"device memory", T.Device},
        {"io", T.Io},         {"delay passes", T.DelayPasses}, {"smbus", T.Smbus},
        {"ipmi", T.Ipmi},     {"services", T.Services},        {"cpu", T.Cpu}};
    for (const auto &K : Kinds) Add("transactions", H.Name + " " + K.first, std::to_string(K.second));
  }
  return Items;
}

DiffResult DiffRuns(const RunResult &A, const RunResult &B) {
  DiffResult D;
  D.NameA = A.BoardName;
  D.FileA = A.BoardFile;
  D.NameB = B.BoardName;
  D.FileB = B.BoardFile;
  D.BootsA = A.Boots.size();
  D.BootsB = B.Boots.size();
  size_t Boots = std::max(A.Boots.size(), B.Boots.size());
  for (size_t I = 0; I < Boots; I++) {
    unsigned Number = unsigned(I + 1);
    if (I >= A.Boots.size() || I >= B.Boots.size()) {
      D.Differences.push_back({Number, "boot", "ran", I < A.Boots.size() ? std::optional<std::string>("yes") : std::nullopt,
                               I < B.Boots.size() ? std::optional<std::string>("yes") : std::nullopt});
      continue;
    }
    std::vector<OutcomeItem> ItemsA = OutcomeItems(A.Boots[I]), ItemsB = OutcomeItems(B.Boots[I]);
    for (const char *Section : SECTIONS) {
      // Within a section: A's facts in order, then the ones only B has.
      std::vector<std::string> Order;
      std::map<std::string, std::string> InA, InB;
      for (const OutcomeItem &It : ItemsA) {
        if (It.Section != Section) continue;
        if (InA.emplace(It.Item, It.Value).second) Order.push_back(It.Item);
      }
      for (const OutcomeItem &It : ItemsB) {
        if (It.Section != Section) continue;
        if (InB.emplace(It.Item, It.Value).second && InA.find(It.Item) == InA.end()) Order.push_back(It.Item);
      }
      for (const std::string &Item : Order) {
        auto FA = InA.find(Item), FB = InB.find(Item);
        std::optional<std::string> VA, VB;
        if (FA != InA.end()) VA = FA->second;
        if (FB != InB.end()) VB = FB->second;
        if (VA != VB) D.Differences.push_back({Number, Section, Item, VA, VB});
      }
    }
  }
  return D;
}

std::string DiffText(const DiffResult &D) {
  std::ostringstream O;
  O << "A: board \"" << EscapeText(D.NameA) << "\" (" << EscapeText(D.FileA) << "), " << D.BootsA << " boot"
    << (D.BootsA == 1 ? "" : "s") << "\n";
  O << "B: board \"" << EscapeText(D.NameB) << "\" (" << EscapeText(D.FileB) << "), " << D.BootsB << " boot"
    << (D.BootsB == 1 ? "" : "s") << "\n";
  if (!D.Equal()) O << "Each line: what differs, A's value | B's value.\n";
  unsigned Boot = 0;
  std::string Section;
  for (const Difference &X : D.Differences) {
    if (X.Boot != Boot) {
      O << "\n=== Boot " << X.Boot << " ===\n";
      Boot = X.Boot;
      Section.clear();
    }
    if (X.Section != Section) {
      O << "  " << X.Section << "\n";
      Section = X.Section;
    }
    O << "    " << EscapeText(X.Item) << ": " << (X.A ? EscapeText(*X.A) : AbsentText(X.Section)) << " | "
      << (X.B ? EscapeText(*X.B) : AbsentText(X.Section)) << "\n";
  }
  if (D.Equal()) {
    O << "\nThe two boards give the same outcome.\n";
  } else {
    O << "\n" << D.Differences.size() << " difference" << (D.Differences.size() == 1 ? "" : "s") << "\n";
  }
  return O.str();
}

ordered_json DiffJson(const DiffResult &D) {
  ordered_json J;
  J["schema"] = DIFF_SCHEMA;
  J["a"] = {{"name", D.NameA}, {"file", D.FileA}, {"boots", D.BootsA}};
  J["b"] = {{"name", D.NameB}, {"file", D.FileB}, {"boots", D.BootsB}};
  J["equal"] = D.Equal();
  ordered_json List = ordered_json::array();
  for (const Difference &X : D.Differences) {
    List.push_back({{"boot", X.Boot},
                    {"section", X.Section},
                    {"item", X.Item},
                    {"a", X.A ? ordered_json(*X.A) : ordered_json(nullptr)},
                    {"b", X.B ? ordered_json(*X.B) : ordered_json(nullptr)}});
  }
  J["differences"] = List;
  return J;
}

}  // namespace korvane
