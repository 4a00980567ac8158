// Setup item suppression: which items are hidden, in which order, under
// which name, and what the port's bus window sees while it runs.
#include <cstring>
#include <string>
#include <vector>

#include "Board/DeviceLocation.h"
#include "DxeFixture.h"
#include "SetupItemControlModel.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

const EFI_GUID SetupGuid = SETUP_ITEM_CONTROL_GUID;

constexpr uint8_t PORT_BUS = 0x3A;
// Primary 0x41, secondary 0x42, subordinate 0x43: whatever the platform left.
constexpr uint32_t BUS_NUMBERS_BEFORE = 0x00434241;
// Bus 0x3A, device 1, function 5: the port is still device 0, function 0.
constexpr uint32_t PORT_LOCATION_LITERAL = (PORT_BUS << 8) | (1 << 3) | 5;
// A location that is present (token 121, byte 0).
constexpr uint32_t PRESENT_LOCATION = 0x00100010;

const std::vector<uint64_t> ALWAYS = {0x5E1, 0x5E3, 0x5E5, 0x5E7, 0x5E9, 0x5EB, 0x5ED,
                                      0x5EF, 0x5B3, 0x5B5, 0x5B7, 0x5B9, 0x5C4};

size_t ServiceCallsSince(const Machine &M, size_t From, const char *Name) {
  size_t Count = 0;
  for (size_t I = From; I < M.Trace.size(); I++) {
    const TraceEntry &E = M.Trace[I];
    Count += E.Kind == Op::Service && std::strcmp(E.Name, Name) == 0;
  }
  return Count;
}

uint64_t PortReg(uint16_t Reg) { return TEST_PCIE_BASE + Machine::EcamOffset(PORT_BUS, 0, 0, Reg); }

class SetupItemsTest : public DxeTest {
 protected:
  SetupItemsTest() {
    Port->MakeBridge();
    Port->Set(0x18, 4, BUS_NUMBERS_BEFORE);
    M.AddPci(PORT_BUS, 0, 0, Port);
    M.Tokens.Set(TOKEN_DEVICE_LOC_104, PORT_LOCATION_LITERAL);
    M.Tokens.Set(TOKEN_DEVICE_LOC_45, PRESENT_LOCATION);
    M.Tokens.Set(TOKEN_DEVICE_LOC_96, PRESENT_LOCATION);
  }

  void FitController(uint16_t DeviceId, uint16_t SubsystemId) {
    auto Nic = std::make_shared<PciFunction>(0x8086, DeviceId);
    Nic->Set(0x2C, 2, 0x8086);
    Nic->Set(0x2E, 2, SubsystemId);
    Port->Attach(0, 0, Nic);
  }

  // Boots the module, then the platform installs its setup-item service.
  void BootAndInstall() {
    Boot();
    Start = M.Trace.size();
    Control.Install();
  }

  void ExpectNameSetupEveryTime() const {
    ASSERT_FALSE(Control.Calls.empty());
    for (const SetupItemControl::Call &C : Control.Calls) {
      EXPECT_EQ(C.Name, "Setup");
      EXPECT_EQ(C.NamePointer, Control.Calls[0].NamePointer);
      // 8-bit characters: the byte after 'S' is 'e', not the high half of a UTF-16 unit.
      EXPECT_EQ(std::memcmp(C.NamePointer, "Setup", 6), 0);
    }
  }

  SetupItemControl Control{Core};
  std::shared_ptr<PciFunction> Port = std::make_shared<PciFunction>(0x8086, 0x2030);
  size_t Start = 0;
};

struct PopulationCase {
  const char *Name;
  bool Fitted;
  uint16_t DeviceId;
  uint16_t SubsystemId;
  bool Token45Absent;
  bool Token96Absent;
  std::vector<uint64_t> AfterAlways;  // what follows the always-hidden items
};
// A case shows as its name in test listings and failures.
void PrintTo(const PopulationCase &C, std::ostream *Os) { *Os << C.Name; }

const PopulationCase POPULATIONS[] = {
    {"Id1521Subsystem0912", true, 0x1521, 0x0912, false, false, {0x5AD, 0x5AF, 0x5C8, 0x5CA}},
    {"Id1521OtherSubsystem", true, 0x1521, 0x0913, false, false, {0x5AD, 0x5AF}},
    {"Id1533", true, 0x1533, 0x0912, false, false, {0x5AD, 0x5C6, 0x5C8, 0x5CA}},
    {"OtherController", true, 0x10D3, 0x0912, false, false, {0x5C3, 0x5C6, 0x5C8, 0x5CA}},
    {"NoDevice", false, 0, 0, false, false, {0x5C3, 0x5C6, 0x5C8, 0x5CA}},
    {"Token45Absent", true, 0x1533, 0, true, false, {0x5AD, 0x5C6, 0x5C8, 0x5CA, 0x5DD, 0x5DE}},
    {"Token96Absent", false, 0, 0, false, true, {0x5C3, 0x5C6, 0x5C8, 0x5CA, 0x5DF, 0x5E0}},
    {"Id1521Subsystem0912BothAbsent", true, 0x1521, 0x0912, true, true,
     {0x5AD, 0x5AF, 0x5C8, 0x5CA, 0x5DD, 0x5DE, 0x5DF, 0x5E0}},
};

class SetupPopulationTest : public SetupItemsTest, public ::testing::WithParamInterface<PopulationCase> {};

TEST_P(SetupPopulationTest, HidesTheItemsOfThePopulationInOrderAndRestoresThePort) {
  const PopulationCase &C = GetParam();
  if (C.Fitted) {
    FitController(C.DeviceId, C.SubsystemId);
  }
  if (C.Token45Absent) M.Tokens.Set(TOKEN_DEVICE_LOC_45, DEVICE_LOC_ABSENT);
  if (C.Token96Absent) M.Tokens.Set(TOKEN_DEVICE_LOC_96, DEVICE_LOC_ABSENT);

  BootAndInstall();

  std::vector<uint64_t> Expected = ALWAYS;
  Expected.insert(Expected.end(), C.AfterAlways.begin(), C.AfterAlways.end());
  EXPECT_EQ(Control.Items(), Expected);
  ExpectNameSetupEveryTime();
  EXPECT_EQ(Port->Get(0x18, 4), BUS_NUMBERS_BEFORE);
  // Only the port's bus-number register is ever written.
  for (const Access &A : M.HardwareAccesses(Start)) {
    if (A.Kind == Op::MmioWrite) {
      EXPECT_TRUE(A.Address >= PortReg(0x18) && A.Address <= PortReg(0x1A)) << Describe(A);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Populations, SetupPopulationTest, ::testing::ValuesIn(POPULATIONS),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SetupItemsTest, SeventeenItemsExactlyAndOneRunOnly) {
  FitController(0x1533, 0);
  // A refused item does not stop the sequence.
  Control.Refused = {0x5E1, 0x5C4, 0x5AD};
  BootAndInstall();

  const std::vector<uint64_t> Seventeen = {0x5E1, 0x5E3, 0x5E5, 0x5E7, 0x5E9, 0x5EB, 0x5ED, 0x5EF, 0x5B3,
                                           0x5B5, 0x5B7, 0x5B9, 0x5C4, 0x5AD, 0x5C6, 0x5C8, 0x5CA};
  EXPECT_EQ(Control.Items(), Seventeen);
  ASSERT_NE(Core.EventFor(SuppressSetupItems), nullptr);
  EXPECT_TRUE(Core.EventFor(SuppressSetupItems)->Closed);
  EXPECT_EQ(Core.NotifyTpls.back(), EFI_TPL(TPL_CALLBACK));

  // A second installation of the service does not run it again.
  size_t Again = M.Trace.size();
  InstallProtocol(SetupGuid, Control.Interface());
  EXPECT_EQ(Control.Items(), Seventeen);
  EXPECT_TRUE(M.HardwareAccesses(Again).empty());
}

// The window is opened on the port, the controller read through the
// platform's register access, and the port's bus numbers put back last.
TEST_F(SetupItemsTest, PortWindowTrafficInterleavedWithTheItems) {
  FitController(0x1521, 0x0912);
  // Token form: token 121 byte 3 holds the bus; device 1, function 5.
  M.Tokens.Set(TOKEN_BUS_NUMBERS_1, uint64_t(PORT_BUS) << 24);
  M.Tokens.Set(TOKEN_DEVICE_LOC_104, 0x0013000D);
  BootAndInstall();

  constexpr uint8_t S = PORT_BUS + 1;
  auto Nic = [](uint16_t Reg) { return TEST_PCIE_BASE + Machine::EcamOffset(S, 0, 0, Reg); };
  std::vector<std::string> Seen;
  for (size_t I = Start; I < M.Trace.size(); I++) {
    const TraceEntry &E = M.Trace[I];
    if (E.Kind == Op::Service && std::strcmp(E.Name, "SuppressSetupItem") == 0) {
      Seen.push_back("item " + std::to_string(E.Address));
    } else if (E.Kind == Op::MmioRead || E.Kind == Op::MmioWrite) {
      Seen.push_back(Describe(Access{E.Kind, E.Width, E.Address, E.Value}));
    }
  }
  std::vector<std::string> Expected;
  for (uint64_t Item : ALWAYS) Expected.push_back("item " + std::to_string(Item));
  for (const Access &A : {MmioR(4, PortReg(0x18), BUS_NUMBERS_BEFORE), MmioW(1, PortReg(0x18), PORT_BUS),
                          MmioW(1, PortReg(0x19), S), MmioW(1, PortReg(0x1A), S),
                          MmioR(4, PortReg(0x18), 0x003B3B3A), MmioR(4, Nic(0), 0x15218086),
                          MmioR(1, PortReg(0x19), S), MmioR(2, Nic(2), 0x1521)}) {
    Expected.push_back(Describe(A));
  }
  Expected.push_back("item " + std::to_string(0x5AD));
  Expected.push_back("item " + std::to_string(0x5AF));
  Expected.push_back(Describe(MmioR(2, Nic(0x2E), 0x0912)));
  Expected.push_back("item " + std::to_string(0x5C8));
  Expected.push_back("item " + std::to_string(0x5CA));
  Expected.push_back(Describe(MmioW(4, PortReg(0x18), BUS_NUMBERS_BEFORE)));
  EXPECT_EQ(Seen, Expected);

  // The controller's registers are resolved through the platform's service.
  std::vector<uint32_t> Resolved;
  for (const RegAccessDescriptor &D : Core.RegisterAccessCalls) {
    EXPECT_EQ(D.Attribute, 0x200u);
    EXPECT_EQ(D.Location, 0u);
    Resolved.push_back(D.Address);
  }
  ASSERT_GE(Resolved.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(Resolved.end() - 3, Resolved.end()),
            (std::vector<uint32_t>{PORT_BUS << 20 | 0x19, S << 20 | 0x02, S << 20 | 0x2E}));
}

TEST_F(SetupItemsTest, ServiceThatCannotBeUsedLeavesEverythingAloneAndIsNotRetried) {
  FitController(0x1521, 0x0912);
  M.Tokens.Set(TOKEN_DEVICE_LOC_45, DEVICE_LOC_ABSENT);
  Boot();
  Start = M.Trace.size();

  // The service cannot be located when the notification runs.
  Core.FailLocateProtocol = ServiceFault::ForGuid(EFI_NOT_FOUND, SetupGuid);
  Control.Install();
  Core.FailLocateProtocol = ServiceFault{};
  // Installed again, now locatable: the notification is gone.
  Control.Install();

  EXPECT_TRUE(Control.Calls.empty());
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
  EXPECT_EQ(ServiceCallsSince(M, Start, "Token.Get32"), 0u);
  ASSERT_NE(Core.EventFor(SuppressSetupItems), nullptr);
  EXPECT_EQ(Core.EventFor(SuppressSetupItems)->Notifications, 1u);
  EXPECT_TRUE(Core.EventFor(SuppressSetupItems)->Closed);
  EXPECT_EQ(Port->Get(0x18, 4), BUS_NUMBERS_BEFORE);
}

TEST_F(SetupItemsTest, InterfaceInstalledWithoutMembersIsNotCalledThrough) {
  FitController(0x1533, 0);
  Boot();
  Start = M.Trace.size();

  InstallProtocol(SetupGuid, nullptr);

  EXPECT_TRUE(Control.Calls.empty());
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
  EXPECT_TRUE(Core.EventFor(SuppressSetupItems)->Closed);
}

}  // namespace
