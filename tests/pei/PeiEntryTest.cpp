// Dispatch of the pre-memory module: ACPI I/O base, SMBus notification,
// publication of the board hooks, and the stops on resource failures.
#include <cstring>

#include "PeiFixture.h"
#include "PeiHooks.h"
#include "ConfigTokenAccess.h"

using namespace KorvanePei;
using namespace sim;

namespace {

const EFI_GUID HooksGuid = BOARD_HOOKS_PEI_GUID;
const EFI_GUID Smbus2Guid = EFI_PEI_SMBUS2_PPI_GUID;
constexpr uint64_t REG_40 = TEST_PCIE_BASE + 0xFA040;
constexpr uint64_t REG_44 = TEST_PCIE_BASE + 0xFA044;

TEST(PeiBuild, RunsAsItsTargetProcess) {
#if defined(__i386__)
  EXPECT_EQ(sizeof(void *), 4u);
  EXPECT_EQ(sizeof(EFI_PEI_PPI_DESCRIPTOR), 12u);
#else
  EXPECT_EQ(sizeof(void *), 8u);
#endif
}

class PeiEntryTest : public PeiTest {
 protected:
  EFI_STATUS Dispatch() { return KorvanePeiEntry(nullptr, Pei.Services()); }
};

TEST_F(PeiEntryTest, EnabledAcpiBaseIsLeftAloneAndHooksArePublished) {
  Pmc->Set(PMC_ACPI_CONTROL, 1, 0x80);
  Pmc->Set(PMC_ACPI_BASE, 2, 0x1234);

  EXPECT_EQ(Dispatch(), EFI_SUCCESS);

  EXPECT_EQ(M.HardwareAccesses(), (std::vector<Access>{MmioR(1, REG_44, 0x80)}));
  EXPECT_EQ(M.ServiceCalls("LocatePpi"), 1u);  // one token read
  EXPECT_EQ(Pmc->Get(PMC_ACPI_BASE, 2), 0x1234u);

  // The descriptor comes from the pool and points at constant data.
  ASSERT_EQ(Pei.Pool.size(), 1u);
  EXPECT_EQ(Pei.Pool[0].Size, sizeof(EFI_PEI_PPI_DESCRIPTOR));
  const auto *Descriptor = reinterpret_cast<const EFI_PEI_PPI_DESCRIPTOR *>(Pei.Pool[0].Storage.get());
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_TRUE(GuidEqual(*Descriptor->Guid, HooksGuid));
  EXPECT_EQ(Descriptor->Ppi, &BoardHooksPei);
  EXPECT_EQ(Pei.Find(HooksGuid), &BoardHooksPei);

  ASSERT_EQ(Pei.Notifies.size(), 1u);
  EXPECT_EQ(Pei.Notifies[0]->Flags, 0x80000020u);
  EXPECT_TRUE(GuidEqual(*Pei.Notifies[0]->Guid, Smbus2Guid));
  EXPECT_EQ(Pei.Notifies[0]->Notify, SmbusReadyCallback);
}

TEST_F(PeiEntryTest, DisabledAcpiBaseIsProgrammedWithOneTokenReadPerAccess) {
  Pmc->Set(PMC_ACPI_CONTROL, 1, 0x15);
  size_t Start = M.Trace.size();

  EXPECT_EQ(Dispatch(), EFI_SUCCESS);

  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{
                                           MmioR(1, REG_44, 0x15),
                                           MmioW(2, REG_40, 0x0500),
                                           MmioR(1, REG_44, 0x15),
                                           MmioW(1, REG_44, 0x95),
                                       }));
  // Each token read locates the token PPI again, before its access.
  std::vector<std::string> Order;
  for (const TraceEntry &E : M.Trace) {
    if (E.Kind == Op::Service && std::strcmp(E.Name, "LocatePpi") == 0) Order.push_back("locate");
    if (E.Kind == Op::MmioRead || E.Kind == Op::MmioWrite) Order.push_back("mmio");
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"locate", "mmio", "locate", "mmio", "locate", "mmio", "mmio"}));
  EXPECT_EQ(Pmc->Get(PMC_ACPI_BASE, 2), 0x0500u);
  EXPECT_EQ(Pmc->Get(PMC_ACPI_CONTROL, 1), 0x95u);
}

TEST_F(PeiEntryTest, TokenPointerBelowTheIdtIsTheOneUsed) {
  // A second PEI core plants its own pointer below the IDT: the token reads
  // follow that pointer, the entry's own calls the one it was handed.
  Pmc->Set(PMC_ACPI_CONTROL, 1, 0x80);
  PeiCore Other(M);
  EXPECT_EQ(Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(Other.LocateCount, 1u);
  EXPECT_EQ(Pei.LocateCount, 0u);
  EXPECT_NE(Pei.Find(HooksGuid), nullptr);
}

struct ResourceFailure {
  const char *Name;
  EFI_STATUS PeiCore::*Knob;
};
// A case shows as its name in test listings and failures.
void PrintTo(const ResourceFailure &C, std::ostream *Os) { *Os << C.Name; }

class PeiEntryStops : public PeiEntryTest, public ::testing::WithParamInterface<ResourceFailure> {};

TEST_P(PeiEntryStops, InCpuDeadLoopBeforeInstalling) {
  Pei.*(GetParam().Knob) = EFI_OUT_OF_RESOURCES;
  EXPECT_TRUE(M.StopsInDeadLoop([&] { Dispatch(); }));
  EXPECT_EQ(M.DeadLoops, 1u);
  EXPECT_EQ(M.ServiceCalls("InstallPpi"), 0u);
  EXPECT_EQ(Pei.Find(HooksGuid), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Failures, PeiEntryStops,
                         ::testing::Values(ResourceFailure{"NotifyPpi", &PeiCore::FailNotifyPpi},
                                           ResourceFailure{"AllocatePool", &PeiCore::FailAllocatePool}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Every token write goes through its accessor: the token PPI located again,
// then the member of the token's width, in that order.
TEST_F(PeiEntryTest, EachTokenWriteLocatesTheServiceThenWritesItsWidth) {
  EXPECT_EQ(TokenSet32(TOKEN_DEVICE_LOC_29, 0x130010), 0x130010u);
  TokenSet8(TOKEN_LAN_LAYOUT, 2);
  TokenSet64(TOKEN_CARD_SETTING, 0x1234567800000055ull);
  std::vector<std::string> Calls;
  for (const TraceEntry &E : M.Trace) {
    if (E.Kind == Op::Service) Calls.push_back(E.Name);
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"LocatePpi", "Token.Set32", "LocatePpi", "Token.Set8", "LocatePpi",
                                             "Token.Set64"}));
  EXPECT_EQ(M.Tokens.Writes, (std::vector<TokenDatabase::Write>{{TOKEN_DEVICE_LOC_29, 32, 0x130010},
                                                                {TOKEN_LAN_LAYOUT, 8, 2},
                                                                {TOKEN_CARD_SETTING, 64, 0x1234567800000055ull}}));
}

// Without a token PPI the first token read (the configuration base for the
// ACPI I/O base) stops the boot before any configuration access.
TEST(PeiEntryWithoutTokens, StopsInCpuDeadLoopAtTheFirstTokenRead) {
  for (bool Installed : {false, true}) {
    Machine M;
    M.EcamBase = TEST_PCIE_BASE;
    PeiCore Pei(M, /*WithTokenPpi=*/Installed);
    if (Installed) {
      Pei.FailLocatePpi = EFI_NOT_FOUND;  // there, but the lookup fails
    }
    EXPECT_TRUE(M.StopsInDeadLoop([&] { KorvanePeiEntry(nullptr, Pei.Services()); })) << Installed;
    EXPECT_EQ(M.DeadLoops, 1u);
    EXPECT_TRUE(M.HardwareAccesses().empty());
    EXPECT_EQ(M.ServiceCalls("LocatePpi"), 1u);
    EXPECT_EQ(Pei.Find(HooksGuid), nullptr);
  }
}

TEST_F(PeiEntryTest, InstallFailureIsReturnedAndNothingUndone) {
  Pei.FailInstallPpi = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Dispatch(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pei.Pool.size(), 1u);
  EXPECT_EQ(M.DeadLoops, 0u);
}

TEST_F(PeiEntryTest, SmbusNotificationDoesNothing) {
  ASSERT_EQ(Dispatch(), EFI_SUCCESS);
  size_t Start = M.Trace.size();
  EFI_PEI_SMBUS2_PPI Smbus{};
  Pei.Install(Smbus2Guid, &Smbus);
  EXPECT_EQ(M.ServiceCalls("PeiNotifyCallback"), 1u);
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
}

TEST(BoardHooksPeiTable, SlotsAsPublished) {
  const void *const *Slots = reinterpret_cast<const void *const *>(&BoardHooksPei);
  for (int Null : {1, 2, 5, 8, 9, 10}) {
    EXPECT_EQ(Slots[Null], nullptr) << "slot " << Null;
  }
  EXPECT_EQ(BoardHooksPei.QueryFalse(), FALSE);
  EXPECT_EQ(BoardHooksPei.QueryTrue(), TRUE);
  EXPECT_EQ(BoardHooksPei.GetBoardIdentity, GetBoardIdentity);
  EXPECT_EQ(BoardHooksPei.ConfigureBoard, ConfigureBoard);
}

TEST(BoardHooksPeiTable, FeatureFlagsWriteExactlyFiveBytes) {
  UINT8 Flags[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(BoardHooksPei.GetFeatureFlags(nullptr, nullptr, Flags), EFI_SUCCESS);
  const UINT8 Expected[7] = {1, 1, 1, 1, 1, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(Flags, Expected, sizeof Flags), 0);
}

}  // namespace
