// Board files: what a person gets told when a board file is wrong (file,
// JSON path, what was expected), and what the documented defaults give.
#include <gtest/gtest.h>

#include <string>

#include "boardfile/Board.h"

namespace {

using korvane::Board;
using korvane::InputError;
using korvane::ParseBoard;

// One refused board file: its JSON text and what the resulting InputError must carry.
struct BadBoard {
  const char *Name;
  const char *Json;
  const char *Path;      // JSON path the message must name
  const char *Expected;  // part of what the message must say was expected
};
// A case shows as its name in test listings and failures.
void PrintTo(const BadBoard &C, std::ostream *Os) { *Os << C.Name; }

// Each entry must be refused by ParseBoard with the given path and a message containing the given
// fragment. Several cases check the bus-number and register-window overlap rules across bridges
// and root buses.
const BadBoard BadBoards[] = {
    {"UnknownTopLevelField", R"({"revision": 3})", "$.revision", "unknown field"},
    {"UnknownNestedField", R"({"straps": {"revison": 3}})", "$.straps.revison", "expected one of: revision, p, q"},
    {"WrongType", R"({"smbus": {"present": "yes"}})", "$.smbus.present", "expected true or false"},
    {"RevisionOutOfRange", R"({"straps": {"revision": 16}})", "$.straps.revision", "out of range: expected 0..15"},
    {"NegativeNumber", R"({"straps": {"p": -1}})", "$.straps.p", "expected an integer in 0..3"},
    {"MalformedHex", R"({"chipset": {"lpcDeviceId": "0xA1G6"}})", "$.chipset.lpcDeviceId", "malformed hex \"0xA1G6\""},
    {"HexWithoutDigits", R"({"bmc": {"register7": "0x"}})", "$.bmc.register7", "malformed hex"},
    {"HexTooBig", R"({"bmc": {"register7": "0x13B"}})", "$.bmc.register7", "out of range: expected 0..255"},
    {"OddHexBytes", R"({"smbus": {"devices": [{"address": "0x50", "bytes": "56 55 4"}]}})", "$.smbus.devices[0].bytes",
     "odd number of hex digits"},
    {"BadHexByte", R"({"tokens": {"36": {"block": "4B ZZ"}}})", "$.tokens.36.block", "'Z' is not a hex digit"},
    {"MalformedTokenKey", R"({"tokens": {"twelve": 1}})", "$.tokens.twelve", "malformed key"},
    {"SmbusAddressOutsideCardWindow", R"({"smbus": {"devices": [{"address": "0x71", "text": "X"}]}})",
     "$.smbus.devices[0].address", "0x50..0x57"},
    {"TwoFormsForOneEeprom", R"({"smbus": {"devices": [{"address": 80, "text": "A", "bytes": "00"}]}})",
     "$.smbus.devices[0]", "exactly one of the fields text, fru, bytes"},
    {"PadThatDoesNotExist", R"({"pads": [{"pad": "0x010D0000", "level": 1}]})", "$.pads[0].pad", "does not exist"},
    {"PadBeyondGroup", R"({"pads": [{"pad": "0x0104000D"}]})", "$.pads[0].pad", "pad count"},
    {"MissingDevice", R"({"pci": [{"bus": 0, "vendor": "0x8086", "deviceId": "0x2030"}]})", "$.pci[0].device",
     "missing"},
    {"BusBehindBridge",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5, "behind": [{"bus": 5, "device": 0, "vendor": 1, "deviceId": 2}]}]})",
     "$.pci[0].behind[0].bus", "secondary bus"},
    {"OverlappingRegisterWindows",
     R"({"pci": [{"bus": 1, "device": 0, "vendor": 1, "deviceId": 2, "bar": "0xC0000000"},
                 {"bus": 1, "device": 1, "vendor": 1, "deviceId": 2, "bar": "0xC0100000"}]})",
     "$.pci[1].bar", "overlaps the one of $.pci[0]"},
    {"UnalignedBar", R"({"pci": [{"bus": 1, "device": 0, "vendor": 1, "deviceId": 2, "bar": "0xC0000004"}]})",
     "$.pci[0].bar", "16-byte aligned"},
    {"BadMac", R"({"pci": [{"bus": 1, "device": 0, "vendor": 1, "deviceId": 2, "mac": "00-11-22"}]})", "$.pci[0].mac",
     "six address bytes"},
    {"ConfigBlockTooSmall", R"({"configBlock": {"size": 16}})", "$.configBlock.size", "out of range"},
    {"ConfigByteOutsideBlock", R"({"configBlock": {"bytes": {"0x1300": 1}}})", "$.configBlock.bytes.0x1300",
     "out of range"},
    {"DuplicateSmbiosHandle", R"({"smbios": [{"type": 9, "handle": 1}, {"type": 9, "handle": 1}]})",
     "$.smbios[1].handle", "not used by another structure"},
    {"Type40WithoutReference", R"({"smbios": [{"type": 40, "handle": 1}]})", "$.smbios[0].refersTo", "missing"},
    {"BootsOutOfRange", R"({"boots": 0})", "$.boots", "out of range: expected 1..64"},
    {"ArrayInsteadOfObject", R"({"bmc": [1]})", "$.bmc", "expected an object, got an array"},
    {"NumberBeyond64Bits", R"({"tokens": {"117": 18446744073709551616}})", "$.tokens.117",
     "got a number too large for 64 bits"},
    {"SameFunctionTwice",
     R"({"pci": [{"bus": 1, "device": 2, "vendor": 1, "deviceId": 2}, {"bus": 1, "device": 2, "vendor": 3, "deviceId": 4}]})",
     "$.pci[1]", "01:02.0 is also $.pci[0]"},
    {"FunctionOfTheChipset", R"({"pci": [{"bus": 0, "device": 31, "function": 1, "vendor": 1, "deviceId": 2}]})", "$.pci[0]",
     "00:1F.1 is also the chipset's sideband bridge"},
    {"SameFunctionTwiceBehindABridge",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2}, {"device": 0, "vendor": 1, "deviceId": 2}]}]})",
     "$.pci[0].behind[1]", "05:00.0 is also $.pci[0].behind[0]"},
    // The firmware sees one configuration space per bus/device/function,
    // whether the file puts it behind a bridge or on a root bus.
    {"SameFunctionBehindABridgeAndOnARootBus",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2}]},
                 {"bus": 5, "device": 0, "vendor": 3, "deviceId": 4}]})",
     "$.pci[0].behind[0]", "expected each bus, device and function once; 05:00.0 is also $.pci[1]"},
    {"RootBusThatABridgeForwardsTo",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2}]},
                 {"bus": 5, "device": 1, "vendor": 3, "deviceId": 4}]})",
     "$.pci[1].bus", "expected a root bus no bridge forwards to; 0x05 is behind $.pci[0] (0x05..0x05)"},
    {"SameFunctionBehindTwoBridgesOfOneBus",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2}]},
                 {"bus": 0, "device": 4, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2}]}]})",
     "$.pci[1].secondary", "expected bus numbers apart from those of $.pci[0] (0x05..0x05), got 0x05..0x05"},
    // Sibling bridges with overlapping ranges are refused, not merely
    // warned about: which devices the firmware finds would be undefined.
    {"SiblingBridgesOverlap",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5, "subordinate": 8},
                 {"bus": 0, "device": 4, "vendor": 1, "deviceId": 2, "secondary": 7, "subordinate": 9}]})",
     "$.pci[1].secondary", "expected bus numbers apart from those of $.pci[0] (0x05..0x08), got 0x07..0x09"},
    {"SiblingBridgesBehindABridgeOverlap",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5, "subordinate": 9,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2, "secondary": 6, "subordinate": 7},
                             {"device": 1, "vendor": 1, "deviceId": 2, "secondary": 7}]}]})",
     "$.pci[0].behind[1].secondary", "apart from those of $.pci[0].behind[0] (0x06..0x07), got 0x07..0x07"},
    {"SecondaryBusIsItsOwnBus", R"({"pci": [{"bus": 4, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 4}]})",
     "$.pci[0].secondary", "above the bridge's own bus 0x04"},
    {"BridgeBehindLoopsBack",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5, "subordinate": 6,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2, "secondary": 2}]}]})",
     "$.pci[0].behind[0].secondary", "above the bridge's own bus 0x05"},
    {"BridgeBehindOutsideTheRangeInFront",
     R"({"pci": [{"bus": 0, "device": 3, "vendor": 1, "deviceId": 2, "secondary": 5,
                  "behind": [{"device": 0, "vendor": 1, "deviceId": 2, "secondary": 7}]}]})",
     "$.pci[0].behind[0].subordinate", "the bridge in front forwards, 0x05..0x05, got 0x07"},
    {"RegisterWindowPast64Bits",
     R"({"pci": [{"bus": 1, "device": 0, "vendor": 1, "deviceId": 2, "bar64": true, "bar": "0xFFFFFFFFFFF00000"}]})",
     "$.pci[0].bar", "ends below 2^64"},
    // Found by fuzzing: the pre-memory module read past a segment table whose
    // length field promised more than the block held.
    {"SegmentTableLengthPastTheBlock", R"({"tokens": {"90": {"block": "4D 43 46 47 00 01 00 00"}}})",
     "$.tokens.90.block", "8 bytes: expected none, or a 16-byte segment table header"},
    {"SegmentTableLengthFieldTooLarge",
     R"({"tokens": {"90": {"block": "4D 43 46 47 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 00 00 00 00 00 00 00 00 00 00 00 00"}}})",
     "$.tokens.90.block", "length field 48 (bytes 4-7): expected 0 or at most the block's 32 bytes"},
    {"SegmentTableAsANumber", R"({"tokens": {"90": "0xFFFFFFFF00000000"}})", "$.tokens.90",
     "expected the PCI segment table as {\"block\""},
    {"RegisterWindowPast4GiBOnA32BitBar", R"({"pci": [{"bus": 1, "device": 0, "vendor": 1, "deviceId": 2, "bar": "0xFFF00000"}]})",
     "$.pci[0].bar", "ends below 4 GiB"},
};

class BoardFileError : public ::testing::TestWithParam<BadBoard> {};

// Every bad board must throw InputError. The error must carry the file name given to ParseBoard
// and the exact JSON path, and its message must start with "file: path: " and contain the expected
// fragment.
TEST_P(BoardFileError, NamesFilePathAndExpectation) {
  const BadBoard &C = GetParam();
  try {
    ParseBoard(C.Json, "boards/bad.json");
    // Reached only if ParseBoard returned, that is, if the board was accepted.
    FAIL() << "accepted: " << C.Json;
  } catch (const InputError &E) {
    std::string What = E.what();
    EXPECT_EQ(E.File, "boards/bad.json");
    EXPECT_EQ(E.Path, C.Path) << What;
    // A reverse search anchored at position 0 is a starts-with test, so the prefix must open the
    // message.
    EXPECT_EQ(What.rfind("boards/bad.json: " + std::string(C.Path) + ": ", 0), 0u) << What;
    EXPECT_NE(What.find(C.Expected), std::string::npos) << What;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardFileError, ::testing::ValuesIn(BadBoards),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(BoardFile, SyntaxErrorNamesTheFileLineAndColumn) {
  struct Case {
    const char *Text, *Where;
  } Cases[] = {{"{\"straps\": {", "at line 1, column 13: "},
               {"{\n  \"straps\": {\n    \"revision\": 3,,\n  }\n}\n", "at line 3, column 19: "},
               {"", "at line 1, column 1: "}};
  for (const Case &C : Cases) {
    try {
      ParseBoard(C.Text, "x.json");
      ADD_FAILURE() << "accepted: " << C.Text;
    } catch (const InputError &E) {
      // The syntax error comes before any field path, so the message starts "x.json: not valid
      // JSON at line N, column M: ".
      EXPECT_EQ(std::string(E.what()).rfind(std::string("x.json: not valid JSON ") + C.Where, 0), 0u) << E.what();
    }
  }
}

// Found by fuzzing: the parser's overflow of a number beyond a double ended
// korvane-sim through an exception nothing caught.
TEST(BoardFile, NumberBeyondTheRangeOfADoubleIsRefused) {
  // 1e400 lies beyond the largest double, so parsing overflows. The overflow must arrive as an
  // InputError with this exact message, not as a different exception.
  try {
    ParseBoard(R"({"boots": 1e400})", "boards/big.json");
    FAIL() << "accepted";
  } catch (const InputError &E) {
    EXPECT_EQ(std::string(E.what()),
              "boards/big.json: not valid JSON: number overflow parsing '1e400': expected numbers within the range of a double");
  }
}

TEST(BoardFile, MissingFileNamesIt) {
  // Only the type of the exception is checked, not its message.
  EXPECT_THROW(korvane::LoadBoardFile("/nonexistent/board.json"), InputError);
}

// An empty object parses to a board with every default in place and a config block of the default
// size.
TEST(BoardFile, EmptyObjectTakesTheDocumentedDefaults) {
  Board B = ParseBoard("{}", "empty.json");
  EXPECT_EQ(B.Revision, 0);
  EXPECT_EQ(B.Chipset.LpcDeviceId, 0xA1C6);
  EXPECT_TRUE(B.Smbus.Present);
  EXPECT_TRUE(B.Bmc.Present);
  EXPECT_EQ(B.Boots, 1u);
  ASSERT_EQ(B.ConfigBlock.size(), korvane::CONFIG_BLOCK_DEFAULT_SIZE);
  // Every port group code unset, everything else zero.
  for (size_t I = 0; I < B.ConfigBlock.size(); I++) {
    // Bytes 0x4A4 to 0x4B7, twenty in all, are the port group codes and default to 0xFF. Every
    // other byte defaults to 0.
    bool GroupCode = I >= 0x4A4 && I < 0x4B8;
    EXPECT_EQ(B.ConfigBlock[I], GroupCode ? 0xFF : 0x00) << "offset " << I;
  }
}

// Row 0 of portGroupCodes lands at 0x4A4 and row 2 at 0x4AC, so rows are 4 bytes apart. The empty
// row 1 and the unlisted entries keep 0xFF rather than the fill value. A raw "bytes" string of two
// hex bytes fills two consecutive offsets. The fill value 0x11 shows at 0x12CD, which no other
// field sets.
TEST(BoardFile, NamedAndRawConfigBlockBytesLandAtTheirOffsets) {
  Board B = ParseBoard(R"({"configBlock": {"fill": "0x11", "portGroupCodes": [[1, 2], [], [3]],
                           "portKindSelect": {"3": 5, "29": 7}, "bytes": {"0x826": "0x09", "0x100": "AA BB"}}})",
                       "b.json");
  EXPECT_EQ(B.ConfigBlock[0x4A4], 1);
  EXPECT_EQ(B.ConfigBlock[0x4A5], 2);
  EXPECT_EQ(B.ConfigBlock[0x4A6], 0xFF);
  EXPECT_EQ(B.ConfigBlock[0x4AC], 3);
  EXPECT_EQ(B.ConfigBlock[0x11FD], 5);
  EXPECT_EQ(B.ConfigBlock[0x120E], 7);
  EXPECT_EQ(B.ConfigBlock[0x826], 9);
  EXPECT_EQ(B.ConfigBlock[0x100], 0xAA);
  EXPECT_EQ(B.ConfigBlock[0x101], 0xBB);
  EXPECT_EQ(B.ConfigBlock[0x12CD], 0x11);
}

TEST(BoardFile, NumbersAsIntegersOrHexAreTheSame) {
  // Token keys may be decimal or hex ("0x79" is 121), and values may be JSON integers or hex
  // strings; both give the same 64-bit value.
  Board A = ParseBoard(R"({"tokens": {"117": 2147483648, "0x79": "0x16001600"}})", "a.json");
  EXPECT_EQ(A.Tokens.at(117), 0x80000000ull);
  EXPECT_EQ(A.Tokens.at(121), 0x16001600ull);
}

}  // namespace
