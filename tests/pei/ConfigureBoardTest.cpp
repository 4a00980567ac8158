// The board configuration hook end to end: revision defaults and tokens,
// strap overrides, onboard and card ports, the card branches, the BMC traffic
// and the port-kind report.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Board/DeviceLocation.h"
#include "PeiBoardFixture.h"

using namespace KorvanePei;
using namespace PlatformConfigBlock;
using namespace sim;

namespace {

using Write = TokenDatabase::Write;
using Words = std::vector<std::string>;

// The four fixed leading bytes that every report request's data must start with. SentReport checks
// them and takes the fifth byte as the report.
constexpr uint8_t REPORT_REQUEST_BYTES[4] = {0x0D, 0x66, 0x00, 0x08};

// The ten group codes the hook handles: groups 0..4, sockets 0 and 1.
std::vector<uint8_t> GroupCodes(const ConfigBlockBuffer &Block) {
  // Codes are laid out group-major with two sockets each, so index = Group * 2 + Socket. For
  // example, index 6 is group 3, socket 0, which is the entry
  // SecondCallRepeatsTrafficAndTokensButNotDefaults edits.
  std::vector<uint8_t> Out;
  for (size_t Group = 0; Group < 5; Group++) {
    for (size_t Socket = 0; Socket < 2; Socket++) Out.push_back(Block.Get8(PortGroupCode(Group, Socket)));
  }
  return Out;
}

// The tokens each part of the hook owns. A row about one part checks the
// writes of that part's tokens only, so a write added elsewhere breaks the
// rows about that place and TrafficInOrder, not every row that happens to
// write a token.
const std::set<UINTN> REVISION_TOKENS = {TOKEN_DEVICE_LOC_104, TOKEN_DEVICE_LOC_29, TOKEN_DEVICE_LOC_101,
                                         TOKEN_LAN_LAYOUT, TOKEN_DEVICE_LOC_141};
// Written only by the card branches. In BranchCases, branch A writes just the last two, and branch
// B writes all seven.
const std::set<UINTN> CARD_TOKENS = {TOKEN_CARD_SETTING,  TOKEN_DEVICE_LOC_51, TOKEN_DEVICE_LOC_115,
                                     TOKEN_DEVICE_LOC_45, TOKEN_DEVICE_LOC_96, TOKEN_DEVICE_LOC_114,
                                     TOKEN_DEVICE_LOC_77};

// The writes of the given tokens, in order.
std::vector<Write> WritesOf(const Machine &M, const std::set<UINTN> &Tokens) {
  // Filtering keeps order and duplicates. Revision 10 therefore yields TOKEN_DEVICE_LOC_101 twice,
  // with two different values.
  std::vector<Write> Out;
  for (const Write &W : M.Tokens.Writes) {
    if (Tokens.count(W.Token)) Out.push_back(W);
  }
  return Out;
}

// The report byte of the last report request sent.
int SentReport(const BmcModel &Bmc) {
  // Returns -1 when no report was sent, a value no uint8_t report can equal. D.at(4) throws rather
  // than reading past a short payload, after the size check has already recorded the failure.
  std::vector<BmcModel::Request> Reports = Bmc.RequestsOf(BmcModel::DeviceWrite);
  if (Reports.empty()) return -1;
  const std::vector<uint8_t> &D = Reports.back().Data;
  EXPECT_EQ(D.size(), 5u);
  EXPECT_TRUE(std::equal(REPORT_REQUEST_BYTES, REPORT_REQUEST_BYTES + 4, D.begin()));
  return D.at(4);
}

// ---- Group codes -------------------------------------------------------------

enum class Card { None, A, B, D };

// One row fixes the strap inputs (revision, P, Q), the fitted card and the preset of the ten
// codes, then lists the codes expected after Configure.
struct GroupCase {
  const char *What;
  uint8_t Revision, P, Q;
  Card Fitted;
  uint8_t Preset;  // what the platform left in the ten group codes
  //                g0s0 g0s1 g1s0 g1s1 g2s0 g2s1 g3s0 g3s1 g4s0 g4s1
  std::vector<uint8_t> Codes;
};

void PrintTo(const GroupCase &C, std::ostream *Os) { *Os << C.What; }

class ConfigureGroupCodes : public PeiBoardTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ConfigureGroupCodes, ResultingTable) {
  const GroupCase &C = GetParam();
  SetRevision(C.Revision);
  SetStrapP(C.P);
  SetStrapQ(C.Q);
  // Cards A and B share one text EEPROM name. Only the card register byte tells them apart: 0x3B
  // gives A and 0x00 gives B. D uses a FRU EEPROM with its own name.
  if (C.Fitted == Card::A || C.Fitted == Card::B) FitTextCard("VUN-TRD6-8P6Q");
  if (C.Fitted == Card::D) FitFruCard("VUN-TRD6-4K4");
  Bmc.Registers[BmcModel::CARD_REGISTER] = C.Fitted == Card::A ? 0x3B : 0x00;
  // Presetting every handled code lets a row show two things. UNSET lets the defaults land. SET
  // (7) exposes only the values the straps or a card force over a platform value.
  for (size_t Group = 0; Group < 5; Group++) {
    for (size_t Socket = 0; Socket < 2; Socket++) Block.Set8(PortGroupCode(Group, Socket), C.Preset);
  }

  EXPECT_EQ(Configure(), EFI_SUCCESS);
  // Tracing the rows: revisions 6, 7, 9, 10 and 12 default g2s0 to 3 instead of 4, and P = 1 moves
  // g0s0 to 3. Q = 2 gives g0s1 = 1 and g1s0 = 2. A fitted A, B or D card sets g0s0 to 0 even
  // after P = 1. Q values 1 and 3 and P values 2 and 3 change nothing in these rows.
  EXPECT_EQ(GroupCodes(Block), C.Codes);
  // Sockets 2 and 3 are never touched.
  for (size_t Group = 0; Group < 5; Group++) {
    EXPECT_EQ(Block.Get8(PortGroupCode(Group, 2)), UNSET);
    EXPECT_EQ(Block.Get8(PortGroupCode(Group, 3)), UNSET);
  }
}

// The test above reads this value only through the instantiation below, so it is declared here,
// before its first use in a row.
constexpr uint8_t SET = 7;  // a platform value the defaults must keep

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureGroupCodes,
    ::testing::Values(
        GroupCase{"Revision0Defaults", 0, 0, 0, Card::None, UNSET, {4, 3, 3, 0, 4, 4, 4, 4, 4, 4}},
        GroupCase{"Revision6AndP1", 6, 1, 0, Card::None, UNSET, {3, 3, 3, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"Revision7", 7, 0, 0, Card::None, UNSET, {4, 3, 3, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"Revision9AndQ1", 9, 0, 1, Card::None, UNSET, {4, 3, 3, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"Revision10AndQ2", 10, 0, 2, Card::None, UNSET, {4, 1, 2, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"Revision12AndQ3", 12, 3, 3, Card::None, UNSET, {4, 3, 3, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"Revision5AndP2", 5, 2, 0, Card::None, UNSET, {4, 3, 3, 0, 4, 4, 4, 4, 4, 4}},
        GroupCase{"Revision11", 11, 0, 0, Card::None, UNSET, {4, 3, 3, 0, 4, 4, 4, 4, 4, 4}},
        GroupCase{"P1ThenCardA", 1, 1, 0, Card::A, UNSET, {0, 3, 3, 0, 4, 4, 4, 4, 4, 4}},
        GroupCase{"P1ThenCardB", 12, 1, 2, Card::B, UNSET, {0, 1, 2, 0, 3, 4, 4, 4, 4, 4}},
        GroupCase{"CardD", 15, 0, 0, Card::D, UNSET, {0, 3, 3, 0, 4, 4, 4, 4, 4, 4}},
        GroupCase{"PlatformValuesKept", 10, 0, 1, Card::None, SET, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        GroupCase{"PlatformValueForcedByP1", 6, 1, 3, Card::None, SET, {3, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        GroupCase{"PlatformValuesForcedByQ2", 0, 2, 2, Card::None, SET, {7, 1, 2, 7, 7, 7, 7, 7, 7, 7}},
        GroupCase{"PlatformValueForcedByCard", 0, 1, 0, Card::D, SET, {0, 7, 7, 7, 7, 7, 7, 7, 7, 7}}),
    [](const auto &Info) { return std::string(Info.param.What); });

// ---- Revisions: tokens, revision-one flag, board pads --------------------------

struct RevisionCase {
  // Writes are the expected writes of REVISION_TOKENS, in order. RevisionOneFlag is the byte
  // expected at REVISION_ONE_FLAG afterwards.
  uint8_t Revision;
  std::vector<Write> Writes;
  uint8_t RevisionOneFlag;
  bool PadsProgrammed;
};

void PrintTo(const RevisionCase &C, std::ostream *Os) { *Os << "revision " << int(C.Revision); }

class ConfigureRevisions : public PeiBoardTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(ConfigureRevisions, TokensInOrderAndWidthFlagAndPads) {
  const RevisionCase &C = GetParam();
  SetRevision(C.Revision);
  // The platform's own value of the flag is overwritten either way.
  Block.Set8(REVISION_ONE_FLAG, 0x5A);

  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_EQ(WritesOf(M, REVISION_TOKENS), C.Writes);
  EXPECT_EQ(Block.Get8(REVISION_ONE_FLAG), C.RevisionOneFlag);

  // The board pads are written in ascending order or not at all; the
  // revision straps are read as they are, never programmed here.
  std::vector<uint32_t> PadsWritten;
  // For each MMIO write, the loop records which of the ten board pads it hits. A DW0 write
  // followed by a DW1 write to the same pad adds that pad once. If the pads were written out of
  // order, the list would differ from the ascending AllPads.
  for (const Access &A : M.HardwareAccesses()) {
    if (A.Kind != Op::MmioWrite) continue;
    for (uint32_t Pad = 0x010A0000; Pad <= 0x010A0009; Pad++) {
      if ((A.Address == Chipset::Dw0Address(Pad) || A.Address == Chipset::Dw1Address(Pad)) &&
          (PadsWritten.empty() || PadsWritten.back() != Pad)) {
        PadsWritten.push_back(Pad);
      }
    }
    // The revision straps occupy pads 0x01060000..0x0106000C. A write to either dword of any of
    // them fails the row.
    for (uint32_t Strap = 0x01060000; Strap <= 0x0106000C; Strap++) {
      EXPECT_NE(A.Address, Chipset::Dw0Address(Strap)) << "strap pad programmed";
      EXPECT_NE(A.Address, Chipset::Dw1Address(Strap)) << "strap pad programmed";
    }
  }
  std::vector<uint32_t> AllPads;
  for (uint32_t Pad = 0x010A0000; Pad <= 0x010A0009; Pad++) AllPads.push_back(Pad);
  // Revision 1 leaves all ten board pads alone. Every other listed revision programs all ten.
  EXPECT_EQ(PadsWritten, C.PadsProgrammed ? AllPads : std::vector<uint32_t>{});
}

// In these rows, revision 1 is the only one that sets the flag to 1. Revisions 10 and 12 write
// TOKEN_DEVICE_LOC_101 twice, first 0x130010 and then 0x130000. Revisions 0, 8 and 15 write no
// revision token.
INSTANTIATE_TEST_SUITE_P(
    Revisions, ConfigureRevisions,
    ::testing::Values(
        RevisionCase{1, {TokenWrite(TOKEN_DEVICE_LOC_104, 0x120010), TokenWrite(TOKEN_DEVICE_LOC_29, 0x120010)}, 1,
                     false},
        RevisionCase{5, {TokenWrite(TOKEN_DEVICE_LOC_104, 0xE4)}, 0, true},
        RevisionCase{6, {TokenWrite(TOKEN_DEVICE_LOC_101, 0x130010), TokenWrite(TOKEN_LAN_LAYOUT, 2)}, 0, true},
        RevisionCase{10,
                     {TokenWrite(TOKEN_DEVICE_LOC_101, 0x130010), TokenWrite(TOKEN_LAN_LAYOUT, 2),
                      TokenWrite(TOKEN_DEVICE_LOC_29, 0x130010), TokenWrite(TOKEN_DEVICE_LOC_101, 0x130000),
                      TokenWrite(TOKEN_DEVICE_LOC_141, 0x130010)},
                     0,
                     true},
        RevisionCase{12,
                     {TokenWrite(TOKEN_DEVICE_LOC_101, 0x130010), TokenWrite(TOKEN_LAN_LAYOUT, 2),
                      TokenWrite(TOKEN_DEVICE_LOC_29, 0x130010), TokenWrite(TOKEN_DEVICE_LOC_101, 0x130000),
                      TokenWrite(TOKEN_DEVICE_LOC_141, 0x130010)},
                     0,
                     true},
        RevisionCase{8, {}, 0, true}, RevisionCase{0, {}, 0, true}, RevisionCase{15, {}, 0, true}),
    [](const auto &Info) { return "Revision" + std::to_string(Info.param.Revision); });

TEST_F(PeiBoardTest, UnreadableStrapsCountAsLow) {
  // A chipset without the GPIO group table: every strap reads as 0, so the
  // board is revision 0 with P = Q = 0 whatever the pads hold.
  Chip.SetLpcDeviceId(0x9D44);
  SetRevision(1);
  SetStrapP(1);
  SetStrapQ(2);
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_TRUE(WritesOf(M, REVISION_TOKENS).empty());
  EXPECT_EQ(Block.Get8(REVISION_ONE_FLAG), 0);
  // These are exactly the Revision0Defaults codes, so the P and Q forcing seen elsewhere did not
  // happen.
  EXPECT_EQ(GroupCodes(Block), (std::vector<uint8_t>{4, 3, 3, 0, 4, 4, 4, 4, 4, 4}));
}

// ---- Onboard ports and the report ------------------------------------------------

struct OnboardCase {
  const char *What;
  uint8_t Select[4];  // PortKindSelect of ports 26..29
  uint8_t Report;
};

void PrintTo(const OnboardCase &C, std::ostream *Os) { *Os << C.What; }

class ConfigureOnboardPorts : public PeiBoardTest, public ::testing::WithParamInterface<OnboardCase> {};

TEST_P(ConfigureOnboardPorts, MapEntriesKindsAndReport) {
  const OnboardCase &C = GetParam();
  // Any non-zero select picks kind 3 and zero picks kind 4. In AllKind3, the values 1, 0x80, 0xFF
  // and 2 all count as kind 3.
  const size_t Select[4] = {PORT_KIND_SELECT_26, PORT_KIND_SELECT_27, PORT_KIND_SELECT_28, PORT_KIND_SELECT_29};
  for (int I = 0; I < 4; I++) Block.Set8(Select[I], C.Select[I]);

  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_EQ(SentReport(Bmc), C.Report);
  EXPECT_EQ(Block.Get8(FIXED_ENABLE_FLAG), 1);
  const uint8_t PortSettingH[4] = {0, 1, 0, 1}, PortSettingI[4] = {0, 0, 2, 2};
  for (int I = 0; I < 4; I++) {
    size_t Port = 26 + I, Entry = 38 + I;
    SCOPED_TRACE("port " + std::to_string(Port));
    EXPECT_EQ(Block.Get16(PortMapPort(Entry)), Port);
    EXPECT_EQ(Block.Get8(PortMapEnable(Entry)), 1);
    EXPECT_EQ(Block.Get8(PORT_SETTING_B + Port), C.Select[I] != 0 ? 1 : 0);  // kind 3 : kind 4
    EXPECT_EQ(Block.Get8(PORT_SETTING_F + Port), C.Select[I] != 0 ? 0 : 1);
    EXPECT_EQ(Block.Get8(PORT_SETTING_E + Port), C.Select[I] != 0 ? UNSET : 1);
    EXPECT_EQ(Block.Get8(PORT_SETTING_H + Port), PortSettingH[I]);
    EXPECT_EQ(Block.Get8(PORT_SETTING_I + Port), PortSettingI[I]);
  }
}

INSTANTIATE_TEST_SUITE_P(Selects, ConfigureOnboardPorts,
                         ::testing::Values(OnboardCase{"AllKind4", {0, 0, 0, 0}, 0x00},
                                           OnboardCase{"AllKind3", {1, 0x80, 0xFF, 2}, 0x0F},
                                           OnboardCase{"Mixed", {0, 1, 0, 1}, 0x0A}),
                         [](const auto &Info) { return std::string(Info.param.What); });

// ---- Card branches ---------------------------------------------------------------

struct BranchCase {
  const char *What;
  std::string Name;  // "" : no card EEPROM
  bool Fru;
  uint8_t CardByte;
  std::vector<Write> Writes;
  // The report is an int so it can be compared with SentReport's -1, though every row here expects
  // a report byte.
  int Report;
  // Map entries 15, 16, 19, 20 afterwards: port (0xFFFF: untouched) and enable.
  uint16_t MapPort[4];
  uint8_t MapEnable[4];
  // Ports 4 and 3 configured: value H, or -1 when not configured.
  int H4, H3;
  uint8_t GroupCode00;
};

void PrintTo(const BranchCase &C, std::ostream *Os) { *Os << C.What; }

// The readings expected from a map entry the branch leaves alone.
constexpr uint16_t NOPORT = 0xFFFF;
constexpr uint8_t NOEN = UNSET;
// Ports 26..29 select kinds 4, 3, 3, 4: report 0x06 before the card branch.
// Port 4 selects kind 3, port 3 kind 4.
const BranchCase BranchCases[] = {
    {"A", "VUN-TRD6-8P6Q", false, 0x3B,
     {TokenWrite(TOKEN_DEVICE_LOC_114, 0x110018), TokenWrite(TOKEN_DEVICE_LOC_77, 0x110010)}, 0x16,
     {3, 4, NOPORT, NOPORT}, {1, 1, NOEN, NOEN}, 1, 0, 0},
    {"AFromFru", "VUN-TRD6-8P6Q", true, 0x3B,
     {TokenWrite(TOKEN_DEVICE_LOC_114, 0x110018), TokenWrite(TOKEN_DEVICE_LOC_77, 0x110010)}, 0x16,
     {3, 4, NOPORT, NOPORT}, {1, 1, NOEN, NOEN}, 1, 0, 0},
    {"B", "VUN-TRD6-8P6Q", false, 0x3A,
     {TokenWrite(TOKEN_CARD_SETTING, 0x55), TokenWrite(TOKEN_DEVICE_LOC_51, 0x110018),
      TokenWrite(TOKEN_DEVICE_LOC_115, 0x110010), TokenWrite(TOKEN_DEVICE_LOC_45, DEVICE_LOC_ABSENT),
      TokenWrite(TOKEN_DEVICE_LOC_96, DEVICE_LOC_ABSENT), TokenWrite(TOKEN_DEVICE_LOC_114, DEVICE_LOC_ABSENT),
      TokenWrite(TOKEN_DEVICE_LOC_77, DEVICE_LOC_ABSENT)},
     0x05, {3, 4, NOPORT, NOPORT}, {1, 1, NOEN, NOEN}, 0, 1, 0},
    {"DWithRevisionSuffix", "VUN-TRD6-4K4 R1.00", true, 0x3B, {}, 0x06, {NOPORT, NOPORT, 3, 4},
     {NOEN, NOEN, 1, 1}, -1, -1, 0},
    {"D", "VUN-TRD6-4K4", false, 0x00, {}, 0x06, {NOPORT, NOPORT, 3, 4}, {NOEN, NOEN, 1, 1}, -1, -1, 0},
    {"NoneForSuffixedName", "VUN-TRD6-8P6Q1", false, 0x3B, {}, 0x06, {NOPORT, NOPORT, NOPORT, NOPORT},
     {NOEN, NOEN, NOEN, NOEN}, -1, -1, 4},
    {"NoneForEmptyName", "", false, 0x3B, {}, 0x06, {NOPORT, NOPORT, NOPORT, NOPORT},
     {NOEN, NOEN, NOEN, NOEN}, -1, -1, 4},
    {"NoneForOtherName", "VUN-TRD6-4K", false, 0x3B, {}, 0x06, {NOPORT, NOPORT, NOPORT, NOPORT},
     {NOEN, NOEN, NOEN, NOEN}, -1, -1, 4},
};

class ConfigureCardBranches : public PeiBoardTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(ConfigureCardBranches, MapEntriesPortsTokensAndReport) {
  const BranchCase &C = GetParam();
  if (!C.Name.empty()) {
    if (C.Fru) FitFruCard(C.Name); else FitTextCard(C.Name);
  }
  Bmc.Registers[BmcModel::CARD_REGISTER] = C.CardByte;
  Block.Set8(PORT_KIND_SELECT_26, 0);
  Block.Set8(PORT_KIND_SELECT_27, 1);
  Block.Set8(PORT_KIND_SELECT_28, 1);
  Block.Set8(PORT_KIND_SELECT_29, 0);
  Block.Set8(PORT_KIND_SELECT_4, 1);
  Block.Set8(PORT_KIND_SELECT_3, 0);

  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_EQ(WritesOf(M, CARD_TOKENS), C.Writes);
  EXPECT_EQ(SentReport(Bmc), C.Report);
  const size_t Entries[4] = {15, 16, 19, 20};
  for (int I = 0; I < 4; I++) {
    EXPECT_EQ(Block.Get16(PortMapPort(Entries[I])), C.MapPort[I]) << "entry " << Entries[I];
    EXPECT_EQ(Block.Get8(PortMapEnable(Entries[I])), C.MapEnable[I]) << "entry " << Entries[I];
  }
  EXPECT_EQ(Block.Get8(PortGroupCode(0, 0)), C.GroupCode00);
  // Port 4 selects kind 3, port 3 kind 4: setting B tells the kind.
  EXPECT_EQ(Block.Get8(PORT_SETTING_H + 4), C.H4 < 0 ? UNSET : C.H4);
  EXPECT_EQ(Block.Get8(PORT_SETTING_B + 4), C.H4 < 0 ? UNSET : 1);
  EXPECT_EQ(Block.Get8(PORT_SETTING_H + 3), C.H3 < 0 ? UNSET : C.H3);
  EXPECT_EQ(Block.Get8(PORT_SETTING_B + 3), C.H3 < 0 ? UNSET : 0);
  EXPECT_EQ(Block.Get8(PORT_SETTING_I + 4), C.H4 < 0 ? UNSET : 0);
}

INSTANTIATE_TEST_SUITE_P(Branches, ConfigureCardBranches, ::testing::ValuesIn(BranchCases),
                         [](const auto &Info) { return std::string(Info.param.What); });

TEST_F(PeiBoardTest, HookTouchesOnlyItsFields) {
  FitTextCard("VUN-TRD6-8P6Q");
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  SetRevision(10);
  SetStrapP(1);
  SetStrapQ(2);
  // Card A with revision 10 and P = 1, Q = 2 exercises the revision tokens, the strap forcing and
  // map entries 15 and 16 together.
  Block.Fill(0xC3);  // every field "set", so defaults leave them and writes show
  for (size_t Offset : {PORT_KIND_SELECT_3, PORT_KIND_SELECT_4, PORT_KIND_SELECT_26, PORT_KIND_SELECT_27,
                        PORT_KIND_SELECT_28, PORT_KIND_SELECT_29}) {
    // The six kind selects are cleared after the fill, so every handled port takes kind 4 rather
    // than reading 0xC3 as kind 3.
    Block.Set8(Offset, 0);
  }
  Block.Snapshot();
  EXPECT_EQ(Configure(), EFI_SUCCESS);

  std::set<size_t> Allowed{REVISION_ONE_FLAG, FIXED_ENABLE_FLAG};
  for (size_t Group = 0; Group < 5; Group++) {
    Allowed.insert(PortGroupCode(Group, 0));
    Allowed.insert(PortGroupCode(Group, 1));
  }
  for (size_t Entry : {15, 16, 19, 20, 38, 39, 40, 41}) {
    Allowed.insert(PortMapEnable(Entry));
    Allowed.insert(PortMapPort(Entry));
    // A map port is 16 bits wide, so both of its bytes may change.
    Allowed.insert(PortMapPort(Entry) + 1);
  }
  for (size_t Port : {3, 4, 26, 27, 28, 29}) {
    for (size_t Base : {PORT_SETTING_A, PORT_SETTING_B, PORT_SETTING_C, PORT_SETTING_D, PORT_SETTING_E,
                        PORT_SETTING_F, PORT_SETTING_G, PORT_SETTING_H, PORT_SETTING_I}) {
      Allowed.insert(Base + Port);
    }
  }
  // ChangedOffsets is taken against the Snapshot made just before Configure. The fixture's own
  // setup writes are therefore never counted.
  for (size_t Offset : Block.ChangedOffsets()) {
    EXPECT_TRUE(Allowed.count(Offset)) << "stray write at 0x" << std::hex << Offset;
  }
}

// ---- Bus traffic -----------------------------------------------------------------

TEST_F(PeiBoardTest, TrafficInOrder) {
  FitTextCard("VUN-TRD6-8P6Q");
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  SetRevision(6);

  EXPECT_EQ(Configure(), EFI_SUCCESS);
  // The trace for revision 6 with card A is as follows. The multiplexer is set to 0 and then 4,
  // each followed by a delay, and the EEPROM is read. The two revision-6 tokens are written. An
  // OEM request, the card byte read and a second OEM request follow. Branch A writes its two
  // tokens, and the report closes the sequence with a 250 delay.
  EXPECT_EQ(Events(), (Words{"mux=0", "delay=25", "mux=4", "delay=250", "eeprom", "token", "token", "oem", "read",
                             "oem", "token", "token", "report", "delay=250"}));
  for (const SmbusModel::Transfer &T : Smbus.Transfers) {
    // Every multiplexer transfer is a single-byte write with command 0 and no PEC.
    if (T.Address != 0x71) continue;  // the board's multiplexer
    EXPECT_EQ(T.Operation, EfiSmbusWriteByte);
    EXPECT_EQ(T.Command, 0);
    EXPECT_FALSE(T.PecCheck);
    EXPECT_EQ(T.Length, 1u);
  }
  // The straps are read as they are: the revision (pads 0..3), then P and Q
  // (pads B, C, 8, 9).
  std::vector<uint32_t> StrapReads;
  for (const Access &A : M.HardwareAccesses()) {
    for (uint32_t Pad = 0x01060000; Pad <= 0x0106000C; Pad++) {
      // Only DW0 reads are counted. Pad & 0xF keeps the pad's index within the strap group, so the
      // expected list holds pad indices rather than addresses.
      if (A.Kind == Op::MmioRead && A.Address == Chipset::Dw0Address(Pad)) StrapReads.push_back(Pad & 0xF);
    }
  }
  EXPECT_EQ(StrapReads, (std::vector<uint32_t>{0, 1, 2, 3, 0xB, 0xC, 8, 9}));
  // The report goes to register 8 of the device that gave the card byte.
  std::vector<BmcModel::Request> Reports = Bmc.RequestsOf(BmcModel::DeviceWrite);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].NetFn, 0x06);
  EXPECT_EQ(Reports[0].Lun, 0);
  EXPECT_EQ(Reports[0].Command, 0x52);
  EXPECT_EQ(Reports[0].ResponseCapacity, 10);
  // DeviceWrites holds (register, value) pairs. There must be exactly one, writing the same byte
  // that the request payload carried to register 8.
  EXPECT_EQ(Bmc.DeviceWrites, (std::vector<std::pair<uint8_t, uint8_t>>{{0x08, uint8_t(SentReport(Bmc))}}));
}

struct RetryCase {
  const char *What;
  BmcModel::RequestKind Kind;
  // Statuses handed out in turn to successive requests of Kind. Requests beyond the script
  // succeed, as the empty script in ReportFirstAttempt shows.
  std::vector<EFI_STATUS> Script;
  Words Ipmi;  // the IPMI requests and delays from the first OEM request on
};

void PrintTo(const RetryCase &C, std::ostream *Os) { *Os << C.What; }

class ConfigureRetries : public PeiBoardTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ConfigureRetries, AttemptsAndDelays) {
  const RetryCase &C = GetParam();
  Bmc.Script(C.Kind, C.Script);
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  Words All = Events();
  // Every row starts at the first OEM request, so events before it, such as the multiplexer setup
  // and EEPROM read, are not compared.
  Words FromOem(std::find(All.begin(), All.end(), "oem"), All.end());
  EXPECT_EQ(FromOem, C.Ipmi);
}

const EFI_STATUS E = EFI_DEVICE_ERROR;
// A "!" marks a failed attempt. The report is tried at most three times with a 250 delay after
// each try, so the fourth scripted success is never reached. The card byte read is also tried
// three times, but with no delay between tries. In every case Configure still returns EFI_SUCCESS.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ConfigureRetries,
    ::testing::Values(
        RetryCase{"ReportFirstAttempt", BmcModel::DeviceWrite, {}, {"oem", "read", "oem", "report", "delay=250"}},
        RetryCase{"ReportThirdAttempt",
                  BmcModel::DeviceWrite,
                  {E, E},
                  {"oem", "read", "oem", "report!", "delay=250", "report!", "delay=250", "report", "delay=250"}},
        RetryCase{"ReportNeverAccepted",
                  BmcModel::DeviceWrite,
                  {E, E, E, EFI_SUCCESS},
                  {"oem", "read", "oem", "report!", "delay=250", "report!", "delay=250", "report!", "delay=250"}},
        RetryCase{"CardByteReadThreeTimes",
                  BmcModel::DeviceRead,
                  {E, E, E, EFI_SUCCESS},
                  {"oem", "read!", "read!", "read!", "oem", "report", "delay=250"}}),
    [](const auto &Info) { return std::string(Info.param.What); });

TEST_F(PeiBoardTest, FailedCardByteReadsLeadToBranchB) {
  // Three failed reads leave the card byte 0, not whatever the response
  // area held: the 8P6Q card takes branch B.
  FitTextCard("VUN-TRD6-8P6Q");
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  Bmc.Script(BmcModel::DeviceRead, {E, E, E});
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  std::vector<Write> Card = WritesOf(M, CARD_TOKENS);
  ASSERT_FALSE(Card.empty());
  // Branch B is recognised by its first card token, TOKEN_CARD_SETTING with 0x55.
  EXPECT_EQ(Card[0], TokenWrite(TOKEN_CARD_SETTING, 0x55));
}

TEST_F(PeiBoardTest, SecondCallRepeatsTrafficAndTokensButNotDefaults) {
  FitTextCard("VUN-TRD6-8P6Q");
  SetRevision(10);
  SetStrapP(1);
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  // Mark is the trace length after the first call. Events(Mark) therefore lists only the second
  // call's events.
  size_t Mark = M.Trace.size();
  std::vector<Write> First = M.Tokens.Writes;
  Words FirstEvents = Events();
  std::vector<uint8_t> FirstCodes = GroupCodes(Block);

  // The platform changes a defaulted entry between the calls.
  Block.Set8(PortGroupCode(3, 0), 9);
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_EQ(Events(Mark), FirstEvents);
  // The second call appends a copy of the first call's token writes, in the same order.
  EXPECT_EQ(std::vector<Write>(M.Tokens.Writes.begin() + First.size(), M.Tokens.Writes.end()), First);
  // Group 3 socket 0 is index 6. It keeps the platform's 9, so the second call applies no defaults
  // over values already set.
  FirstCodes[6] = 9;
  EXPECT_EQ(GroupCodes(Block), FirstCodes);
}

// ---- Missing platform services -------------------------------------------------------

class BoardWithoutSmbus : public PeiBoardTest {
 protected:
  // The first flag leaves out SMBus and the second keeps IPMI. BoardWithoutIpmi swaps them.
  BoardWithoutSmbus() : PeiBoardTest(BoardParts{false, true}) {}
};

TEST_F(BoardWithoutSmbus, DelaysStillSpentAndNoCardBranch) {
  FitTextCard("VUN-TRD6-8P6Q");  // there, but unreachable
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_TRUE(Smbus.Transfers.empty());
  // 275 is the 25 and 250 multiplexer delays spent as one wait. There are no multiplexer writes
  // and no EEPROM read, so no card branch runs. The OEM requests, card byte read and report still
  // happen.
  EXPECT_EQ(BusEvents(), (Words{"delay=275", "oem", "read", "oem", "report", "delay=250"}));
  EXPECT_TRUE(WritesOf(M, CARD_TOKENS).empty());
  EXPECT_EQ(Block.Get8(PortGroupCode(0, 0)), 4);
  EXPECT_EQ(Block.Get8(FIXED_ENABLE_FLAG), 1);
  EXPECT_EQ(SentReport(Bmc), 0x0F);  // unset kind selects count as non-zero
}

class BoardWithoutIpmi : public PeiBoardTest {
 protected:
  BoardWithoutIpmi() : PeiBoardTest(BoardParts{true, false}) {}
};

TEST_F(BoardWithoutIpmi, NoReportAndNoBranchA) {
  // Without the BMC's byte the card byte keeps the table index (1): branch B.
  FitTextCard("VUN-TRD6-8P6Q");
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  EXPECT_EQ(Configure(), EFI_SUCCESS);
  EXPECT_TRUE(Bmc.Requests.empty());
  std::vector<Write> Card = WritesOf(M, CARD_TOKENS);
  ASSERT_FALSE(Card.empty());
  EXPECT_EQ(Card[0], TokenWrite(TOKEN_CARD_SETTING, 0x55));
  // The bus traffic ends after the EEPROM read, with no OEM request, card byte read or report.
  EXPECT_EQ(BusEvents(), (Words{"mux=0", "delay=25", "mux=4", "delay=250", "eeprom"}));
}

}  // namespace
