// Board file loader: strict JSON validation with messages that name the
// file, the JSON path of the field and what was expected.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Board.h"
#include "Chipset.h"
#include "NetworkController.h"

namespace korvane {

namespace {

using nlohmann::json;

// Names a JSON value's type as the messages print it after "got", such as "an integer" or "an
// object". Signed and unsigned integers share one wording, and any type without its own case reads
// "something else".
const char *TypeName(const json &J) {
  switch (J.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a fractional number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "something else";
  }
}

// Formats a pad identifier as eight upper-case hex digits after "0x". For example, 0x10A0003
// prints as "0x010A0003".
std::string Hex8(uint32_t V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "0x%08X", V);
  return Buf;
}

// Shows a value in a message as compact JSON text. Text longer than 40 characters is cut to its
// first 37 characters plus "...", so the result is never more than 40 characters.
std::string Shown(const json &J) {
  std::string S = J.dump();
  return S.size() > 40 ? S.substr(0, 37) + "..." : S;
}

// Walks one board document, keeping the file name for messages.
class Reader {
 public:
  // The file name is kept only so that every failure can name the file; the reader holds no other
  // state and can be shared by all the section readers.
  explicit Reader(std::string File) : File_(std::move(File)) {}

  // Every check ends here by throwing InputError with the file, the JSON path and the expectation.
  // Parsing therefore stops at the first problem, and any fields of the Board written before it
  // are dropped with the throw.
  [[noreturn]] void Fail(const std::string &Path, const std::string &Expected) const {
    throw InputError(File_, Path, Expected);
  }

  // An object whose keys must all be among Allowed.
  const json &Object(const json &J, const std::string &Path, std::initializer_list<const char *> Allowed) const {
    // Anything other than an object fails before its keys are looked at.
    if (!J.is_object()) {
      Fail(Path, std::string("expected an object, got ") + TypeName(J));
    }
    // Each key is compared with every allowed name. The first unknown key, in the object's
    // iteration order, fails with its own path (for example "$.smbus.devcies"), and the message
    // lists all allowed names.
    for (auto It = J.begin(); It != J.end(); ++It) {
      bool Known = false;
      for (const char *A : Allowed) Known = Known || It.key() == A;
      if (!Known) {
        std::string List;
        for (const char *A : Allowed) List += std::string(List.empty() ? "" : ", ") + A;
        Fail(Path + "." + It.key(), "unknown field; expected one of: " + List);
      }
    }
    // The same value comes back, so a caller can check and bind in one step.
    return J;
  }

  // An object whose keys the caller checks one by one.
  const json &AnyObject(const json &J, const std::string &Path) const {
    // Only the type is checked here; the caller walks the keys itself because they are numbers or
    // free names rather than a fixed list.
    if (!J.is_object()) Fail(Path, std::string("expected an object, got ") + TypeName(J));
    return J;
  }

  // MaxItems defaults to 4096; each caller passes a tighter limit where the section has one, such
  // as 8 SMBus devices or 5 port groups.
  const json &Array(const json &J, const std::string &Path, size_t MaxItems = 4096) const {
    if (!J.is_array()) {
      Fail(Path, std::string("expected an array, got ") + TypeName(J));
    }
    // An array that is too long fails as a whole; none of its items are read.
    if (J.size() > MaxItems) {
      Fail(Path, "expected at most " + std::to_string(MaxItems) + " items, got " + std::to_string(J.size()));
    }
    return J;
  }

  // Only JSON true and false pass; 0, 1 and "true" fail with their type named.
  bool Bool(const json &J, const std::string &Path) const {
    if (!J.is_boolean()) Fail(Path, std::string("expected true or false, got ") + TypeName(J));
    return J.get<bool>();
  }

  // An optional boolean field of Object; when absent, Out keeps its default.
  void OptionalBool(const json &Object, const std::string &Path, const char *Name, bool &Out) const {
    // The field is looked up only when present, so Out keeps whatever default the Board or node
    // already holds.
    if (Object.contains(Name)) Out = Bool(Object[Name], Path + "." + Name);
  }

  // MaxLength counts bytes of the string, so a multi-byte UTF-8 character counts as more than one.
  std::string String(const json &J, const std::string &Path, size_t MaxLength = 4096) const {
    if (!J.is_string()) Fail(Path, std::string("expected a string, got ") + TypeName(J));
    std::string S = J.get<std::string>();
    if (S.size() > MaxLength) {
      Fail(Path, "expected a string of at most " + std::to_string(MaxLength) + " bytes, got " +
                     std::to_string(S.size()));
    }
    return S;
  }

  // An unsigned integer in [Min, Max], written as a JSON integer or as a
  // hexadecimal string "0x...".
  uint64_t Number(const json &J, const std::string &Path, uint64_t Min, uint64_t Max) const {
    // Value starts at 0 only so every branch leaves it set; each branch that does not assign it
    // fails.
    uint64_t Value = 0;
    std::string Range = RangeText(Min, Max);
    // Only non-negative JSON integers are accepted as numbers; nlohmann marks those as unsigned,
    // so a negative integer lands in the next branch and fails with its text shown.
    if (J.is_number_unsigned()) {
      Value = J.get<uint64_t>();
    } else if (J.is_number_integer()) {
      Fail(Path, "expected an integer in " + Range + ", got " + Shown(J));
    } else if (J.is_number_float() && std::fabs(J.get<double>()) >= 9.2e18) {
      // JSON integers beyond 64 bits arrive as floating point.
      Fail(Path, "expected an integer in " + Range + ", got a number too large for 64 bits");
    } else if (J.is_string()) {
      // Any string goes through Hex, so "12" fails as malformed hex instead of reading as twelve.
      Value = Hex(J.get<std::string>(), Path, Range);
    } else {
      // This branch also catches fractional numbers below the size limit, for example 1.5, and
      // reports "a fractional number".
      Fail(Path, "expected an integer in " + Range + " (or a hex string \"0x...\"), got " + TypeName(J));
    }
    // The range check applies to both the integer and the hex form. For example, "0x58" against
    // 0x50..0x57 fails with "value "0x58" out of range: expected 0x50..0x57".
    if (Value < Min || Value > Max) {
      Fail(Path, "value " + Shown(J) + " out of range: expected " + Range);
    }
    return Value;
  }

  uint64_t Hex(const std::string &S, const std::string &Path, const std::string &Range) const {
    // Between 3 and 18 characters allows "0x" plus 1 to 16 digits. Sixteen hex digits always fit
    // in 64 bits, so the stoull call below cannot overflow.
    bool Ok = S.size() > 2 && S.size() <= 18 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X');
    // Each character after the prefix must be a hex digit; the unsigned char cast keeps isxdigit
    // defined for bytes above 0x7F.
    for (size_t I = 2; Ok && I < S.size(); I++) Ok = std::isxdigit(static_cast<unsigned char>(S[I])) != 0;
    if (!Ok) {
      Fail(Path, "malformed hex \"" + S + "\": expected \"0x\" followed by 1 to 16 hex digits, a value in " +
                     Range);
    }
    // For example, "0x4A4" yields 1188.
    return std::stoull(S.substr(2), nullptr, 16);
  }

  // Bytes written as hex pairs, optionally separated by spaces, dashes or colons.
  std::vector<uint8_t> Bytes(const json &J, const std::string &Path, size_t MaxBytes) const {
    // The string limit allows three characters per byte (two digits and a separator) plus some
    // slack, so a long but well-formed string reaches the byte count check below.
    std::string S = String(J, Path, MaxBytes * 3 + 16);
    std::vector<uint8_t> Out;
    std::string Digits;
    for (char C : S) {
      // Separators are dropped before the digits are paired, so they can sit anywhere; "5-6" reads
      // as the one byte 0x56.
      if (C == ' ' || C == '-' || C == ':') {
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(C))) {
        Fail(Path, std::string("malformed hex bytes: '") + C + "' is not a hex digit; expected pairs like \"56 55 4E\"");
      }
      Digits += C;
    }
    // After the separators are removed, pairs are formed from the start. An odd digit count fails,
    // for example "5 65".
    if (Digits.size() % 2 != 0) {
      Fail(Path, "malformed hex bytes: an odd number of hex digits; expected whole bytes like \"56 55 4E\"");
    }
    // For example, "56 55 4E" gives the three bytes 0x56, 0x55 and 0x4E.
    for (size_t I = 0; I < Digits.size(); I += 2) Out.push_back(uint8_t(std::stoul(Digits.substr(I, 2), nullptr, 16)));
    // The count is checked after conversion, so the limit is on bytes rather than characters;
    // MacBytes relies on this to reject a seventh byte.
    if (Out.size() > MaxBytes) {
      Fail(Path, "expected at most " + std::to_string(MaxBytes) + " bytes, got " + std::to_string(Out.size()));
    }
    return Out;
  }

  // An object key that is a number ("117", "0x4A4").
  uint64_t Key(const std::string &K, const std::string &Path, uint64_t Min, uint64_t Max) const {
    // A key with a "0x" or "0X" prefix goes through Number as a string and so through Hex. Any
    // other key is turned into a JSON integer first. Both then get the same range check, so "117"
    // and "0x75" give the same value.
    return Number(K.rfind("0x", 0) == 0 || K.rfind("0X", 0) == 0 ? json(K) : KeyAsNumber(K, Path, Min, Max), Path,
                  Min, Max);
  }

 private:
  json KeyAsNumber(const std::string &K, const std::string &Path, uint64_t Min, uint64_t Max) const {
    // Up to 19 decimal digits always fit in 64 bits, so stoull cannot overflow here. Values above
    // Max are left to the range check in Number.
    bool Ok = !K.empty() && K.size() <= 19;
    // Signs, spaces and empty keys fail here; only ASCII digits pass.
    for (char C : K) Ok = Ok && std::isdigit(static_cast<unsigned char>(C)) != 0;
    if (!Ok) {
      Fail(Path, "malformed key \"" + K + "\": expected a decimal number or \"0x\" hex in " + RangeText(Min, Max));
    }
    return json(std::stoull(K));
  }

  // Ranges print in hex when they reach past a byte or start above 15. For example, 0x50..0x57
  // prints as "0x50..0x57", 0..0xFFFF as "0x0..0xFFFF", and 0..255 as "0..255".
  static std::string RangeText(uint64_t Min, uint64_t Max) {
    std::ostringstream S;
    if (Max > 255 || Min > 15) {
      S << std::hex << std::uppercase << "0x" << Min << "..0x" << Max;
    } else {
      S << Min << ".." << Max;
    }
    return S.str();
  }

  // The file name as given by the caller; it is never changed after construction.
  std::string File_;
};

// ---- Sections ---------------------------------------------------------------

void ReadSmbus(const Reader &R, const json &J, const std::string &Path, Board &B) {
  // Both fields are optional; a missing "present" keeps the Board's default.
  R.Object(J, Path, {"present", "devices"});
  R.OptionalBool(J, Path, "present", B.SmbusPresent);
  // Without "devices" the Board keeps its default device list. With it, even an empty array, the
  // list is replaced entirely.
  if (!J.contains("devices")) return;
  B.SmbusDevices.clear();
  // At most 8 devices; with eight addresses in the window and each used once, the two limits
  // agree.
  const json &Devices = R.Array(J["devices"], Path + ".devices", 8);
  std::set<uint8_t> Seen;
  for (size_t I = 0; I < Devices.size(); I++) {
    std::string P = Path + ".devices[" + std::to_string(I) + "]";
    const json &D = R.Object(Devices[I], P, {"address", "text", "fru", "bytes", "failOffsets"});
    SmbusDevice Dev;
    // The address is required, and its absence is reported at the field's own path.
    if (!D.contains("address")) R.Fail(P + ".address", "missing: expected the 7-bit address 0x50..0x57");
    Dev.Address = uint8_t(R.Number(D["address"], P + ".address", 0x50, 0x57));
    // The set records the addresses seen so far in this list, so the second use of an address
    // fails at that entry's path.
    if (!Seen.insert(Dev.Address).second) R.Fail(P + ".address", "expected each address once; it is used twice");
    // The three contents are mutually exclusive: a device with none or with two of them fails at
    // the device's path.
    int Forms = int(D.contains("text")) + int(D.contains("fru")) + int(D.contains("bytes"));
    if (Forms != 1) R.Fail(P, "expected exactly one of the fields text, fru, bytes");
    if (D.contains("text")) {
      Dev.Kind = SmbusDevice::TextForm;
      // A text image holds at most 99 bytes.
      Dev.Text = R.String(D["text"], P + ".text", 99);
    } else if (D.contains("fru")) {
      std::string FP = P + ".fru";
      const json &F = R.Object(D["fru"], FP, {"manufacturer", "product", "typeBits"});
      Dev.Kind = SmbusDevice::FruForm;
      // An absent manufacturer becomes "KORVANE" and an absent product becomes empty. TypeBits is
      // set only when given, otherwise it keeps the SmbusDevice default.
      Dev.Manufacturer = F.contains("manufacturer") ? R.String(F["manufacturer"], FP + ".manufacturer", 31) : "KORVANE";
      Dev.Product = F.contains("product") ? R.String(F["product"], FP + ".product", 63) : "";
      if (F.contains("typeBits")) Dev.TypeBits = uint8_t(R.Number(F["typeBits"], FP + ".typeBits", 0, 0xC0));
    } else {
      Dev.Kind = SmbusDevice::RawForm;
      // A raw image holds at most 256 bytes, the span of an 8-bit offset.
      Dev.Bytes = R.Bytes(D["bytes"], P + ".bytes", 256);
    }
    if (D.contains("failOffsets")) {
      // Each offset is a byte value 0..255. Duplicates are kept as given.
      const json &Fails = R.Array(D["failOffsets"], P + ".failOffsets", 256);
      for (size_t K = 0; K < Fails.size(); K++) {
        Dev.FailOffsets.push_back(uint8_t(R.Number(Fails[K], P + ".failOffsets[" + std::to_string(K) + "]", 0, 255)));
      }
    }
    // Devices keep the file's order.
    B.SmbusDevices.push_back(std::move(Dev));
  }
}

void ReadBmc(const Reader &R, const json &J, const std::string &Path, Board &B) {
  // Every field is optional; each one that is missing leaves the Board's default in place.
  R.Object(J, Path, {"present", "register7", "readFailures", "reportFailures"});
  R.OptionalBool(J, Path, "present", B.IpmiPresent);
  if (J.contains("register7")) B.BmcRegister7 = uint8_t(R.Number(J["register7"], Path + ".register7", 0, 255));
  // Both failure counts are limited to 0..100.
  if (J.contains("readFailures")) B.BmcReadFailures = unsigned(R.Number(J["readFailures"], Path + ".readFailures", 0, 100));
  if (J.contains("reportFailures")) B.BmcReportFailures = unsigned(R.Number(J["reportFailures"], Path + ".reportFailures", 0, 100));
}

std::vector<uint8_t> MacBytes(const Reader &R, const json &J, const std::string &Path) {
  // Passing 6 as the limit makes Bytes reject seven or more; the check below rejects fewer than
  // six.
  std::vector<uint8_t> Mac = R.Bytes(J, Path, 6);
  if (Mac.size() != 6) R.Fail(Path, "expected six address bytes like \"00-1B-21-AA-BB-CC\"");
  return Mac;
}

// The VPD of a network controller: an identifier string, a read-only
// resource with a part number, "VA" (the entry count as one digit) and the
// address entries, the first under "V2", and the end tag.
std::vector<uint8_t> BuildVpd(const std::vector<std::string> &Entries, std::optional<unsigned> Count) {
  // The "VA" value is a single character, '0' plus the count. ReadVpd limits the count to 0..9 and
  // the entry list to 8 entries, so it always stays a digit. For example, two entries without a
  // count give "2".
  std::vector<sim::VpdField> Fields = {{"PN", "KV-LAN-2X"},
                                       {"VA", std::string(1, char('0' + (Count ? *Count : Entries.size())))}};
  const char *Keys[] = {"V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9"};
  // With at most 8 entries, each entry gets its own key from V2 to V9, in order.
  for (size_t I = 0; I < Entries.size(); I++) Fields.push_back({Keys[I % 8], Entries[I]});
  return sim::VpdImageBuilder().Identifier("Korvane onboard network").ReadOnly(Fields).End().Bytes();
}

void ReadPciNode(const Reader &R, const json &J, const std::string &Path, PciNode &N, bool Root);

void ReadVpd(const Reader &R, const json &J, const std::string &Path, PciNode &N) {
  // "count" is used only with "macText"; with "bytes" the image is taken as given.
  R.Object(J, Path, {"macText", "count", "bytes", "readyAfterPolls", "neverReady"});
  VpdImage V;
  // Having both fields or having neither gives the same failure.
  if (J.contains("bytes") == J.contains("macText")) R.Fail(Path, "expected exactly one of the fields macText, bytes");
  if (J.contains("bytes")) {
    // A raw image holds at most 32768 bytes.
    V.Bytes = R.Bytes(J["bytes"], Path + ".bytes", 32768);
  } else {
    const json &Texts = R.Array(J["macText"], Path + ".macText", 8);
    std::vector<std::string> Entries;
    for (size_t I = 0; I < Texts.size(); I++) {
      Entries.push_back(R.String(Texts[I], Path + ".macText[" + std::to_string(I) + "]", 32));
    }
    std::optional<unsigned> Count;
    if (J.contains("count")) Count = unsigned(R.Number(J["count"], Path + ".count", 0, 9));
    V.Bytes = BuildVpd(Entries, Count);
  }
  // By default the VPD is ready on the first poll.
  V.ReadyAfterPolls = 1;
  if (J.contains("readyAfterPolls")) V.ReadyAfterPolls = uint32_t(R.Number(J["readyAfterPolls"], Path + ".readyAfterPolls", 1, 100000));
  // "neverReady": true is applied after "readyAfterPolls" and clears it whether or not it was
  // given. "neverReady": false changes nothing.
  if (J.contains("neverReady") && R.Bool(J["neverReady"], Path + ".neverReady")) V.ReadyAfterPolls.reset();
  N.Vpd = std::move(V);
}

void ReadPciNode(const Reader &R, const json &J, const std::string &Path, PciNode &N, bool Root) {
  // The "bus" field is validated here but its value is read by Parse; "config" is only
  // type-checked here, and its bytes are read in a later pass.
  R.Object(J, Path, {"bus", "device", "function", "vendor", "deviceId", "subsystemVendor", "subsystem", "bridge",
                     "secondary", "subordinate", "linkStatus", "config", "vpd", "bar", "bar64", "mac",
                     "splitMacRegisters", "serial", "behind"});
  // The path is stored in the node so that later checks of the whole tree, such as topology, BAR
  // windows and config bytes, can name this node in their messages.
  N.Path = Path;
  // Only a root carries a bus number; a function behind a bridge takes its bus from the bridge, so
  // a bus field there fails.
  if (Root && !J.contains("bus")) R.Fail(Path + ".bus", "missing: expected the root bus number 0..255");
  if (!Root && J.contains("bus")) R.Fail(Path + ".bus", "unknown field here: a function behind a bridge sits on the bridge's secondary bus");
  if (!J.contains("device")) R.Fail(Path + ".device", "missing: expected the device number 0..31");
  N.Device = uint8_t(R.Number(J["device"], Path + ".device", 0, 31));
  if (J.contains("function")) N.Function = uint8_t(R.Number(J["function"], Path + ".function", 0, 7));
  if (!J.contains("vendor")) R.Fail(Path + ".vendor", "missing: expected the vendor identifier 0x0000..0xFFFF");
  N.VendorId = uint16_t(R.Number(J["vendor"], Path + ".vendor", 0, 0xFFFF));
  if (!J.contains("deviceId")) R.Fail(Path + ".deviceId", "missing: expected the device identifier 0x0000..0xFFFF");
  N.DeviceId = uint16_t(R.Number(J["deviceId"], Path + ".deviceId", 0, 0xFFFF));
  if (J.contains("subsystemVendor")) N.SubsystemVendorId = uint16_t(R.Number(J["subsystemVendor"], Path + ".subsystemVendor", 0, 0xFFFF));
  if (J.contains("subsystem")) N.SubsystemId = uint16_t(R.Number(J["subsystem"], Path + ".subsystem", 0, 0xFFFF));
  R.OptionalBool(J, Path, "bridge", N.Bridge);
  // "behind" or "secondary" makes the node a bridge unless "bridge" was given explicitly. With
  // "bridge": false, "behind" then fails below.
  if (J.contains("behind") || J.contains("secondary")) N.Bridge = N.Bridge || !J.contains("bridge");
  if (J.contains("secondary")) N.Secondary = uint8_t(R.Number(J["secondary"], Path + ".secondary", 0, 255));
  // Without "subordinate", the bridge forwards only its secondary bus.
  N.Subordinate = N.Secondary;
  if (J.contains("subordinate")) N.Subordinate = uint8_t(R.Number(J["subordinate"], Path + ".subordinate", 0, 255));
  // The subordinate bus must be at least the secondary bus; for example, secondary 3 with
  // subordinate 2 fails.
  if (N.Subordinate < N.Secondary) R.Fail(Path + ".subordinate", "expected a bus number not below the secondary bus");
  if (J.contains("linkStatus")) N.LinkStatus = uint8_t(R.Number(J["linkStatus"], Path + ".linkStatus", 0, 255));
  if (J.contains("config")) R.AnyObject(J["config"], Path + ".config");
  if (J.contains("vpd")) ReadVpd(R, J["vpd"], Path + ".vpd", N);
  if (J.contains("bar")) N.Bar = R.Number(J["bar"], Path + ".bar", 0, ~0ull);
  R.OptionalBool(J, Path, "bar64", N.Bar64);
  // This runs after "bar64" is read, so a 64-bit BAR may be above 4 GiB; a plain BAR must fit in
  // 32 bits.
  if (!N.Bar64 && N.Bar && *N.Bar > 0xFFFFFFFFull) R.Fail(Path + ".bar", "expected a 32-bit address (set bar64 for a 64-bit BAR)");
  // The low four bits must be zero; for example, 0xF0000008 fails.
  if (N.Bar && (*N.Bar & 0xF) != 0) R.Fail(Path + ".bar", "expected a 16-byte aligned memory address");
  if (J.contains("mac")) N.Mac = MacBytes(R, J["mac"], Path + ".mac");
  R.OptionalBool(J, Path, "splitMacRegisters", N.SplitMacRegisters);
  if (J.contains("serial")) N.Serial = R.Number(J["serial"], Path + ".serial", 0, ~0ull);
  if (J.contains("behind")) {
    // This reads the node's final bridge flag, so only an explicit "bridge": false reaches this
    // failure.
    if (!N.Bridge) R.Fail(Path + ".behind", "functions behind a function that is not a bridge (bridge: false)");
    const json &Behind = R.Array(J["behind"], Path + ".behind", 64);
    for (size_t I = 0; I < Behind.size(); I++) {
      PciNode Child;
      // Children are read recursively as non-roots. Each gets a path such as "$.pci[0].behind[1]",
      // and they keep the array's order, which ReadPciConfigBytesTree relies on.
      ReadPciNode(R, Behind[I], Path + ".behind[" + std::to_string(I) + "]", Child, false);
      N.Behind.push_back(std::move(Child));
    }
  }
}

// The config key can hold raw bytes at offsets: {"0x40": "00 05"}.
void ReadPciConfigBytes(const Reader &R, const json &J, const std::string &Path, PciNode &N) {
  // A node without "config" has no config bytes.
  if (!J.contains("config")) return;
  for (auto It = J["config"].begin(); It != J["config"].end(); ++It) {
    std::string P = Path + ".config." + It.key();
    // Keys are offsets 0..0xFFF, in decimal or hex.
    uint16_t Offset = uint16_t(R.Key(It.key(), P, 0, 0xFFF));
    std::vector<uint8_t> Bytes = R.Bytes(It.value(), P, 0x1000);
    // The run must end within the 4 KiB space. For example, offset 0xFFE with three bytes reaches
    // 0x1001 and fails.
    if (Offset + Bytes.size() > 0x1000) R.Fail(P, "expected bytes inside the 4 KiB configuration space");
    N.ConfigBytes[Offset] = std::move(Bytes);
  }
}

void ReadPciConfigBytesTree(const Reader &R, const json &J, PciNode &N) {
  // N.Path was set by ReadPciNode, so messages use the same paths as the first pass.
  ReadPciConfigBytes(R, J, N.Path, N);
  if (J.contains("behind")) {
    for (size_t I = 0; I < N.Behind.size(); I++) ReadPciConfigBytesTree(R, J["behind"][I], N.Behind[I]);
  }
}

void ReadConfigBlock(const Reader &R, const json &J, const std::string &Path, Board &B) {
  R.Object(J, Path, {"size", "fill", "portGroupCodes", "portKindSelect", "bytes"});
  size_t Size = CONFIG_BLOCK_DEFAULT_SIZE;
  // The block size is CONFIG_BLOCK_MIN_SIZE..0x10000; without "size" the default size is used.
  if (J.contains("size")) Size = size_t(R.Number(J["size"], Path + ".size", CONFIG_BLOCK_MIN_SIZE, 0x10000));
  uint8_t Fill = 0;
  if (J.contains("fill")) Fill = uint8_t(R.Number(J["fill"], Path + ".fill", 0, 255));
  // Every byte starts as "fill", default 0, before the fixed defaults and the file's values are
  // written over it.
  std::vector<uint8_t> Block(Size, Fill);
  // Every port group code starts unset unless the file says otherwise.
  for (size_t G = 0; G < 5; G++) {
    // 5 groups of 4 codes, at 0x4A4 + 4 * group + socket, are set to 0xFF after the fill so that
    // the fill never sets them.
    for (size_t S = 0; S < 4; S++) Block[0x4A4 + 4 * G + S] = 0xFF;
  }
  if (J.contains("portGroupCodes")) {
    std::string P = Path + ".portGroupCodes";
    // Groups and codes missing from the file keep 0xFF. For example, group 1 socket 2 is the byte
    // at 0x4AA.
    const json &Groups = R.Array(J["portGroupCodes"], P, 5);
    for (size_t G = 0; G < Groups.size(); G++) {
      std::string GP = P + "[" + std::to_string(G) + "]";
      const json &Sockets = R.Array(Groups[G], GP, 4);
      for (size_t S = 0; S < Sockets.size(); S++) {
        Block[0x4A4 + 4 * G + S] = uint8_t(R.Number(Sockets[S], GP + "[" + std::to_string(S) + "]", 0, 255));
      }
    }
  }
  if (J.contains("portKindSelect")) {
    std::string P = Path + ".portKindSelect";
    // Only the six listed keys are allowed; each writes one byte at its fixed offset from the
    // table below.
    const json &K = R.Object(J["portKindSelect"], P, {"3", "4", "26", "27", "28", "29"});
    static const std::pair<const char *, size_t> Offsets[] = {{"3", 0x11FD},  {"4", 0x11FE},  {"26", 0x120B},
                                                              {"27", 0x120C}, {"28", 0x120D}, {"29", 0x120E}};
    for (const auto &O : Offsets) {
      if (K.contains(O.first)) Block[O.second] = uint8_t(R.Number(K[O.first], P + "." + O.first, 0, 255));
    }
  }
  // "bytes" is applied last, so it overrides the fill, the port group codes and the kind selects
  // at the same offsets.
  if (J.contains("bytes")) {
    std::string P = Path + ".bytes";
    R.AnyObject(J["bytes"], P);
    for (auto It = J["bytes"].begin(); It != J["bytes"].end(); ++It) {
      std::string KP = P + "." + It.key();
      // Offsets must lie inside the block as sized above, so "size" must come before any check of
      // them.
      size_t Offset = size_t(R.Key(It.key(), KP, 0, Size - 1));
      // A string without a "0x" prefix is a run of hex bytes; an integer or a "0x..." string is
      // one byte 0..255. For example, "41 42" writes two bytes, while "0x41" and 65 each write the
      // single byte 0x41.
      std::vector<uint8_t> Data = It.value().is_string() && It.value().get<std::string>().rfind("0x", 0) != 0
                                      ? R.Bytes(It.value(), KP, Size)
                                      : std::vector<uint8_t>{uint8_t(R.Number(It.value(), KP, 0, 255))};
      // For example, with a size of 0x1300, offset 0x12FF with two bytes reaches 0x1301 and fails.
      if (Offset + Data.size() > Size) R.Fail(KP, "expected bytes inside the block of " + std::to_string(Size) + " bytes");
      std::copy(Data.begin(), Data.end(), Block.begin() + long(Offset));
    }
  }
  // The block replaces the default that Parse set up, so only a configBlock section changes it.
  B.ConfigBlock = std::move(Block);
}

// Every device's register window (BAR_WINDOW_SIZE bytes from its BAR) must
// stand alone on the bus: an overlap would let one device answer for another.
void CollectBars(const PciNode &N, std::vector<const PciNode *> &Out) {
  // Nodes are collected depth first, each before its children and roots in file order, which
  // decides which of two overlapping nodes gets named.
  if (N.Bar) Out.push_back(&N);
  for (const PciNode &C : N.Behind) CollectBars(C, Out);
}

void CheckBarWindows(const Reader &R, const Board &B) {
  std::vector<const PciNode *> Bars;
  for (const PciRoot &Root : B.Pci) CollectBars(Root.Node, Bars);
  for (size_t I = 0; I < Bars.size(); I++) {
    uint64_t A = *Bars[I]->Bar;
    // The test rejects any base where base plus the window size minus one would wrap past 2^64. It
    // runs before the overlap test so that the sums there cannot wrap.
    if (A > ~0ull - (BAR_WINDOW_SIZE - 1)) {
      R.Fail(Bars[I]->Path + ".bar", "expected a BAR whose 4 MiB register window ends below 2^64 (at most 0xFFFFFFFFFFC00000)");
    }
    // A 32-bit BAR's whole window must end at or below 4 GiB. With the 4 MiB window the message
    // names, 0xFFC00000 is the highest base that passes.
    if (!Bars[I]->Bar64 && A + BAR_WINDOW_SIZE > 0x100000000ull) {
      R.Fail(Bars[I]->Path + ".bar", "expected a 32-bit BAR whose 4 MiB register window ends below 4 GiB (at most 0xFFC00000; set bar64 for a 64-bit BAR)");
    }
    // Each BAR is compared with every earlier one, so each pair is tested once. The failure names
    // the later node and the earlier one it overlaps.
    for (size_t K = 0; K < I; K++) {
      uint64_t Bk = *Bars[K]->Bar;
      // The two windows are the same size, so they overlap exactly when the bases are less than
      // one window apart. For example, 0xF0000000 and 0xF0200000 overlap.
      if (A < Bk + BAR_WINDOW_SIZE && Bk < A + BAR_WINDOW_SIZE) {
        R.Fail(Bars[I]->Path + ".bar", "expected a register window of its own (4 MiB from the BAR); it overlaps the one of " +
                                           Bars[K]->Path);
      }
    }
  }
}

// Prints a bus as "0x" and two upper-case hex digits, for example "0x1C".
std::string BusHex(unsigned Bus) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "0x%02X", Bus);
  return Buf;
}

// For example, bus 1, device 0x1C and function 2 give "01:1C.2".
std::string Location(unsigned Bus, unsigned Device, unsigned Function) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02X:%02X.%u", Bus, Device, Function);
  return Buf;
}

// A function behind a bridge: each device and function once on the bridge's
// secondary bus, and a bridge's bus numbers above its own bus and inside the
// buses the bridge in front of it forwards, so that no route loops.
void CheckBridge(const Reader &R, const PciNode &N, unsigned OwnBus, const PciNode *InFront) {
  // A node with secondary bus 0 skips both bus checks; only numbered bridges are checked against
  // their own bus and the bridge in front.
  if (N.Bridge && N.Secondary != 0) {
    // OwnBus is the bus this node sits on: the root's bus, or the secondary bus of the bridge in
    // front. For example, a bridge on bus 2 with secondary 2 fails.
    if (N.Secondary <= OwnBus) {
      R.Fail(N.Path + ".secondary", "expected a bus number above the bridge's own bus " + BusHex(OwnBus) +
                                        ": a secondary bus at or below it would loop back");
    }
    // The subordinate bus must be within what the bridge in front forwards; the message gives that
    // range and names the bridge whose subordinate bus to raise.
    if (InFront != nullptr && N.Subordinate > InFront->Subordinate) {
      R.Fail(N.Path + ".subordinate", "expected bus numbers the bridge in front forwards, " + BusHex(InFront->Secondary) +
                                          ".." + BusHex(InFront->Subordinate) + ", got " + BusHex(N.Subordinate) +
                                          " (raise the subordinate of " + InFront->Path + ")");
    }
  }
  // The map holds the children seen so far under this bridge, so duplicates are found only among
  // siblings on the same secondary bus.
  std::map<unsigned, std::string> Seen;
  for (const PciNode &C : N.Behind) {
    // Device 0..31 shifted left by three, joined with function 0..7, gives a distinct key for
    // every slot on one bus.
    unsigned Key = unsigned(C.Device) << 3 | C.Function;
    if (!Seen.emplace(Key, C.Path).second) {
      R.Fail(C.Path, "expected each device and function once behind a bridge; " +
                         Location(N.Secondary, C.Device, C.Function) + " is also " + Seen[Key]);
    }
    // The child sits on this bridge's secondary bus, and this bridge is the one in front of it.
    CheckBridge(R, C, N.Secondary, &N);
  }
}

void CheckPciTopology(const Reader &R, const Board &B) {
  // Keys are bus << 8 | device << 3 | function. 00:1F.0 and 00:1F.1 are entered first, so a root
  // placed there fails and is told which chipset function holds that slot.
  std::map<unsigned, std::string> Seen = {{0u << 8 | 31u << 3 | 0u, "the chipset's LPC bridge"},
                                          {0u << 8 | 31u << 3 | 1u, "the chipset's sideband bridge"}};
  for (const PciRoot &Root : B.Pci) {
    // Only roots go into this map; functions behind bridges are checked by CheckBridge against
    // their siblings.
    unsigned Key = unsigned(Root.Bus) << 8 | unsigned(Root.Node.Device) << 3 | Root.Node.Function;
    if (!Seen.emplace(Key, Root.Node.Path).second) {
      R.Fail(Root.Node.Path, "expected each bus, device and function once; " +
                                 Location(Root.Bus, Root.Node.Device, Root.Node.Function) + " is also " + Seen[Key]);
    }
    CheckBridge(R, Root.Node, Root.Bus, nullptr);
  }
}

Board Parse(const json &Root, const std::string &File) {
  Reader R(File);
  Board B;
  // B starts with the Board defaults. Each section that the file gives overwrites only the fields
  // it names, except the SMBus device list, the PCI list and the config block, which are replaced
  // as a whole.
  B.File = File;
  B.ConfigBlock.assign(CONFIG_BLOCK_DEFAULT_SIZE, 0);
  // These are the same 20 port group bytes at 0x4A4 that ReadConfigBlock sets to 0xFF, so a file
  // without configBlock sees them unset too.
  for (size_t I = 0; I < 20; I++) B.ConfigBlock[0x4A4 + I] = 0xFF;
  const std::string P = "$";
  R.Object(Root, P, {"name", "description", "boots", "straps", "pads", "chipset", "configBlock", "tokens", "smbus",
                     "bmc", "pci", "cmos", "smbios", "services", "failures", "timer"});
  if (Root.contains("name")) B.Name = R.String(Root["name"], P + ".name", 64);
  if (Root.contains("description")) B.Description = R.String(Root["description"], P + ".description", 1000);
  // Boot count 1..64.
  if (Root.contains("boots")) B.Boots = unsigned(R.Number(Root["boots"], P + ".boots", 1, 64));
  if (Root.contains("straps")) {
    const json &S = R.Object(Root["straps"], P + ".straps", {"revision", "p", "q"});
    // Revision 0..15 fits the four revision straps; P and Q take 0..3 each.
    if (S.contains("revision")) B.Revision = uint8_t(R.Number(S["revision"], P + ".straps.revision", 0, 15));
    if (S.contains("p")) B.StrapP = uint8_t(R.Number(S["p"], P + ".straps.p", 0, 3));
    if (S.contains("q")) B.StrapQ = uint8_t(R.Number(S["q"], P + ".straps.q", 0, 3));
  }
  if (Root.contains("pads")) {
    // Up to 512 pad settings are kept in file order, so settings for the same pad are all kept.
    const json &Pads = R.Array(Root["pads"], P + ".pads", 512);
    for (size_t I = 0; I < Pads.size(); I++) {
      std::string PP = P + ".pads[" + std::to_string(I) + "]";
      const json &D = R.Object(Pads[I], PP, {"pad", "level", "ownership", "configLocked", "outputLocked"});
      PadSetting S;
      if (!D.contains("pad")) R.Fail(PP + ".pad", "missing: expected a pad identifier like \"0x010A0003\"");
      S.Pad = uint32_t(R.Number(D["pad"], PP + ".pad", 0, 0xFFFFFFFF));
      // Bits 23-16 of the identifier pick the group and bits 15-0 the pad in it. For example,
      // 0x010A0003 is group 10, pad 3.
      uint32_t Group = (S.Pad >> 16) & 0xFF, Number = S.Pad & 0xFFFF;
      const auto &Groups = sim::Chipset::Groups();
      // The pad must exist in the chipset model's group table, so the group index and the pad
      // count are both checked before the pad is accepted.
      if (Group >= Groups.size() || Number >= Groups[Group].PadCount) {
        R.Fail(PP + ".pad", "pad " + Hex8(S.Pad) + " does not exist: expected group 0..12 in bits 23-16 and a pad number below that group's pad count");
      }
      if (D.contains("level")) S.Level = uint8_t(R.Number(D["level"], PP + ".level", 0, 1));
      if (D.contains("ownership")) S.Ownership = uint8_t(R.Number(D["ownership"], PP + ".ownership", 0, 3));
      R.OptionalBool(D, PP, "configLocked", S.ConfigLocked);
      R.OptionalBool(D, PP, "outputLocked", S.OutputLocked);
      B.Pads.push_back(S);
    }
  }
  if (Root.contains("chipset")) {
    std::string CP = P + ".chipset";
    const json &C = R.Object(Root["chipset"], CP, {"lpcDeviceId", "sidebandBridgeHidden", "sidebandBusyReads", "sidebandStuckBusy", "sidebandResponse"});
    // lpcDeviceId accepts any 16-bit value; the reader does not compare it with known identifiers.
    if (C.contains("lpcDeviceId")) B.LpcDeviceId = uint16_t(R.Number(C["lpcDeviceId"], CP + ".lpcDeviceId", 0, 0xFFFF));
    R.OptionalBool(C, CP, "sidebandBridgeHidden", B.P2sbHidden);
    if (C.contains("sidebandBusyReads")) B.SidebandBusyReads = unsigned(R.Number(C["sidebandBusyReads"], CP + ".sidebandBusyReads", 0, 1000000));
    R.OptionalBool(C, CP, "sidebandStuckBusy", B.SidebandStuckBusy);
    if (C.contains("sidebandResponse")) B.SidebandResponse = uint8_t(R.Number(C["sidebandResponse"], CP + ".sidebandResponse", 0, 3));
  }
  if (Root.contains("configBlock")) ReadConfigBlock(R, Root["configBlock"], P + ".configBlock", B);
  if (Root.contains("tokens")) {
    std::string TP = P + ".tokens";
    R.AnyObject(Root["tokens"], TP);
    for (auto It = Root["tokens"].begin(); It != Root["tokens"].end(); ++It) {
      std::string KP = TP + "." + It.key();
      // Token numbers are 1..0xFFFF, in decimal or hex keys.
      uint32_t Token = uint32_t(R.Key(It.key(), KP, 1, 0xFFFF));
      // An object value must be {"block": "..."} and is stored as up to 4096 raw bytes; any other
      // value must be a number and is stored as the token's value.
      if (It.value().is_object()) {
        const json &Blk = R.Object(It.value(), KP, {"block"});
        if (!Blk.contains("block")) R.Fail(KP + ".block", "missing: expected the token's bytes as hex pairs");
        B.TokenBlocks[Token] = R.Bytes(Blk["block"], KP + ".block", 4096);
      } else {
        B.Tokens[Token] = R.Number(It.value(), KP, 0, ~0ull);
      }
    }
  }
  if (Root.contains("smbus")) ReadSmbus(R, Root["smbus"], P + ".smbus", B);
  if (Root.contains("bmc")) ReadBmc(R, Root["bmc"], P + ".bmc", B);
  if (Root.contains("pci")) {
    const json &Roots = R.Array(Root["pci"], P + ".pci", 64);
    // Any "pci" list, even an empty one, replaces the default roots.
    B.Pci.clear();
    for (size_t I = 0; I < Roots.size(); I++) {
      std::string NP = P + ".pci[" + std::to_string(I) + "]";
      PciRoot Rt;
      // ReadPciNode has already required the root's "bus" field, so it is present when it is read
      // on the next line.
      ReadPciNode(R, Roots[I], NP, Rt.Node, true);
      Rt.Bus = uint8_t(R.Number(Roots[I]["bus"], NP + ".bus", 0, 255));
      // Config bytes are read only after the whole node tree has been validated and given its
      // paths.
      ReadPciConfigBytesTree(R, Roots[I], Rt.Node);
      B.Pci.push_back(std::move(Rt));
    }
    // Both tree checks run after all roots are read because they compare nodes across roots;
    // topology errors are reported before BAR overlaps.
    CheckPciTopology(R, B);
    CheckBarWindows(R, B);
  }
  if (Root.contains("cmos")) {
    std::string CP = P + ".cmos";
    R.AnyObject(Root["cmos"], CP);
    for (auto It = Root["cmos"].begin(); It != Root["cmos"].end(); ++It) {
      std::string KP = CP + "." + It.key();
      // CMOS offsets and values are each 0..255; a later key for the same offset, such as "16" and
      // "0x10", overwrites the earlier one.
      B.Cmos[uint8_t(R.Key(It.key(), KP, 0, 255))] = uint8_t(R.Number(It.value(), KP, 0, 255));
    }
  }
  if (Root.contains("smbios")) {
    const json &List = R.Array(Root["smbios"], P + ".smbios", 1024);
    std::set<uint16_t> Handles;
    for (size_t I = 0; I < List.size(); I++) {
      std::string SP = P + ".smbios[" + std::to_string(I) + "]";
      const json &S = R.Object(List[I], SP, {"type", "handle", "refersTo", "slotId", "designation", "formatted", "strings"});
      SmbiosStructure St;
      if (!S.contains("type")) R.Fail(SP + ".type", "missing: expected the structure type 0..255");
      if (!S.contains("handle")) R.Fail(SP + ".handle", "missing: expected the structure handle 0x0000..0xFEFF");
      St.Type = uint8_t(R.Number(S["type"], SP + ".type", 0, 255));
      // Handles stop at 0xFEFF.
      St.Handle = uint16_t(R.Number(S["handle"], SP + ".handle", 0, 0xFEFF));
      // The set holds the handles seen so far, so the second structure with a handle fails.
      if (!Handles.insert(St.Handle).second) R.Fail(SP + ".handle", "expected a handle not used by another structure");
      if (S.contains("strings")) {
        const json &Str = R.Array(S["strings"], SP + ".strings", 16);
        for (size_t K = 0; K < Str.size(); K++) St.Strings.push_back(R.String(Str[K], SP + ".strings[" + std::to_string(K) + "]", 64));
      }
      if (S.contains("formatted")) {
        St.Formatted = R.Bytes(S["formatted"], SP + ".formatted", 255);
        // Fewer than 4 bytes fails. The header is always overwritten from the fields: the type,
        // the length as the byte count, and the handle in little-endian order. For example, handle
        // 0x0102 gives bytes 2 and 3 of 0x02 and 0x01.
        if (St.Formatted.size() < 4) R.Fail(SP + ".formatted", "expected at least the 4 header bytes");
        St.Formatted[0] = St.Type;
        St.Formatted[1] = uint8_t(St.Formatted.size());
        St.Formatted[2] = uint8_t(St.Handle);
        St.Formatted[3] = uint8_t(St.Handle >> 8);
      } else if (St.Type == 9) {
        // System slot: designation string 1, slot type, width, usage, length, id.
        uint16_t SlotId = S.contains("slotId") ? uint16_t(R.Number(S["slotId"], SP + ".slotId", 0, 0xFFFF)) : uint16_t(I);
        // A type 9 structure is always 0x11 bytes. The slot id defaults to the structure's index
        // in the list and is stored little-endian at bytes 9 and 10.
        St.Formatted = {9, 0x11, uint8_t(St.Handle), uint8_t(St.Handle >> 8), 1, 0xB9, 0x0D, 0x03, 0x04,
                        uint8_t(SlotId), uint8_t(SlotId >> 8), 0x0C, 0x01, 0, 0, 0, 0};
        // "designation" is used only when no strings were given; without either, the string is
        // "SLOT" plus the slot id in decimal, for example "SLOT3".
        if (St.Strings.empty()) {
          St.Strings.push_back(S.contains("designation") ? R.String(S["designation"], SP + ".designation", 64)
                                                         : "SLOT" + std::to_string(SlotId));
        }
      } else if (St.Type == 40) {
        // A type 40 structure needs the handle it refers to and is always 0x0B bytes long, with
        // that handle at bytes 6 and 7.
        if (!S.contains("refersTo")) R.Fail(SP + ".refersTo", "missing: expected the handle of the structure this one refers to");
        uint16_t Ref = uint16_t(R.Number(S["refersTo"], SP + ".refersTo", 0, 0xFFFF));
        St.Formatted = {40, 0x0B, uint8_t(St.Handle), uint8_t(St.Handle >> 8), 1, 6, uint8_t(Ref), uint8_t(Ref >> 8),
                        0x05, 1, 0};
      } else {
        // Any other type must give its bytes in "formatted".
        R.Fail(SP, "expected type 9 or 40, or the structure's bytes in formatted");
      }
      // This check runs after the formatted bytes are built, so "refersTo" is allowed only on type
      // 40, whether or not that structure gave "formatted".
      if (St.Type != 40 && S.contains("refersTo")) R.Fail(SP + ".refersTo", "unknown field for a structure that is not type 40");
      B.Smbios.push_back(std::move(St));
    }
  }
  if (Root.contains("services")) {
    std::string SP = P + ".services";
    // Each service switch is optional and keeps the Board default when absent.
    const json &S = R.Object(Root["services"], SP, {"registerAccess", "tokenProtocol", "setupItemControl", "smbiosEdit", "slotPruneTrigger"});
    R.OptionalBool(S, SP, "registerAccess", B.RegisterAccessProtocol);
    R.OptionalBool(S, SP, "tokenProtocol", B.TokenProtocol);
    R.OptionalBool(S, SP, "setupItemControl", B.SetupItemControl);
    R.OptionalBool(S, SP, "smbiosEdit", B.SmbiosEdit);
    R.OptionalBool(S, SP, "slotPruneTrigger", B.SlotPruneTrigger);
  }
  if (Root.contains("failures")) {
    std::string FP = P + ".failures";
    // Each failure switch is a boolean and keeps the Board default when absent.
    const json &F = R.Object(Root["failures"], FP, {"peiNotifyPpi", "peiAllocatePool", "peiInstallPpi", "dxeAllocatePool", "dxeCreateEvent"});
    R.OptionalBool(F, FP, "peiNotifyPpi", B.FailPeiNotifyPpi);
    R.OptionalBool(F, FP, "peiAllocatePool", B.FailPeiAllocatePool);
    R.OptionalBool(F, FP, "peiInstallPpi", B.FailPeiInstallPpi);
    R.OptionalBool(F, FP, "dxeAllocatePool", B.FailDxeAllocatePool);
    R.OptionalBool(F, FP, "dxeCreateEvent", B.FailDxeCreateEvent);
  }
  if (Root.contains("timer")) {
    std::string TP = P + ".timer";
    const json &T = R.Object(Root["timer"], TP, {"pmTimerRunning", "tscHz"});
    R.OptionalBool(T, TP, "pmTimerRunning", B.PmTimerRunning);
    // The TSC frequency is limited to 1 MHz through 10 GHz.
    if (T.contains("tscHz")) B.TscHz = R.Number(T["tscHz"], TP + ".tscHz", 1000000, 10000000000ull);
  }
  return B;
}

}  // namespace

Board ParseBoard(const std::string &Text, const std::string &File) {
  json Root;
  try {
    Root = json::parse(Text);
  } catch (const json::parse_error &E) {
    // Where the parser stopped, as an editor counts: line and column from 1.
    size_t Stop = std::min<size_t>(E.byte == 0 ? 0 : E.byte - 1, Text.size());
    // The line is one plus the newlines before Stop.
    size_t Line = 1 + size_t(std::count(Text.begin(), Text.begin() + long(Stop), '\n'));
    size_t LineStart = Text.rfind('\n', Stop == 0 ? 0 : Stop - 1);
    // The column is the distance from the last newline before Stop, or Stop + 1 on the first line.
    // For example, with "{\n  x" and a stop at x, Stop is 4, the line is 2, LineStart is 1 and the
    // column is 3.
    size_t Column = Stop == 0 || LineStart == std::string::npos ? Stop + 1 : Stop - LineStart;
    if (Stop > 0 && Text[Stop - 1] == '\n') Column = 1;
    std::string What = E.what();
    // The library's prefix before "syntax error" is dropped; if that phrase is absent, the whole
    // message is kept.
    auto At = What.find("syntax error");
    // The empty JSON path marks an error in the file as a whole rather than in a field.
    throw InputError(File, "", "not valid JSON at line " + std::to_string(Line) + ", column " + std::to_string(Column) +
                                   ": " + (At == std::string::npos ? What : What.substr(At)));
  }
  // Only text that parses as JSON reaches the field checks.
  return Parse(Root, File);
}

Board LoadBoardFile(const std::string &Path) {
  // The file is read in binary so that its bytes reach the parser unchanged, and the error
  // positions count the same bytes.
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    // A missing or unreadable file fails with its path as the file name and no JSON path.
    throw InputError(Path, "", "cannot be read: expected a readable board file (JSON)");
  }
  std::ostringstream S;
  S << In.rdbuf();
  return ParseBoard(S.str(), Path);
}

// The built-in board passes through the same checks as a file, and its errors name "<built-in
// default board>".
Board DefaultBoard() { return ParseBoard(DefaultBoardJson(), "<built-in default board>"); }

}  // namespace korvane
