/*
 * Runs sweeps over board-file fields the user names. Each --vary option becomes an axis of values,
 * every combination is made by editing the board file's JSON and parsing it again, and each
 * resulting board boots through its whole sequence. ParseVary checks the option text alone.
 * RunVarySweep builds and checks every case's board before any boot, then boots them in order and
 * groups cases by pre-memory outcome, boot count and a one-line summary of the last boot's driver
 * phase. VaryText and VaryJson render the grouped result, naming values by the labels they were
 * typed with.
 */
#include "commands/Vary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "report/BootFields.h"
#include "report/Report.h"

namespace korvane {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const std::string WHERE;  // option errors name no file

InputError OptionError(const std::string &Spec, const std::string &Expected) {
  return InputError(WHERE, "", "option --vary " + Spec + ": " + Expected);
}

// A decimal or 0x-hex integer of at most 64 bits.
bool ParseInteger(const std::string &Text, uint64_t &Value) {
  // Hex is chosen only by "0x" or "0X" followed by at least one character. The digit check rejects
  // signs, spaces and a bare "0x", which strtoull would otherwise read in part.
  bool HexForm = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::string Digits = HexForm ? Text.substr(2) : Text;
  const char *Allowed = HexForm ? "0123456789abcdefABCDEF" : "0123456789";
  // 16 hex digits always fit in 64 bits, but 20 decimal digits may not: 18446744073709551616 makes
  // strtoull report ERANGE and is refused below.
  if (Digits.empty() || Digits.size() > (HexForm ? 16u : 20u) || Digits.find_first_not_of(Allowed) != std::string::npos) {
    return false;
  }
  // errno is cleared first because strtoull sets it only on failure.
  errno = 0;
  char *End = nullptr;
  unsigned long long V = std::strtoull(Digits.c_str(), &End, HexForm ? 16 : 10);
  if (errno != 0 || *End != '\0') return false;
  Value = V;
  return true;
}

// std::getline yields nothing for a trailing empty field, so that field is added by hand. "1,2,"
// splits into "1", "2" and "", which ParseVary then refuses as an empty value; empty Text gives no
// parts.
std::vector<std::string> Split(const std::string &Text, char Sep) {
  std::vector<std::string> Parts;
  std::string Part;
  std::istringstream In(Text);
  while (std::getline(In, Part, Sep)) Parts.push_back(Part);
  if (!Text.empty() && Text.back() == Sep) Parts.push_back("");
  return Parts;
}

// One step of a field path: an object member or an array element.
struct Step {
  std::string Key;
  // Set for an array element, whose position is Element; Key is then empty.
  bool Index = false;
  size_t Element = 0;
};

// Turns a dotted path into steps, where each part is a key followed by any number of [N] indexes.
// "pci[0].linkStatus" gives pci, [0], linkStatus, and "a[1][2]" gives a, [1], [2]. Only the shape
// is checked here; whether the elements exist is left to PutAt.
std::vector<Step> ParsePath(const std::string &Spec, const std::string &Field) {
  std::vector<Step> Steps;
  for (const std::string &Part : Split(Field, '.')) {
    size_t Open = Part.find('[');
    std::string Key = Part.substr(0, Open);
    // An empty key covers "[0]" and a leading, doubled or trailing dot.
    if (Key.empty()) throw OptionError(Spec, "expected a field path such as straps.revision or pci[0].linkStatus");
    Steps.push_back({Key, false, 0});
    while (Open != std::string::npos) {
      size_t Close = Part.find(']', Open);
      uint64_t N = 0;
      // A large index is well formed; whether the board has that element is
      // checked against the board file.
      if (Close == std::string::npos || !ParseInteger(Part.substr(Open + 1, Close - Open - 1), N) || N > 0xFFFFFFFFull) {
        throw OptionError(Spec, "malformed index in \"" + Part + "\": expected NAME[N] with N a number");
      }
      // The 32-bit cap keeps this conversion exact even where size_t is 32 bits.
      Steps.push_back({"", true, size_t(N)});
      // After a ']' the part must either end or continue with another '['; "a[1]x" has text after
      // the index and is refused.
      Open = Close + 1 < Part.size() ? Part.find('[', Close) : std::string::npos;
      if (Open == std::string::npos && Close + 1 != Part.size()) {
        throw OptionError(Spec, "malformed index in \"" + Part + "\": expected NAME[N]");
      }
    }
  }
  return Steps;
}

// Puts Value at the path: objects on the way are made, array elements must
// exist.
void PutAt(json &Doc, const std::string &Spec, const std::vector<Step> &Steps, const json &Value) {
  // Path records the steps walked so far for error messages, e.g. "$.pci[3]" when the board file
  // has fewer than four pci entries.
  json *At = &Doc;
  std::string Path = "$";
  for (const Step &S : Steps) {
    if (S.Index) {
      Path += "[" + std::to_string(S.Element) + "]";
      if (!At->is_array() || S.Element >= At->size()) {
        throw OptionError(Spec, Path + " is not in the board file: expected an existing array element");
      }
      At = &(*At)[S.Element];
    } else {
      Path += "." + S.Key;
      // A missing member reads as null through operator[] and becomes an object here, so nested
      // objects are created on the way. An existing value that is not an object, such as a number,
      // is refused rather than overwritten.
      if (At->is_null()) *At = json::object();
      if (!At->is_object()) throw OptionError(Spec, Path + ": the board file has no object here");
      At = &(*At)[S.Key];
    }
  }
  *At = Value;
}

// The card EEPROM at 0x51 in place of the card the board file fits (a text
// EEPROM, or a FRU one whose product is a VUN model); "none": no card.
void PutCard(json &Doc, const json &Value) {
  // A missing or non-object smbus is replaced by an empty object so that the devices list can be
  // written below.
  if (!Doc.contains("smbus") || !Doc["smbus"].is_object()) Doc["smbus"] = json::object();
  json Kept = json::array();
  if (Doc["smbus"].contains("devices") && Doc["smbus"]["devices"].is_array()) {
    for (const json &D : Doc["smbus"]["devices"]) {
      // Any object device with a text member, or with a fru object whose product starts with VUN,
      // counts as the card and is dropped. Other devices keep their order.
      bool Card = D.is_object() && (D.contains("text") || (D.contains("fru") && D["fru"].is_object() &&
                                                           D["fru"].value("product", "").rfind("VUN", 0) == 0));
      if (!Card) Kept.push_back(D);
    }
  }
  // Card values arrive as strings because ParseVary never converts them. The literal none leaves
  // no card; anything else becomes the EEPROM text.
  if (!(Value.is_string() && Value.get<std::string>() == "none")) {
    Kept.push_back({{"address", "0x51"}, {"text", Value}});
  }
  Doc["smbus"]["devices"] = Kept;
}

// The link status of every root port (a PCI entry with a secondary bus).
void PutLink(json &Doc, const std::string &Spec, const json &Value) {
  // Every root port gets the same value. If the board has none, the axis could not change
  // anything, so the case fails instead.
  bool Any = false;
  if (Doc.contains("pci") && Doc["pci"].is_array()) {
    for (json &Root : Doc["pci"]) {
      if (Root.is_object() && Root.contains("secondary")) {
        Root["linkStatus"] = Value;
        Any = true;
      }
    }
  }
  if (!Any) throw OptionError(Spec, "the board has no root port (a pci entry with \"secondary\") whose link could vary");
}

// Short names accepted before the '=' of --vary, each replaced by its board-file path before
// ParsePath. card and link are handled separately and are not paths.
const std::map<std::string, std::string> SHORTHANDS = {
    {"revision", "straps.revision"}, {"p", "straps.p"}, {"q", "straps.q"}, {"bmc", "bmc.register7"}};

// Summarises the last boot of the sequence. A boot stopped in the pre-memory entry, or one whose
// driver phase did not run, gives little more than the count, e.g. "boots 1". Otherwise the
// summary adds the linkRetryCounterA field's after value, a reset request, the address sources
// when the MAC hook ran, the setup item count ("-" without the setup service) and the deleted
// SMBIOS handles as four hex digits, or "-".
std::string DriverSummary(const RunResult &Run) {
  const BootResult &B = Run.Boots.back();
  std::ostringstream S;
  S << "boots " << Run.Boots.size();
  if (B.PeiStopped) {
    S << "; stopped in the pre-memory entry";
    return S.str();
  }
  if (!B.DxeRan) return S.str();
  const std::vector<BootField> Resets = BootFields(B, "resets");
  const BootField &Counter = FieldOf(Resets, "linkRetryCounterA");
  S << "; " << Counter.Item << " " << Counter.Json["after"].dump();
  if (B.ResetRequested) S << "; reset requested";
  if (B.MacHookRan) {
    const std::vector<BootField> Addresses = BootFields(B, "addresses");
    const BootField &Class = FieldOf(Addresses, "nicClass");
    S << "; addresses " << FieldNamed(Addresses, "status").Value << " " << Class.Label << " "
      << (Class.Json.is_null() ? std::string("-") : Class.Value) << " [";
    for (size_t I = 0; I < B.Macs.size(); I++) S << (I ? "," : "") << B.Macs[I].Source;
    S << "]";
  }
  S << "; setup items " << (B.SetupServicePresent ? std::to_string(B.SetupItems.size()) : std::string("-"));
  S << "; SMBIOS deleted";
  if (B.SmbiosDeleted.empty()) S << " -";
  for (uint16_t H : B.SmbiosDeleted) S << " " << Hex(H, 4);
  return S.str();
}

}  // namespace

// Parses FIELD=VALUES: "revision=0-3,7" gives values 0, 1, 2, 3 and 7 with matching labels. The
// field is checked only as a path, against no board, so a missing element is reported later by
// PutAt.
VaryAxis ParseVary(const std::string &Spec) {
  size_t Eq = Spec.find('=');
  if (Eq == std::string::npos || Eq == 0 || Eq + 1 == Spec.size()) {
    throw OptionError(Spec, "expected FIELD=VALUES, e.g. revision=0-15 or pci[0].linkStatus=0x43,0x00");
  }
  VaryAxis Axis;
  Axis.Field = Spec.substr(0, Eq);
  if (Axis.Field != "card" && Axis.Field != "link") {
    auto It = SHORTHANDS.find(Axis.Field);
    ParsePath(Spec, It == SHORTHANDS.end() ? Axis.Field : It->second);
  }
  for (const std::string &Item : Split(Spec.substr(Eq + 1), ',')) {
    if (Item.empty()) throw OptionError(Spec, "an empty value: expected values separated by single commas");
    // The dash is searched from the second character. An item counts as a range only when both
    // sides parse as integers; otherwise, as with "a-b", it is a single value.
    size_t Dash = Item.find('-', 1);
    uint64_t Low = 0, High = 0;
    if (Axis.Field != "card" && Dash != std::string::npos && ParseInteger(Item.substr(0, Dash), Low) &&
        ParseInteger(Item.substr(Dash + 1), High)) {
      // High - Low >= VARY_MAX_VALUES rejects a range of more than VARY_MAX_VALUES values; 0-15 is
      // 16 values.
      if (High < Low || High - Low >= VARY_MAX_VALUES) {
        throw OptionError(Spec, "range \"" + Item + "\": expected a low end not above the high end and at most " +
                                    std::to_string(VARY_MAX_VALUES) + " values");
      }
      // A range's labels follow the form of its low end: 0x0-0x3 gives hex labels, 0-3 decimal
      // ones.
      bool HexForm = Item[1] == 'x' || Item[1] == 'X';
      // Stopping on V == High before incrementing keeps a range that ends at the largest 64-bit
      // value from wrapping into an endless loop.
      for (uint64_t V = Low;; V++) {
        Axis.Labels.push_back(HexForm ? Hex(V) : std::to_string(V));
        Axis.Values.push_back(V);
        if (V == High) break;
      }
      continue;
    }
    uint64_t V = 0;
    // The label keeps the text as typed, so 0x10 stays 0x10 though its value is 16.
    Axis.Labels.push_back(Item);
    // A value is tried as an integer, then as a boolean, and is otherwise kept as a string. Card
    // values always stay strings, so card text is never read as a number.
    if (Axis.Field != "card" && ParseInteger(Item, V)) {
      Axis.Values.push_back(V);
    } else if (Axis.Field != "card" && (Item == "true" || Item == "false")) {
      Axis.Values.push_back(Item == "true");
    } else {
      Axis.Values.push_back(Item);
    }
  }
  // Checked after all items because several items and ranges can together pass the limit even when
  // each range is within it.
  if (Axis.Values.size() > VARY_MAX_VALUES) {
    throw OptionError(Spec, "expected at most " + std::to_string(VARY_MAX_VALUES) + " values");
  }
  return Axis;
}

// Spec is rebuilt from the one chosen value, so an error names e.g. "revision=7" rather than the
// whole option.
void ApplyVary(json &Doc, const VaryAxis &Axis, size_t Value) {
  std::string Spec = Axis.Field + "=" + Axis.Labels[Value];
  if (Axis.Field == "card") {
    PutCard(Doc, Axis.Values[Value]);
  } else if (Axis.Field == "link") {
    PutLink(Doc, Spec, Axis.Values[Value]);
  } else {
    auto It = SHORTHANDS.find(Axis.Field);
    PutAt(Doc, Spec, ParsePath(Spec, It == SHORTHANDS.end() ? Axis.Field : It->second), Axis.Values[Value]);
  }
}

// Joins each axis's field and chosen label, e.g. "revision=3, card=none".
std::string CaseLabel(const VaryResult &R, size_t Case) {
  std::string S;
  for (size_t A = 0; A < R.Axes.size(); A++) {
    S += (S.empty() ? "" : ", ") + R.Axes[A].Field + "=" + R.Axes[A].Labels[R.Cases[Case][A]];
  }
  return S;
}

// Cases that boot alike before memory still count as different outcomes when their boot count or
// driver summary differs.
std::string VaryOutcome::Key() const {
  return PreMemory.Key() + "|" + std::to_string(Boots) + "|" + Driver;
}

// The board file is kept in two forms. The raw JSON is copied and edited for each case; the parsed
// Board rejects an invalid base file and supplies the name and file the report shows.
VaryResult RunVarySweep(const std::string &BoardJson, const std::string &File, const std::vector<VaryAxis> &Axes,
                        const std::function<void(size_t, size_t)> &Progress, sim::ModuleRunner *Runner,
                        const std::function<bool(const Board &)> &Check) {
  VaryResult R;
  R.Axes = Axes;
  json Base;
  try {
    Base = json::parse(BoardJson);
  } catch (const json::exception &) {
    throw InputError(File, "", "not valid JSON");
  }
  Board BaseBoard = ParseBoard(BoardJson, File);
  R.BoardName = BaseBoard.Name;
  R.BoardFile = BaseBoard.File;

  // The product is checked after each axis, so the error is raised as soon as the count passes
  // VARY_MAX_CASES. With no axes there is one case with no inputs.
  size_t Total = 1;
  for (const VaryAxis &A : Axes) {
    Total *= A.Values.size();
    if (Total > VARY_MAX_CASES) {
      throw InputError(WHERE, "", "option --vary: " + std::to_string(Total) + "+ combinations: expected at most " +
                                      std::to_string(VARY_MAX_CASES));
    }
  }
  // Each value alone first, so that a value the board file refuses is named
  // before any boot.
  for (size_t Case = 0; Case < Total; Case++) {
    // Decodes Case as a mixed-radix number whose last axis varies fastest. With axes of 3 and 2
    // values, case 4 gives 4 % 2 = 0 for the second axis and 4 / 2 = 2 for the first, so indexes
    // (2, 0).
    std::vector<size_t> Index(Axes.size());
    size_t Rest = Case;
    for (size_t A = Axes.size(); A-- > 0;) {
      Index[A] = Rest % Axes[A].Values.size();
      Rest /= Axes[A].Values.size();
    }
    R.Cases.push_back(Index);
  }
  // Applies every axis to a fresh copy of the base JSON and parses the result again, so all
  // board-file checks run on the edited file. A parse error is raised again naming the case's
  // values, the file and the board-file path.
  auto BoardOf = [&](size_t Case) {
    json Doc = Base;
    for (size_t A = 0; A < Axes.size(); A++) ApplyVary(Doc, Axes[A], R.Cases[Case][A]);
    try {
      Board B = ParseBoard(Doc.dump(), File);
      // The file name shown is always the base board's.
      B.File = BaseBoard.File;
      return B;
    } catch (const InputError &E) {
      throw InputError(WHERE, "", "option --vary " + CaseLabel(R, Case) + ": " + E.File + ": " +
                                      (E.Path.empty() ? "" : E.Path + ": ") + E.Expected);
    }
  };
  // Builds every case's board once without booting, so any refused combination fails the whole run
  // before the first boot. The boot loop then builds each board again.
  for (size_t Case = 0; Case < Total; Case++) BoardOf(Case);

  RunOptions Options;
  // PreMemoryOnly stays unset, so the whole boot sequence runs; the driver summary reads its last
  // boot.
  Options.Runner = Runner;
  for (size_t Case = 0; Case < Total; Case++) {
    Board B = BoardOf(Case);
    // As in RunSweep, the refused case stays as the last entry of Cases and is never booted.
    if (Check && !Check(B)) {
      R.Cases.resize(Case + 1);
      return R;
    }
    RunResult Run = RunBoard(B, Options);
    VaryOutcome O;
    // The case's own board is passed because a varied field may lie inside the configuration
    // block; front() is the first boot.
    O.PreMemory = PreMemoryOutcome(B, Run.Boots.front());
    O.Boots = unsigned(Run.Boots.size());
    O.Driver = DriverSummary(Run);
    R.Add(O);
    // The total reported is always the full case count, even when Check later ends the run early.
    if (Progress && (Case + 1) % 64 == 0) Progress(Case + 1, Total);
  }
  return R;
}

// Works like SweepText, but each outcome also shows its driver summary and, per axis, the labels
// of the values that reach it.
std::string VaryText(const VaryResult &R) {
  std::ostringstream O;
  O << "Sweep of board \"" << R.BoardName << "\" (" << R.BoardFile << "): " << R.Cases.size() << " boot sequences over";
  for (size_t A = 0; A < R.Axes.size(); A++) {
    O << (A ? " x " : " ") << R.Axes[A].Field << " (" << R.Axes[A].Labels.size() << ")";
  }
  O << "\nGroup codes: groups 0-4, socket 0 then socket 1 in each pair (first boot). Tokens: number=value in write "
       "order.\nDriver: what the driver phase of the last boot did.\n\n";
  char Line[128];
  std::snprintf(Line, sizeof Line, "%4s %5s  %-14s %-6s %-6s  %s\n", "#", "cases", "group codes", "report", "branch",
                "tokens / driver / inputs");
  O << Line;
  for (size_t I = 0; I < R.Outcomes.size(); I++) {
    const VaryOutcome &Out = R.Outcomes[I];
    std::snprintf(Line, sizeof Line, "%4zu %5zu  %-14s 0x%02X   %-6s  ", I + 1, R.Counts[I],
                  GroupText(Out.PreMemory.GroupCodes).c_str(), Out.PreMemory.Report, Out.PreMemory.Branch.c_str());
    O << Line << TokensText(Out.PreMemory.Tokens) << "\n";
    O << std::string(41, ' ') << "driver: " << Out.Driver << "\n";
    // Per axis, the values that lead to this outcome ("*": all of them).
    std::string Inputs;
    for (size_t A = 0; A < R.Axes.size(); A++) {
      std::vector<bool> Seen(R.Axes[A].Labels.size(), false);
      for (size_t C = 0; C < R.Cases.size(); C++) {
        if (R.OutcomeOf[C] == I) Seen[R.Cases[C][A]] = true;
      }
      std::string List;
      bool All = true;
      for (size_t V = 0; V < Seen.size(); V++) {
        All = All && Seen[V];
        if (Seen[V]) List += (List.empty() ? "" : ",") + R.Axes[A].Labels[V];
      }
      // An axis shows "*" only when it has more than one value and every one of them reaches this
      // outcome; a single-value axis prints its label.
      Inputs += (A ? "; " : "") + R.Axes[A].Field + " " + (All && Seen.size() > 1 ? std::string("*") : List);
    }
    O << std::string(41, ' ') << "<- " << Inputs << "\n";
  }
  O << "\n" << R.Outcomes.size() << " distinct outcomes over " << R.Cases.size() << " boot sequences\n";
  return O.str();
}

// Renders the same outcomes as VaryText, numbered from 1, with each axis listed by its labels.
// caseList gives each case's labels keyed by field name, together with its outcome number.
ordered_json VaryJson(const VaryResult &R) {
  ordered_json J;
  J["schema"] = VARY_SCHEMA;
  J["board"] = {{"name", R.BoardName}, {"file", R.BoardFile}};
  ordered_json Axes = ordered_json::array();
  for (const VaryAxis &A : R.Axes) Axes.push_back({{"field", A.Field}, {"values", A.Labels}});
  J["vary"] = Axes;
  J["cases"] = R.Cases.size();
  J["distinctOutcomes"] = R.Outcomes.size();
  ordered_json Outcomes = ordered_json::array();
  for (size_t I = 0; I < R.Outcomes.size(); I++) {
    const VaryOutcome &O = R.Outcomes[I];
    ordered_json Codes = ordered_json::array();
    for (size_t G = 0; G < 5; G++) Codes.push_back({O.PreMemory.GroupCodes[2 * G], O.PreMemory.GroupCodes[2 * G + 1]});
    ordered_json Tokens = ordered_json::array();
    for (const TokenWrite &T : O.PreMemory.Tokens) {
      Tokens.push_back({{"token", T.Token}, {"width", T.Width}, {"value", Hex(T.Value, int(T.Width / 4))}});
    }
    Outcomes.push_back({{"outcome", I + 1},
                        {"cases", R.Counts[I]},
                        {"groupCodes", Codes},
                        {"tokens", Tokens},
                        {"report", Hex(O.PreMemory.Report, 2)},
                        {"branch", O.PreMemory.Branch},
                        {"boots", O.Boots},
                        {"driver", O.Driver}});
  }
  J["outcomes"] = Outcomes;
  ordered_json Cases = ordered_json::array();
  for (size_t C = 0; C < R.Cases.size(); C++) {
    ordered_json Inputs;
    for (size_t A = 0; A < R.Axes.size(); A++) Inputs[R.Axes[A].Field] = R.Axes[A].Labels[R.Cases[C][A]];
    Cases.push_back({{"inputs", Inputs}, {"outcome", R.OutcomeOf[C] + 1}});
  }
  J["caseList"] = Cases;
  return J;
}

}  // namespace korvane
