// The PCI section of a board file: the function tree under each root bus,
// the network controllers' VPD, raw configuration bytes and BAR windows.
#include <cstdio>
#include <map>
#include <vector>
#include <optional>

#include "boardfile/BoardFileReader.h"
#include "NetworkController.h"

namespace korvane {

namespace {

// R.Bytes already refuses more than six bytes, so this check catches the short and empty cases:
// "00-1B-21" gives three bytes and fails here.
std::vector<uint8_t> MacBytes(const BoardReader &R, const json &J, const std::string &Path) {
  std::vector<uint8_t> Mac = R.Bytes(J, Path, 6);
  if (Mac.size() != 6) R.Fail(Path, "expected six address bytes like \"00-1B-21-AA-BB-CC\"");
  return Mac;
}

// The VPD of a network controller: an identifier string, a read-only
// resource with a part number, "VA" (the entry count as one digit) and the
// address entries, the first under "V2", and the end tag.
std::vector<uint8_t> BuildVpd(const std::vector<std::string> &Entries, std::optional<unsigned> Count) {
  // The "VA" digit is Count when given (0..9), otherwise the number of entries (at most eight), so
  // '0' + 3 gives "3". A given Count replaces the entry count, so the digit need not match the
  // entries that follow.
  std::vector<sim::VpdField> Fields = {{"PN", "KV-LAN-2X"},
                                       {"VA", std::string(1, char('0' + (Count ? *Count : Entries.size())))}};
  const char *Keys[] = {"V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9"};
  // ReadVpd passes at most eight entries, so each entry gets its own key, V2 through V9, and the
  // modulo never wraps.
  for (size_t I = 0; I < Entries.size(); I++) Fields.push_back({Keys[I % 8], Entries[I]});
  return sim::VpdImageBuilder().Identifier("Korvane onboard network").ReadOnly(Fields).End().Bytes();
}

void ReadPciNode(const BoardReader &R, const json &J, const std::string &Path, PciNode &N, bool Root);

void ReadVpd(const BoardReader &R, const json &J, const std::string &Path, PciNode &N) {
  // ReadVpd accepts either a raw VPD image or text entries to build one from; readiness settings
  // apply to both.
  R.Object(J, Path, {"macText", "count", "bytes", "readyAfterPolls", "neverReady"});
  VpdImage V;
  // The two contains() results are equal when both fields are present or both are absent, and both
  // cases fail.
  if (J.contains("bytes") == J.contains("macText")) R.Fail(Path, "expected exactly one of the fields macText, bytes");
  if (J.contains("bytes")) {
    // A raw image of up to 32768 bytes is taken as written, without the identifier or tag layout
    // that BuildVpd produces.
    V.Bytes = R.Bytes(J["bytes"], Path + ".bytes", 32768);
  } else {
    // At most eight texts of up to 32 bytes each; "count" is only read on this path.
    const json &Texts = R.Array(J["macText"], Path + ".macText", 8);
    std::vector<std::string> Entries;
    for (size_t I = 0; I < Texts.size(); I++) {
      Entries.push_back(R.String(Texts[I], Path + ".macText[" + std::to_string(I) + "]", 32));
    }
    std::optional<unsigned> Count;
    if (J.contains("count")) Count = unsigned(R.Number(J["count"], Path + ".count", 0, 9));
    V.Bytes = BuildVpd(Entries, Count);
  }
  // The image becomes ready on the first poll unless readyAfterPolls says otherwise.
  V.ReadyAfterPolls = 1;
  if (J.contains("readyAfterPolls")) V.ReadyAfterPolls = uint32_t(R.Number(J["readyAfterPolls"], Path + ".readyAfterPolls", 1, 100000));
  // A true neverReady empties ReadyAfterPolls whatever readyAfterPolls said; a false neverReady
  // leaves it alone.
  if (J.contains("neverReady") && R.Bool(J["neverReady"], Path + ".neverReady")) V.ReadyAfterPolls.reset();
  N.Vpd = std::move(V);
}

// ReadPciNode reads one function and, through "behind", its subtree. It does not store the root
// bus number or the raw config bytes: ReadPci and ReadPciConfigBytesTree fill those in afterwards,
// using N.Path and N.Behind set here.
void ReadPciNode(const BoardReader &R, const json &J, const std::string &Path, PciNode &N, bool Root) {
  R.Object(J, Path, {"bus", "device", "function", "vendor", "deviceId", "subsystemVendor", "subsystem", "bridge",
                     "secondary", "subordinate", "linkStatus", "config", "vpd", "bar", "bar64", "mac",
                     "splitMacRegisters", "serial", "behind"});
  N.Path = Path;
  // Only root entries name a bus; a function behind a bridge takes its bus from the bridge's
  // secondary.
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
  // The bridge flag is implied by "behind" or "secondary" unless "bridge" is given. For example,
  // {"secondary": 1} with no bridge key gives true, while {"bridge": false, "secondary": 1} stays
  // false.
  if (J.contains("behind") || J.contains("secondary")) N.Bridge = N.Bridge || !J.contains("bridge");
  if (J.contains("secondary")) N.Secondary = uint8_t(R.Number(J["secondary"], Path + ".secondary", 0, 255));
  // Subordinate defaults to the secondary bus, so a bridge with only "secondary": 2 forwards just
  // bus 2.
  N.Subordinate = N.Secondary;
  if (J.contains("subordinate")) N.Subordinate = uint8_t(R.Number(J["subordinate"], Path + ".subordinate", 0, 255));
  if (N.Subordinate < N.Secondary) R.Fail(Path + ".subordinate", "expected a bus number not below the secondary bus");
  if (J.contains("linkStatus")) N.LinkStatus = uint8_t(R.Number(J["linkStatus"], Path + ".linkStatus", 0, 255));
  // Only the object shape is checked here; the byte entries are parsed by ReadPciConfigBytes.
  if (J.contains("config")) R.AnyObject(J["config"], Path + ".config");
  if (J.contains("vpd")) ReadVpd(R, J["vpd"], Path + ".vpd", N);
  if (J.contains("bar")) N.Bar = R.Number(J["bar"], Path + ".bar", 0, ~0ull);
  R.OptionalBool(J, Path, "bar64", N.Bar64);
  // bar64 is read before this check, so the order of the keys in the JSON does not matter.
  if (!N.Bar64 && N.Bar && *N.Bar > 0xFFFFFFFFull) R.Fail(Path + ".bar", "expected a 32-bit address (set bar64 for a 64-bit BAR)");
  // The low four bits must be zero; for example, 0xFE000008 is refused.
  if (N.Bar && (*N.Bar & 0xF) != 0) R.Fail(Path + ".bar", "expected a 16-byte aligned memory address");
  if (J.contains("mac")) N.Mac = MacBytes(R, J["mac"], Path + ".mac");
  R.OptionalBool(J, Path, "splitMacRegisters", N.SplitMacRegisters);
  if (J.contains("serial")) N.Serial = R.Number(J["serial"], Path + ".serial", 0, ~0ull);
  // Children are read depth first in array order with Root false, under paths like
  // $.pci[0].behind[1], at most 64 per node.
  if (J.contains("behind")) {
    if (!N.Bridge) R.Fail(Path + ".behind", "functions behind a function that is not a bridge (bridge: false)");
    const json &Behind = R.Array(J["behind"], Path + ".behind", 64);
    for (size_t I = 0; I < Behind.size(); I++) {
      PciNode Child;
      ReadPciNode(R, Behind[I], Path + ".behind[" + std::to_string(I) + "]", Child, false);
      N.Behind.push_back(std::move(Child));
    }
  }
}

// The config key can hold raw bytes at offsets: {"0x40": "00 05"}.
void ReadPciConfigBytes(const BoardReader &R, const json &J, const std::string &Path, PciNode &N) {
  if (!J.contains("config")) return;
  for (auto It = J["config"].begin(); It != J["config"].end(); ++It) {
    std::string P = Path + ".config." + It.key();
    // Offsets 0..0xFFF may be written in decimal or as "0x" hex.
    uint16_t Offset = uint16_t(R.Key(It.key(), P, 0, 0xFFF));
    std::vector<uint8_t> Bytes = R.Bytes(It.value(), P, 0x1000);
    // For example, offset 0xFFE with "00 05 06" ends at 0x1001 and fails; 0xFFD would fit exactly.
    if (Offset + Bytes.size() > 0x1000) R.Fail(P, "expected bytes inside the 4 KiB configuration space");
    N.ConfigBytes[Offset] = std::move(Bytes);
  }
}

// The JSON array and N.Behind are walked in step. This relies on ReadPciNode having pushed one
// child per array item in order, from the same J.
void ReadPciConfigBytesTree(const BoardReader &R, const json &J, PciNode &N) {
  ReadPciConfigBytes(R, J, N.Path, N);
  if (J.contains("behind")) {
    for (size_t I = 0; I < N.Behind.size(); I++) ReadPciConfigBytesTree(R, J["behind"][I], N.Behind[I]);
  }
}

// Every device's register window (BAR_WINDOW_SIZE bytes from its BAR) must
// stand alone on the bus: an overlap would let one device answer for another.
void CollectBars(const PciNode &N, std::vector<const PciNode *> &Out) {
  // The pointers point into B.Pci and stay valid only while the board's PCI vectors are not
  // changed.
  if (N.Bar) Out.push_back(&N);
  for (const PciNode &C : N.Behind) CollectBars(C, Out);
}

void CheckBarWindows(const BoardReader &R, const Board &B) {
  std::vector<const PciNode *> Bars;
  for (const PciRoot &Root : B.Pci) CollectBars(Root.Node, Bars);
  for (size_t I = 0; I < Bars.size(); I++) {
    uint64_t A = *Bars[I]->Bar;
    // This test comes before any addition so that A + BAR_WINDOW_SIZE cannot wrap; the largest
    // accepted A is 2^64 - BAR_WINDOW_SIZE. Because R.Fail throws, the sums below never wrap.
    if (A > ~0ull - (BAR_WINDOW_SIZE - 1)) {
      R.Fail(Bars[I]->Path + ".bar", "expected a BAR whose 4 MiB register window ends below 2^64 (at most 0xFFFFFFFFFFC00000)");
    }
    if (!Bars[I]->Bar64 && A + BAR_WINDOW_SIZE > 0x100000000ull) {
      R.Fail(Bars[I]->Path + ".bar", "expected a 32-bit BAR whose 4 MiB register window ends below 4 GiB (at most 0xFFC00000; set bar64 for a 64-bit BAR)");
    }
    // Each pair is tested once, against earlier BARs only, as half-open ranges. For example, a
    // window starting at A + BAR_WINDOW_SIZE - 0x10 overlaps the one at A, while one starting at A
    // + BAR_WINDOW_SIZE does not. The fault is reported at the later path.
    for (size_t K = 0; K < I; K++) {
      uint64_t Bk = *Bars[K]->Bar;
      if (A < Bk + BAR_WINDOW_SIZE && Bk < A + BAR_WINDOW_SIZE) {
        R.Fail(Bars[I]->Path + ".bar", "expected a register window of its own (4 MiB from the BAR); it overlaps the one of " +
                                           Bars[K]->Path);
      }
    }
  }
}

std::string BusHex(unsigned Bus) {
  char Buf[8];
  // Bus numbers here come from 8-bit fields, so "0xFF" plus the terminator fits the buffer; 5
  // gives "0x05".
  std::snprintf(Buf, sizeof Buf, "0x%02X", Bus);
  return Buf;
}

std::string Location(unsigned Bus, unsigned Device, unsigned Function) {
  char Buf[16];
  // Bus 0, device 31, function 1 prints as "00:1F.1".
  std::snprintf(Buf, sizeof Buf, "%02X:%02X.%u", Bus, Device, Function);
  return Buf;
}

// A function behind a bridge: each device and function once on the bridge's
// secondary bus, and a bridge's bus numbers above its own bus and inside the
// buses the bridge in front of it forwards, so that no route loops.
// Two bridges beside each other (behind one bridge, or on the root buses)
// forwarding overlapping bus ranges: the firmware would reach one bus
// through either, so the board file cannot say which devices it finds.
void CheckSiblingRanges(const BoardReader &R, const std::vector<const PciNode *> &Bridges) {
  for (size_t I = 0; I < Bridges.size(); I++) {
    for (size_t J = 0; J < I; J++) {
      const PciNode &A = *Bridges[J], &B = *Bridges[I];
      // The ranges are inclusive, so 2..4 and 4..6 overlap at bus 4, while 2..3 and 4..6 do not.
      if (A.Secondary <= B.Subordinate && B.Secondary <= A.Subordinate) {
        R.Fail(B.Path + ".secondary", "expected bus numbers apart from those of " + A.Path + " (" + BusHex(A.Secondary) +
                                          ".." + BusHex(A.Subordinate) + "), got " + BusHex(B.Secondary) + ".." +
                                          BusHex(B.Subordinate) + ": two bridges side by side cannot forward one bus");
      }
    }
  }
}

// A bridge whose secondary bus is 0 takes no part in the bus-range checks.
bool Forwards(const PciNode &N) { return N.Bridge && N.Secondary != 0; }

// Seen: every bus/device/function of the board so far, wherever it is
// declared (a root bus or the bus behind a bridge): the firmware sees one
// configuration space per bus/device/function.
void CheckBridge(const BoardReader &R, const PciNode &N, unsigned OwnBus, const PciNode *InFront,
                 std::map<unsigned, std::string> &Seen) {
  if (Forwards(N)) {
    // Since OwnBus is the front bridge's secondary, this check also keeps N's range above
    // InFront->Secondary, so only the upper bound needs checking below.
    if (N.Secondary <= OwnBus) {
      R.Fail(N.Path + ".secondary", "expected a bus number above the bridge's own bus " + BusHex(OwnBus) +
                                        ": a secondary bus at or below it would loop back");
    }
    if (InFront != nullptr && N.Subordinate > InFront->Subordinate) {
      R.Fail(N.Path + ".subordinate", "expected bus numbers the bridge in front forwards, " + BusHex(InFront->Secondary) +
                                          ".." + BusHex(InFront->Subordinate) + ", got " + BusHex(N.Subordinate) +
                                          " (raise the subordinate of " + InFront->Path + ")");
    }
  }
  std::vector<const PciNode *> Bridges;
  for (const PciNode &C : N.Behind) {
    // Five bits of device and three of function make the key unique per bus, device and function:
    // bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113.
    unsigned Key = N.Secondary << 8 | unsigned(C.Device) << 3 | C.Function;
    if (!Seen.emplace(Key, C.Path).second) {
      R.Fail(C.Path, "expected each bus, device and function once; " + Location(N.Secondary, C.Device, C.Function) +
                         " is also " + Seen[Key]);
    }
    if (Forwards(C)) Bridges.push_back(&C);
  }
  CheckSiblingRanges(R, Bridges);
  // Each child sits on N's secondary bus, with N as the bridge in front; Seen is shared across the
  // whole tree.
  for (const PciNode &C : N.Behind) CheckBridge(R, C, N.Secondary, &N, Seen);
}

void CheckPciTopology(const BoardReader &R, const Board &B) {
  // Device 31, functions 0 and 1 on bus 0 are taken in advance, so a board entry there fails with
  // the chipset's name in the message.
  std::map<unsigned, std::string> Seen = {{0u << 8 | 31u << 3 | 0u, "the chipset's LPC bridge"},
                                          {0u << 8 | 31u << 3 | 1u, "the chipset's sideband bridge"}};
  std::vector<const PciNode *> Bridges;
  for (const PciRoot &Root : B.Pci) {
    unsigned Key = unsigned(Root.Bus) << 8 | unsigned(Root.Node.Device) << 3 | Root.Node.Function;
    if (!Seen.emplace(Key, Root.Node.Path).second) {
      R.Fail(Root.Node.Path, "expected each bus, device and function once; " +
                                 Location(Root.Bus, Root.Node.Device, Root.Node.Function) + " is also " + Seen[Key]);
    }
    if (Forwards(Root.Node)) Bridges.push_back(&Root.Node);
  }
  CheckSiblingRanges(R, Bridges);
  for (const PciRoot &Root : B.Pci) CheckBridge(R, Root.Node, Root.Bus, nullptr, Seen);
  // A root bus that a bridge forwards to would be reached both ways.
  for (const PciRoot &Root : B.Pci) {
    for (const PciNode *Br : Bridges) {
      if (Root.Bus >= Br->Secondary && Root.Bus <= Br->Subordinate) {
        R.Fail(Root.Node.Path + ".bus", "expected a root bus no bridge forwards to; " + BusHex(Root.Bus) + " is behind " +
                                            Br->Path + " (" + BusHex(Br->Secondary) + ".." + BusHex(Br->Subordinate) + ")");
      }
    }
  }
}

}  // namespace

void ReadPci(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  // Up to 64 root entries. Whatever B.Pci held before is dropped.
  const json &Roots = R.Array(J, Path, 64);
  B.Pci.clear();
  for (size_t I = 0; I < Roots.size(); I++) {
    std::string NP = Path + "[" + std::to_string(I) + "]";
    PciRoot Rt;
    // ReadPciNode runs first: it checks that the entry is an object and has "bus", so the lookup
    // on the next line finds the key.
    ReadPciNode(R, Roots[I], NP, Rt.Node, true);
    Rt.Bus = uint8_t(R.Number(Roots[I]["bus"], NP + ".bus", 0, 255));
    // Config bytes are read after the node, because they use the node's Path and its filled Behind
    // list.
    ReadPciConfigBytesTree(R, Roots[I], Rt.Node);
    B.Pci.push_back(std::move(Rt));
  }
  // The topology checks need every root read first. Bus and duplicate faults are reported before
  // BAR window faults.
  CheckPciTopology(R, B);
  CheckBarWindows(R, B);
}

}  // namespace korvane
