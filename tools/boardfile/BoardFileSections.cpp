// The sections of a board file other than the PCI tree, each into its part
// of the board.
#include <cstdio>
#include <set>

#include "boardfile/BoardFileReader.h"
#include "Board/ConfigTokens.h"
#include "Chipset.h"
#include "Board/PlatformConfigBlock.h"

namespace korvane {

namespace {

// Formats V as "0x" and eight zero-padded uppercase hex digits, so pad 0x10A0003 prints as
// "0x010A0003"; the eleven characters and the terminator fit in the 16-byte buffer.
std::string Hex8(uint32_t V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "0x%08X", V);
  return Buf;
}

}  // namespace

// Each strap is optional: a key the object lacks leaves the Board's existing value. The ranges
// passed to Number (0..15, 0..3) fit in a byte, so the uint8_t casts keep the whole value.
void ReadStraps(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  const json &S = R.Object(J, Path, {"revision", "p", "q"});
  if (S.contains("revision")) B.Revision = uint8_t(R.Number(S["revision"], Path + ".revision", 0, 15));
  if (S.contains("p")) B.StrapP = uint8_t(R.Number(S["p"], Path + ".p", 0, 3));
  if (S.contains("q")) B.StrapQ = uint8_t(R.Number(S["q"], Path + ".q", 0, 3));
}

// Appends one PadSetting per array entry, at most 512, in file order. A pad listed twice is not
// rejected here, so both settings reach B.Pads.
void ReadPads(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  const json &Pads = R.Array(J, Path, 512);
  for (size_t I = 0; I < Pads.size(); I++) {
    std::string PP = Path + "[" + std::to_string(I) + "]";
    const json &D = R.Object(Pads[I], PP, {"pad", "level", "ownership", "configLocked", "outputLocked"});
    PadSetting S;
    if (!D.contains("pad")) R.Fail(PP + ".pad", "missing: expected a pad identifier like \"0x010A0003\"");
    S.Pad = uint32_t(R.Number(D["pad"], PP + ".pad", 0, 0xFFFFFFFF));
    // A pad exists only if its group indexes Chipset::Groups() and its number is below that
    // group's PadCount. For example, a group with PadCount 24 accepts numbers 0..23.
    uint32_t Group = GpioPadFields::Group::Get(S.Pad), Number = GpioPadFields::Pad::Get(S.Pad);
    const auto &Groups = sim::Chipset::Groups();
    if (Group >= Groups.size() || Number >= Groups[Group].PadCount) {
      R.Fail(PP + ".pad", "pad " + Hex8(S.Pad) + " does not exist: expected group 0..12 in bits 23-16 and a pad number below that group's pad count");
    }
    // Level stays unset when absent, and BoardRig then leaves that pad's input alone. Ownership,
    // configLocked and outputLocked keep PadSetting's defaults when absent.
    if (D.contains("level")) S.Level = uint8_t(R.Number(D["level"], PP + ".level", 0, 1));
    if (D.contains("ownership")) S.Ownership = uint8_t(R.Number(D["ownership"], PP + ".ownership", 0, 3));
    R.OptionalBool(D, PP, "configLocked", S.ConfigLocked);
    R.OptionalBool(D, PP, "outputLocked", S.OutputLocked);
    B.Pads.push_back(S);
  }
}

// Builds the block in layers, each overwriting the one before: fill, then UNSET port group codes,
// then portGroupCodes, then portKindSelect, then bytes. A byte given both as a port kind and under
// bytes takes the bytes value.
void ReadConfigBlock(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  // Only the check matters here; the rest of the function indexes J directly.
  R.Object(J, Path, {"size", "fill", "portGroupCodes", "portKindSelect", "bytes"});
  size_t Size = CONFIG_BLOCK_DEFAULT_SIZE;
  // Size lies between CONFIG_BLOCK_MIN_SIZE and 0x10000, and every later offset is checked against
  // it.
  if (J.contains("size")) Size = size_t(R.Number(J["size"], Path + ".size", CONFIG_BLOCK_MIN_SIZE, 0x10000));
  uint8_t Fill = 0;
  if (J.contains("fill")) Fill = uint8_t(R.Number(J["fill"], Path + ".fill", 0, 255));
  std::vector<uint8_t> Block(Size, Fill);
  // Every port group code starts unset unless the file says otherwise.
  using namespace PlatformConfigBlock;
  // This runs after the fill, so a fill value never reaches a port group code.
  for (size_t G = 0; G < PORT_GROUPS; G++) {
    for (size_t S = 0; S < PORT_GROUP_SOCKETS; S++) Block[PortGroupCode(G, S)] = UNSET;
  }
  if (J.contains("portGroupCodes")) {
    std::string P = Path + ".portGroupCodes";
    // A shorter list of groups or sockets leaves the remaining codes UNSET.
    const json &Groups = R.Array(J["portGroupCodes"], P, PORT_GROUPS);
    for (size_t G = 0; G < Groups.size(); G++) {
      std::string GP = P + "[" + std::to_string(G) + "]";
      const json &Sockets = R.Array(Groups[G], GP, PORT_GROUP_SOCKETS);
      for (size_t S = 0; S < Sockets.size(); S++) {
        Block[PortGroupCode(G, S)] = uint8_t(R.Number(Sockets[S], GP + "[" + std::to_string(S) + "]", 0, 255));
      }
    }
  }
  if (J.contains("portKindSelect")) {
    std::string P = Path + ".portKindSelect";
    const json &K = R.Object(J["portKindSelect"], P, {"3", "4", "26", "27", "28", "29"});
    static const std::pair<const char *, size_t> Offsets[] = {
        {"3", PORT_KIND_SELECT_3},   {"4", PORT_KIND_SELECT_4},   {"26", PORT_KIND_SELECT_26},
        {"27", PORT_KIND_SELECT_27}, {"28", PORT_KIND_SELECT_28}, {"29", PORT_KIND_SELECT_29}};
    // Only keys present in the object are written; the others keep the fill value.
    for (const auto &O : Offsets) {
      if (K.contains(O.first)) Block[O.second] = uint8_t(R.Number(K[O.first], P + "." + O.first, 0, 255));
    }
  }
  if (J.contains("bytes")) {
    std::string P = Path + ".bytes";
    R.AnyObject(J["bytes"], P);
    for (auto It = J["bytes"].begin(); It != J["bytes"].end(); ++It) {
      std::string KP = P + "." + It.key();
      // The key is an offset in 0..Size-1.
      size_t Offset = size_t(R.Key(It.key(), KP, 0, Size - 1));
      // A string that does not start with "0x" is a run of hex bytes, for example {"0x40": "01
      // 02"} writes 0x40 and 0x41. A number or a "0x" string is one byte 0..255, for example
      // {"0x40": "0x7F"}.
      std::vector<uint8_t> Data = It.value().is_string() && It.value().get<std::string>().rfind("0x", 0) != 0
                                      ? R.Bytes(It.value(), KP, Size)
                                      : std::vector<uint8_t>{uint8_t(R.Number(It.value(), KP, 0, 255))};
      // Offset is at most Size-1 and Data at most Size bytes, so the sum cannot overflow. With
      // Size 256, offset 255 and two bytes, the sum is 257 and fails.
      if (Offset + Data.size() > Size) R.Fail(KP, "expected bytes inside the block of " + std::to_string(Size) + " bytes");
      std::copy(Data.begin(), Data.end(), Block.begin() + long(Offset));
    }
  }
  B.ConfigBlock = std::move(Block);
}

// The PCI segment table (TOKEN_PCIE_SEGMENT_TABLE) as the firmware reads it:
// a 16-byte header whose length field (bytes 4-7) gives the table's size,
// 16-byte entries after it. The firmware trusts that size, so a length past the
// block would have it read beyond the platform's data.
constexpr size_t SEGMENT_TABLE_HEADER = 16;

// Only the header size and the length field are checked; entries are not checked against the
// 16-byte entry size.
void CheckSegmentTable(const BoardReader &R, const std::vector<uint8_t> &Table, const std::string &Path) {
  if (Table.empty()) return;  // no table: the firmware falls back to its own
  if (Table.size() < SEGMENT_TABLE_HEADER) {
    R.Fail(Path, std::to_string(Table.size()) + " bytes: expected none, or a 16-byte segment table header and entries");
  }
  // The length field is little-endian, so bytes 20 00 00 00 give 32.
  uint32_t Length = uint32_t(Table[4]) | uint32_t(Table[5]) << 8 | uint32_t(Table[6]) << 16 | uint32_t(Table[7]) << 24;
  // A length of 0, or one equal to the table's size, passes.
  if (Length > Table.size()) {
    R.Fail(Path, "length field " + std::to_string(Length) + " (bytes 4-7): expected 0 or at most the block's " +
                     std::to_string(Table.size()) + " bytes");
  }
}

// Keys are token numbers 1..0xFFFF. An object value becomes a byte block of up to 4096 bytes, and
// any other value becomes a number in the full 64-bit range.
void ReadTokens(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  R.AnyObject(J, Path);
  for (auto It = J.begin(); It != J.end(); ++It) {
    std::string KP = Path + "." + It.key();
    uint32_t Token = uint32_t(R.Key(It.key(), KP, 1, 0xFFFF));
    if (It.value().is_object()) {
      const json &Blk = R.Object(It.value(), KP, {"block"});
      if (!Blk.contains("block")) R.Fail(KP + ".block", "missing: expected the token's bytes as hex pairs");
      B.TokenBlocks[Token] = R.Bytes(Blk["block"], KP + ".block", 4096);
      // The check reads the block already stored, so a failure names the block's path.
      if (Token == TOKEN_PCIE_SEGMENT_TABLE) CheckSegmentTable(R, B.TokenBlocks[Token], KP + ".block");
    } else {
      // The segment table is accepted only as a block, so a plain number for it fails.
      if (Token == TOKEN_PCIE_SEGMENT_TABLE) R.Fail(KP, "expected the PCI segment table as {\"block\": \"hex bytes\"}");
      B.Tokens[Token] = R.Number(It.value(), KP, 0, ~0ull);
    }
  }
}

// Reads up to 1024 structures. Handles must be unique across the list, and 0xFEFF is the highest
// accepted.
void ReadSmbios(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  const json &List = R.Array(J, Path, 1024);
  std::set<uint16_t> Handles;
  for (size_t I = 0; I < List.size(); I++) {
    std::string SP = Path + "[" + std::to_string(I) + "]";
    const json &S = R.Object(List[I], SP, {"type", "handle", "refersTo", "slotId", "designation", "formatted", "strings"});
    SmbiosStructure St;
    if (!S.contains("type")) R.Fail(SP + ".type", "missing: expected the structure type 0..255");
    if (!S.contains("handle")) R.Fail(SP + ".handle", "missing: expected the structure handle 0x0000..0xFEFF");
    St.Type = uint8_t(R.Number(S["type"], SP + ".type", 0, 255));
    St.Handle = uint16_t(R.Number(S["handle"], SP + ".handle", 0, 0xFEFF));
    // insert returns false in .second when the handle is already in the set.
    if (!Handles.insert(St.Handle).second) R.Fail(SP + ".handle", "expected a handle not used by another structure");
    if (S.contains("strings")) {
      const json &Str = R.Array(S["strings"], SP + ".strings", 16);
      for (size_t K = 0; K < Str.size(); K++) St.Strings.push_back(R.String(Str[K], SP + ".strings[" + std::to_string(K) + "]", 64));
    }
    if (S.contains("formatted")) {
      // Header bytes 0-3 of the given bytes are overwritten from type, size and handle, so handle
      // 0x0903 becomes bytes 03 09 whatever the file put there.
      St.Formatted = R.Bytes(S["formatted"], SP + ".formatted", 255);
      if (St.Formatted.size() < 4) R.Fail(SP + ".formatted", "expected at least the 4 header bytes");
      St.Formatted[0] = St.Type;
      St.Formatted[1] = uint8_t(St.Formatted.size());
      St.Formatted[2] = uint8_t(St.Handle);
      St.Formatted[3] = uint8_t(St.Handle >> 8);
    } else if (St.Type == 9) {
      // System slot: designation string 1, slot type, width, usage, length, id.
      uint16_t SlotId = S.contains("slotId") ? uint16_t(R.Number(S["slotId"], SP + ".slotId", 0, 0xFFFF)) : uint16_t(I);
      // The 17 bytes match the length 0x11 in byte 1, and byte 4 (value 1) names string 1.
      St.Formatted = {9, 0x11, uint8_t(St.Handle), uint8_t(St.Handle >> 8), 1, 0xB9, 0x0D, 0x03, 0x04,
                      uint8_t(SlotId), uint8_t(SlotId >> 8), 0x0C, 0x01, 0, 0, 0, 0};
      // Designation applies only when no strings were given; slot id 3 without one becomes
      // "SLOT3".
      if (St.Strings.empty()) {
        St.Strings.push_back(S.contains("designation") ? R.String(S["designation"], SP + ".designation", 64)
                                                       : "SLOT" + std::to_string(SlotId));
      }
    } else if (St.Type == 40) {
      // The reference's range is 0..0xFFFF, and it is not checked against the handles in the list.
      if (!S.contains("refersTo")) R.Fail(SP + ".refersTo", "missing: expected the handle of the structure this one refers to");
      uint16_t Ref = uint16_t(R.Number(S["refersTo"], SP + ".refersTo", 0, 0xFFFF));
      // The 11 bytes match the length 0x0B, and the referenced handle goes in bytes 6-7, low byte
      // first.
      St.Formatted = {40, 0x0B, uint8_t(St.Handle), uint8_t(St.Handle >> 8), 1, 6, uint8_t(Ref), uint8_t(Ref >> 8),
                      0x05, 1, 0};
    } else {
      R.Fail(SP, "expected type 9 or 40, or the structure's bytes in formatted");
    }
    // A refersTo key fails for any type other than 40, even alongside formatted bytes.
    if (St.Type != 40 && S.contains("refersTo")) R.Fail(SP + ".refersTo", "unknown field for a structure that is not type 40");
    B.Smbios.push_back(std::move(St));
  }
}

}  // namespace korvane
