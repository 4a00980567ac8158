// SMBIOS slot record pruning: which slot structures go with their
// additional information structures, for each SAS controller population
// and board revision, over a real structure table.
#include <algorithm>
#include <string>
#include <vector>

#include "Board/BoardIoMap.h"
#include "DxeFixture.h"
#include "SlotPruneTriggerModel.h"
#include "SmbiosEditModel.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

const EFI_GUID SmbiosGuid = SMBIOS_EDIT_PROTOCOL_GUID;

// The SAS controller's root port: bus 0x17, device 2 (token 122), forwarding bus 0x18.
constexpr uint8_t PORT_BUS = 0x17;
constexpr uint8_t PORT_DEVICE = 2;
constexpr uint8_t SAS_BUS = 0x18;
constexpr uint32_t SAS_ID = 0x005D1000;
constexpr uint32_t SAS_SUBSYSTEM = (0x0809u << 16) | BOARD_VENDOR_ID;
constexpr size_t SLOTS = 7;
// A handle no structure has: first entries that refer elsewhere point here.
constexpr uint16_t ELSEWHERE = 0x0E00;

enum class Sas { Fitted, Absent, OtherDevice, OtherSubsystem };

uint64_t Ecam(uint8_t Bus, uint8_t Device, uint16_t Reg) {
  return TEST_PCIE_BASE + Machine::EcamOffset(Bus, Device, 0, Reg);
}

std::vector<uint16_t> Concat(std::initializer_list<std::vector<uint16_t>> Parts) {
  std::vector<uint16_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

class SlotRecordsTest : public DxeTest {
 protected:
  SlotRecordsTest() {
    Port->MakeBridge();
    Port->Set(0x18, 4, (SAS_BUS << 16) | (SAS_BUS << 8) | PORT_BUS);
    M.AddPci(PORT_BUS, PORT_DEVICE, 0, Port);
    M.Tokens.Set(TOKEN_DEVICE_LOC_122, (PORT_BUS << 8) | (PORT_DEVICE << 3));
    Smbios.Install();
  }

  // Seven slots, each referred to by two type 40 structures spread over the
  // table, and by one whose first entry refers elsewhere.
  void BuildTable() {
    for (size_t I = 0; I < SLOTS; I++) {
      Slot[I] = Smbios.AddSlot("SLOT" + std::to_string(I + 1), uint16_t(I + 1));
    }
    for (size_t I = 0; I < SLOTS; I++) {
      Refs[I].push_back(Smbios.AddAdditionalInformation({Slot[I]}));
      Kept.push_back(Smbios.AddAdditionalInformation({ELSEWHERE, Slot[I]}));
    }
    for (size_t I = 0; I < SLOTS; I++) {
      Refs[I].push_back(Smbios.AddAdditionalInformation({Slot[I], Slot[(I + 1) % SLOTS]}));
    }
  }

  void FitSas(Sas Kind) {
    if (Kind == Sas::Absent) return;
    auto Controller = std::make_shared<PciFunction>(0x1000, Kind == Sas::OtherDevice ? 0x005E : 0x005D);
    Controller->Set(0x2C, 4, Kind == Sas::OtherSubsystem ? (0x0808u << 16) | BOARD_VENDOR_ID : SAS_SUBSYSTEM);
    Port->Attach(0, 0, Controller);
  }

  // Boots the module; the notification reads the revision current when it runs.
  void Boot(uint32_t Revision) {
    DxeTest::Boot();
    gDxe.BoardRevision = Revision;
    Start = M.Trace.size();
  }

  // The deletions that prune slot I: its type 40 structures in table order, then the slot.
  std::vector<uint16_t> Pruned(size_t I) const { return Concat({Refs[I], {Slot[I]}}); }

  void ExpectCopiesFreedOnce() const {
    EXPECT_TRUE(Core.EveryAllocationFreedOnce());
    EXPECT_EQ(Core.Outstanding(), 0u);
    EXPECT_EQ(Core.BadFrees, 0u);
  }

  SmbiosEditProtocol Smbios{Core};
  SlotPruneTrigger Trigger{Core};
  std::shared_ptr<PciFunction> Port = std::make_shared<PciFunction>(0x8086, 0x2032);
  uint16_t Slot[SLOTS] = {};
  std::vector<uint16_t> Refs[SLOTS];
  std::vector<uint16_t> Kept;
  size_t Start = 0;
};

struct PruneCase {
  const char *Name;
  Sas Kind;
  uint32_t Revision;
  std::vector<size_t> PrunedSlots;  // by position in the original table
};
// A case shows as its name in test listings and failures.
void PrintTo(const PruneCase &C, std::ostream *Os) { *Os << C.Name; }

// Slot instance 4 is SLOT4 (index 3); once it is gone, instance 5 is SLOT6.
const PruneCase PRUNE_CASES[] = {
    {"FittedRevision1", Sas::Fitted, 1, {3}},
    {"FittedRevision0", Sas::Fitted, 0, {3, 5}},
    {"AbsentRevision3", Sas::Absent, 3, {5}},
    {"OtherDeviceRevision3", Sas::OtherDevice, 3, {5}},
    {"OtherSubsystemRevision3", Sas::OtherSubsystem, 3, {5}},
    {"AbsentRevision2", Sas::Absent, 2, {}},
};

class SlotPruneCaseTest : public SlotRecordsTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(SlotPruneCaseTest, DeletesTheSlotsThatAreNotPresentWithTheirAdditionalInformation) {
  const PruneCase &C = GetParam();
  BuildTable();
  FitSas(C.Kind);
  Boot(C.Revision);
  std::vector<SmbiosEditProtocol::Structure> Before = Smbios.Table;

  Trigger.Fire();

  std::vector<uint16_t> Expected;
  for (size_t I : C.PrunedSlots) Expected = Concat({Expected, Pruned(I)});
  EXPECT_EQ(Smbios.Deleted, Expected);
  EXPECT_EQ(Smbios.Table.size(), Before.size() - Expected.size());
  for (uint16_t H : Kept) EXPECT_TRUE(Smbios.Has(H)) << H;
  ExpectCopiesFreedOnce();
  EXPECT_FALSE(Core.Pool.empty());
  EXPECT_EQ(M.HardwareAccesses(Start).size(), C.Kind == Sas::Fitted || C.Kind == Sas::OtherSubsystem ? 3u : 2u);
  for (const Access &A : M.HardwareAccesses(Start)) EXPECT_EQ(A.Kind, Op::MmioRead) << Describe(A);
}

INSTANTIATE_TEST_SUITE_P(Populations, SlotPruneCaseTest, ::testing::ValuesIn(PRUNE_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class SlotRevisionTest : public SlotRecordsTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SlotRevisionTest, SixthSlotGoesOnlyOnRevisionsWithoutIt) {
  const uint32_t Revision = GetParam();
  const bool Prunes = Revision == 0 || Revision == 3 || Revision == 4 || Revision == 8 || Revision == 11 ||
                      Revision == 13 || Revision == 14;
  BuildTable();
  Boot(Revision);

  Trigger.Fire();

  EXPECT_EQ(Smbios.Deleted, Prunes ? Pruned(5) : std::vector<uint16_t>{});
  ExpectCopiesFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(Revisions, SlotRevisionTest, ::testing::Range(0u, 16u));

TEST_F(SlotRecordsTest, WholeListIsWalkedAgainForTheSecondSlot) {
  BuildTable();
  FitSas(Sas::Fitted);
  Boot(0);

  Trigger.Fire();

  // The handles of the first slot's structures are passed again, though gone.
  EXPECT_EQ(Smbios.DeleteCalls, Concat({Refs[3], {Slot[3]}, Refs[3], Refs[5], {Slot[5]}}));
  std::vector<std::pair<int, int>> Lookups;
  for (const auto &F : Smbios.FindCalls) {
    if (F.Type == 9) Lookups.push_back({F.Type, F.Instance});
  }
  EXPECT_EQ(Lookups, (std::vector<std::pair<int, int>>{{9, 4}, {9, 5}}));
  ExpectCopiesFreedOnce();
}

TEST_F(SlotRecordsTest, SasControllerIsReadThroughThePlatformsRegisterAccess) {
  BuildTable();
  FitSas(Sas::Fitted);
  Boot(1);
  size_t Descriptors = Core.RegisterAccessCalls.size();

  Trigger.Fire();

  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{
                                           MmioR(1, Ecam(PORT_BUS, PORT_DEVICE, 0x19), SAS_BUS),
                                           MmioR(4, Ecam(SAS_BUS, 0, 0x00), SAS_ID),
                                           MmioR(4, Ecam(SAS_BUS, 0, 0x2C), SAS_SUBSYSTEM),
                                       }));
  std::vector<uint32_t> Words;
  for (size_t I = Descriptors; I < Core.RegisterAccessCalls.size(); I++) {
    Words.push_back(Core.RegisterAccessCalls[I].Address);
  }
  EXPECT_EQ(Words, (std::vector<uint32_t>{PORT_BUS << 20 | PORT_DEVICE << 15 | 0x19, SAS_BUS << 20,
                                          SAS_BUS << 20 | 0x2C}));
}

TEST_F(SlotRecordsTest, MissingEditingServiceDeletesNothingAfterTheControllerTest) {
  BuildTable();
  FitSas(Sas::Fitted);
  Boot(0);
  Core.Uninstall(SmbiosGuid, Smbios.Interface());

  Trigger.Fire();

  EXPECT_EQ(M.HardwareAccesses(Start).size(), 3u);
  EXPECT_TRUE(Smbios.FindCalls.empty());
  EXPECT_TRUE(Smbios.DeleteCalls.empty());
}

struct LookupCase {
  const char *Name;
  Sas Kind;
  uint32_t Revision;
  SmbiosEditProtocol::Answer Scripted;
  std::vector<size_t> PrunedSlots;
};
// A case shows as its name in test listings and failures.
void PrintTo(const LookupCase &C, std::ostream *Os) { *Os << C.Name; }

const LookupCase LOOKUP_CASES[] = {
    // The run goes on with instance 5, which is then still SLOT5.
    {"FirstLookupFails", Sas::Fitted, 0, {9, 4, EFI_NOT_FOUND, false}, {4}},
    {"FirstLookupFailsWithACopy", Sas::Fitted, 0, {9, 4, EFI_DEVICE_ERROR, true}, {4}},
    {"FirstLookupWithoutACopy", Sas::Fitted, 0, {9, 4, EFI_SUCCESS, false}, {4}},
    {"SecondLookupFailsWithACopy", Sas::Fitted, 0, {9, 5, EFI_DEVICE_ERROR, true}, {3}},
    {"SecondLookupWithoutACopy", Sas::Fitted, 0, {9, 5, EFI_SUCCESS, false}, {3}},
    {"SixthSlotLookupFails", Sas::Absent, 3, {9, 6, EFI_NOT_FOUND, false}, {}},
};

class SlotLookupTest : public SlotRecordsTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(SlotLookupTest, FailedOrEmptyLookupsDeleteOnlyWhatWasFound) {
  const LookupCase &C = GetParam();
  BuildTable();
  FitSas(C.Kind);
  Smbios.Answers.push_back(C.Scripted);
  Boot(C.Revision);

  Trigger.Fire();

  std::vector<uint16_t> Expected;
  for (size_t I : C.PrunedSlots) Expected = Concat({Expected, Pruned(I)});
  EXPECT_EQ(Smbios.DeleteCalls, Expected);
  ExpectCopiesFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(Lookups, SlotLookupTest, ::testing::ValuesIn(LOOKUP_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SlotRecordsTest, OnlyWellFormedFirstEntriesReferToTheSlot) {
  Smbios.AddSlot("SLOT1", 1);
  Smbios.AddSlot("SLOT2", 2);
  Smbios.AddSlot("SLOT3", 3);
  Smbios.AddSlot("SLOT4", 4);
  Smbios.AddSlot("SLOT5", 5);
  // High byte 0: the NUL after a 7-byte formatted area would complete it.
  uint16_t Sixth = Smbios.AddSlot("SLOT6", 6, 0x0066);
  uint8_t Lo = uint8_t(Sixth), Hi = uint8_t(Sixth >> 8);
  std::vector<uint16_t> Others = {
      Smbios.AddAdditionalInformation({ELSEWHERE, Sixth}),
      // Formatted area of 7 bytes: byte 6 is in it, byte 7 is not.
      Smbios.AddRaw({40, 7, 0x00, 0x0E, 1, 6, Lo}, {}),
      // No entries, though the bytes after the count name the slot.
      Smbios.AddRaw({40, 11, 0x01, 0x0E, 0, 6, Lo, Hi, 4, 0, 0}, {}),
  };
  uint16_t Referring = Smbios.AddAdditionalInformation({Sixth});
  Boot(3);

  Trigger.Fire();

  EXPECT_EQ(Smbios.DeleteCalls, (std::vector<uint16_t>{Referring, Sixth}));
  for (uint16_t H : Others) EXPECT_TRUE(Smbios.Has(H)) << H;
  ExpectCopiesFreedOnce();
}

TEST_F(SlotRecordsTest, SlotWithoutAdditionalInformationIsDeletedAlone) {
  for (size_t I = 0; I < SLOTS; I++) Slot[I] = Smbios.AddSlot("SLOT" + std::to_string(I + 1), uint16_t(I + 1));
  uint16_t Other = Smbios.AddAdditionalInformation({Slot[0]});
  Boot(4);

  Trigger.Fire();

  EXPECT_EQ(Smbios.DeleteCalls, (std::vector<uint16_t>{Slot[5]}));
  EXPECT_FALSE(Smbios.Has(Slot[5]));
  EXPECT_TRUE(Smbios.Has(Other));
  ExpectCopiesFreedOnce();
}

TEST_F(SlotRecordsTest, EachTriggerInstallationActsOnTheTableAsItThenStands) {
  BuildTable();
  FitSas(Sas::Fitted);
  Boot(1);

  Trigger.Fire();
  EXPECT_EQ(Smbios.Deleted, Pruned(3));
  // SLOT5 is now the fourth slot structure.
  Trigger.Fire();

  EXPECT_EQ(Smbios.Deleted, Concat({Pruned(3), Pruned(4)}));
  EXPECT_EQ(Core.EventFor(PruneSlotRecords)->Notifications, 2u);
  EXPECT_FALSE(Core.EventFor(PruneSlotRecords)->Closed);
  ExpectCopiesFreedOnce();
}

struct ManyCase {
  const char *Name;
  Sas Kind;
  uint32_t Revision;
  size_t Slot4References;
  size_t Slot6References;
};
// A case shows as its name in test listings and failures.
void PrintTo(const ManyCase &C, std::ostream *Os) { *Os << C.Name; }

// More referring structures than the 128-entry handle list holds.
const ManyCase MANY_CASES[] = {
    {"ThreeHundredOnOneSlot", Sas::Absent, 3, 0, 300},
    {"TwoSlotsOverflowingTogether", Sas::Fitted, 0, 200, 200},
};

class SlotManyReferencesTest : public SlotRecordsTest, public ::testing::WithParamInterface<ManyCase> {};

TEST_P(SlotManyReferencesTest, EveryReferringStructureIsDeleted) {
  const ManyCase &C = GetParam();
  for (size_t I = 0; I < SLOTS; I++) Slot[I] = Smbios.AddSlot("SLOT" + std::to_string(I + 1), uint16_t(I + 1));
  // Structures referring to SLOT1 are spread among them and stay.
  for (size_t I = 0; I < std::max(C.Slot4References, C.Slot6References); I++) {
    if (I % 5 == 0) Kept.push_back(Smbios.AddAdditionalInformation({Slot[0]}));
    if (I < C.Slot4References) Refs[3].push_back(Smbios.AddAdditionalInformation({Slot[3]}));
    if (I < C.Slot6References) Refs[5].push_back(Smbios.AddAdditionalInformation({Slot[5]}));
  }
  FitSas(C.Kind);
  Boot(C.Revision);

  Trigger.Fire();

  std::vector<uint16_t> Left = Smbios.HandlesOf(40);
  EXPECT_EQ(Left, Kept);
  EXPECT_FALSE(Smbios.Has(Slot[5]));
  EXPECT_EQ(Smbios.Has(Slot[3]), C.Kind != Sas::Fitted);
  std::vector<uint16_t> Deleted = Smbios.Deleted;
  std::vector<uint16_t> Expected = Concat({Refs[3], Refs[5], {Slot[3], Slot[5]}});
  if (C.Kind != Sas::Fitted) Expected.erase(std::find(Expected.begin(), Expected.end(), Slot[3]));
  std::sort(Deleted.begin(), Deleted.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Deleted, Expected);
  ExpectCopiesFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(Overflow, SlotManyReferencesTest, ::testing::ValuesIn(MANY_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
