// The station-address hook: where the controller is found, which source
// each port's address comes from (VPD text, address registers, serial
// number), the port layouts, and the class code.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DxeFixture.h"
#include "NetworkController.h"
#include "NetworkControllers.h"
#include "VpdReader.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

using Mac = std::array<uint8_t, 6>;

// Bus of the four root ports; the tokens below put 0x17 in their high byte, for example 0x1710 is
// bus 0x17, device 2.
constexpr uint8_t ROOT_BUS = 0x17;
constexpr uint8_t S = 0x3A;  // behind the root port of token 104
// Secondary buses behind the root ports of tokens 39, 141 and 140.
constexpr uint8_t BUS_39 = 0x41, BUS_141 = 0x42, BUS_140 = 0x43;
// Config-space offset at which GiveVpd places the VPD capability.
constexpr uint8_t VPD_CAP = 0x60;
// Marks bytes the hook never wrote; every area is filled with it before each call.
constexpr uint8_t FILL = 0xCC;

// Controllers always sit at device 0 behind their port, so only the function varies.
uint64_t Cfg(uint8_t Bus, uint8_t Function, uint16_t Reg) {
  return TEST_PCIE_BASE + Machine::EcamOffset(Bus, 0, Function, Reg);
}

// Every function has an address of its own, from its bus and function.
Mac MacOf(uint8_t Bus, uint8_t Function) { return {0x02, 0x4B, 0x56, Bus, Function, 0x5A}; }

// Gives each bus and function a separate window. For example, BarOf(false, 0x3A, 1) is 0xC0000000
// + (0xA << 26) + (1 << 22) = 0xE8400000. The 64-bit base lies above 4 GiB, so its upper dword is
// nonzero.
uint64_t BarOf(bool Bar64, uint8_t Bus, uint8_t Function) {
  return (Bar64 ? 0x300000000ull : 0xC0000000ull) + (uint64_t(Bus & 0x0F) << 26) + (uint64_t(Function) << 22);
}

// Twelve uppercase hex digits; the 13-byte buffer leaves room for snprintf's terminator.
std::string Text(const Mac &A) {
  char Buf[13];
  std::snprintf(Buf, sizeof Buf, "%02X%02X%02X%02X%02X%02X", A[0], A[1], A[2], A[3], A[4], A[5]);
  return Buf;
}

class MacHookTest : public DxeTest {
 protected:
  MacHookTest() {
    gDxe.BootServices = Core.BootServices();
    gDxe.RegisterAccess = Core.RegisterAccess();
    gDxe.PcieBase = TEST_PCIE_BASE;
    SetBoardRevision(0);
    M.Tokens.Set(TOKEN_DEVICE_LOC_104, 0x1708);  // bus 0x17, device 1
    M.Tokens.Set(TOKEN_DEVICE_LOC_39, 0x1710);
    M.Tokens.Set(TOKEN_DEVICE_LOC_141, 0x1718);
    M.Tokens.Set(TOKEN_DEVICE_LOC_140, 0x1720);
    // Layout 4 takes all four ports from functions 0 to 3 of the controller behind token 104.
    M.Tokens.Set(TOKEN_LAN_LAYOUT, 4);
    M.AddPci(ROOT_BUS, 1, 0, Port104);
    M.AddPci(ROOT_BUS, 2, 0, Port39);
    M.AddPci(ROOT_BUS, 3, 0, Port141);
    M.AddPci(ROOT_BUS, 4, 0, Port140);
    First.fill(FILL);
    Second.fill(FILL);
  }

  // A controller with the given functions behind Port; each function has
  // its own BAR window and address.
  NetworkDevice &AddController(PciFunction &Port, uint16_t Vendor, uint16_t Device,
                               std::initializer_list<uint8_t> Functions, bool Bar64 = false,
                               MacLayout Layout = MacLayout::Plain) {
    // The devices are held by unique_ptr, so the reference returned stays valid when Devices
    // grows. Each function's BAR and address come from the port's secondary bus, matching the
    // MacOf(S, F) values the tests expect.
    Devices.push_back(std::make_unique<NetworkDevice>(M, Vendor, Device));
    NetworkDevice &D = *Devices.back();
    D.Layout(Layout);
    uint8_t Bus = Port.SecondaryBus();
    for (uint8_t F : Functions) D.AddFunction(F, BarOf(Bar64, Bus, F), Bar64, MacOf(Bus, F));
    D.AttachTo(Port);
    return D;
  }

  // Function of the first controller added; AddController must have been called first.
  NetworkFunction &Main(uint8_t Function = 0) { return *Devices.front()->Function(Function); }

  // VPD-R holding "VA" with Count (none when Count is 0) and the entries
  // as "V2" and the fields after it.
  void GiveVpd(char Count, const std::vector<std::string> &Entries) {
    std::vector<VpdField> Fields;
    if (Count != 0) Fields.push_back({"VA", std::string(1, Count)});
    for (size_t K = 0; K < Entries.size(); K++) Fields.push_back({K == 0 ? "V2" : "V" + std::to_string(K + 2), Entries[K]});
    Main().AddVpd(VPD_CAP, VpdImageBuilder().Identifier("Korvane LAN").ReadOnly(Fields).End().Bytes());
  }

  EFI_STATUS Call() { return GetOnboardMacAddresses(First.data(), Second.data()); }

  // Port 0 is First[4..9]; port P from 1 to 3 is Second[1 + 6(P-1)], so port 1 is bytes 1 to 6 and
  // port 3 bytes 13 to 18. Second[0] holds the class code.
  Mac PortMac(unsigned P) const {
    Mac A;
    const uint8_t *From = P == 0 ? &First[4] : &Second[1 + 6 * (P - 1)];
    std::copy(From, From + 6, A.begin());
    return A;
  }

  void ExpectPorts(const std::array<Mac, 4> &Want) const {
    for (unsigned P = 0; P < 4; P++) EXPECT_EQ(PortMac(P), Want[P]) << "port " << P;
    // Nothing but the places of the addresses and the class code is written.
    for (size_t I : {0, 1, 2, 3, 10, 11}) EXPECT_EQ(First[I], FILL) << "first area byte " << I;
    // Second bytes 19 to 31 lie past port 3's address and must keep FILL.
    for (size_t I = 19; I < Second.size(); I++) EXPECT_EQ(Second[I], FILL) << "second area byte " << I;
  }

  // The text area was taken from boot-services pool and every buffer freed.
  void ExpectPoolReturned() const {
    ASSERT_FALSE(Core.Pool.empty());
    EXPECT_EQ(Core.Pool[0].Size, MAC_TEXT_AREA_SIZE);
    EXPECT_EQ(Core.Pool[0].Type, EfiBootServicesData);
    EXPECT_TRUE(Core.EveryAllocationFreedOnce());
  }

  // Hardware traffic after the VPD reader's last look at the controller's
  // capabilities: what the register path does.
  std::vector<Access> RegisterPathTraffic() const {
    std::vector<Access> All = M.HardwareAccesses();
    size_t Last = 0;
    for (size_t I = 0; I < All.size(); I++) {
      if (All[I].Address >= Cfg(S, 0, 0x34) && All[I].Address < Cfg(S, 0, 0x100)) Last = I + 1;
    }
    return std::vector<Access>(All.begin() + long(Last), All.end());
  }

  // Token reads are service trace entries whose Address field carries the token number.
  bool TokenRead(uintptr_t Token) const {
    return std::any_of(M.Trace.begin(), M.Trace.end(), [&](const TraceEntry &E) {
      return E.Kind == Op::Service && std::strcmp(E.Name, "Token.Get32") == 0 && E.Address == Token;
    });
  }

  std::shared_ptr<PciFunction> Port104 = MakeRootPort(0x8086, 0x2030, S, S);
  std::shared_ptr<PciFunction> Port39 = MakeRootPort(0x8086, 0x2031, BUS_39, BUS_39);
  std::shared_ptr<PciFunction> Port141 = MakeRootPort(0x8086, 0x2032, BUS_141, BUS_141);
  std::shared_ptr<PciFunction> Port140 = MakeRootPort(0x8086, 0x2033, BUS_140, BUS_140);
  std::vector<std::unique_ptr<NetworkDevice>> Devices;
  std::array<uint8_t, 16> First{};
  std::array<uint8_t, 32> Second{};
};

// ---- Where the controller is ---------------------------------------------------

TEST_F(MacHookTest, RootPortWithoutSecondaryBusLeavesEverythingAlone) {
  AddController(*Port104, 0x8086, 0x1533, {0});
  Port104->Set(0x19, 1, 0);

  EXPECT_EQ(Call(), EFI_SUCCESS);

  EXPECT_TRUE(std::all_of(First.begin(), First.end(), [](uint8_t B) { return B == FILL; }));
  EXPECT_TRUE(std::all_of(Second.begin(), Second.end(), [](uint8_t B) { return B == FILL; }));
  EXPECT_TRUE(Core.Pool.empty());
}

// The VPD text holds MacOf(0, *) while the registers hold MacOf(0x3B, *), so the expected
// addresses show that the registers win even though the VPD was read.
TEST_F(MacHookTest, RevisionOneReadsTheVpdButTakesTheRegisters) {
  // Token 104 names bus 0x17; on revision 1 the port is bus 0x19, device 3.
  auto Moved = MakeRootPort(0x8086, 0x2034, 0x3B, 0x3B);
  M.AddPci(0x19, 3, 0, Moved);
  AddController(*Moved, 0x8086, 0x1533, {0, 1, 2, 3});
  GiveVpd('4', {Text(MacOf(0, 0)), Text(MacOf(0, 1)), Text(MacOf(0, 2)), Text(MacOf(0, 3))});
  SetBoardRevision(1);

  EXPECT_EQ(Call(), EFI_SUCCESS);

  EXPECT_EQ(gDxe.BoardRevision, 1u);
  EXPECT_FALSE(Main().VpdReadsStarted.empty());
  ExpectPorts({MacOf(0x3B, 0), MacOf(0x3B, 1), MacOf(0x3B, 2), MacOf(0x3B, 3)});
  ExpectPoolReturned();

  // A VPD that fails gives its status, with the same addresses.
  Main().VpdImage[0] = 0x00;
  // Both areas are refilled so that bytes left from the first call cannot satisfy the checks.
  First.fill(FILL);
  Second.fill(FILL);
  EXPECT_EQ(Call(), EFI_NOT_FOUND);
  ExpectPorts({MacOf(0x3B, 0), MacOf(0x3B, 1), MacOf(0x3B, 2), MacOf(0x3B, 3)});
  EXPECT_TRUE(Core.EveryAllocationFreedOnce());
}

// ---- VPD text --------------------------------------------------------------------

TEST_F(MacHookTest, VpdTextForAllPortsTouchesNoControllerRegister) {
  AddController(*Port104, 0x8086, 0x1572, {0, 1, 2, 3}, true, MacLayout::Split);
  GiveVpd('4', {"1A2B3C4D5E6F", "1A2B3C4D5E70", "1a2b3c4d5e71", "0123456789AB"});

  EXPECT_EQ(Call(), EFI_SUCCESS);

  ExpectPorts({Mac{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}, Mac{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x70},
               Mac{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x71}, Mac{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}});
  EXPECT_EQ(Second[0], NIC_CLASS_HIGH_SPEED);
  for (const Access &A : RegisterPathTraffic()) ADD_FAILURE() << "register path access " << Describe(A);
  for (uint8_t F = 0; F < 4; F++) EXPECT_EQ(Main(F).Get(0x04, 2), 0u) << "command register of function " << +F;
  EXPECT_EQ(M.ServiceCalls("Token.Get8"), 0u);  // the layout is not needed
  ExpectPoolReturned();
}

// FromRegisters marks the ports whose address is expected from their registers instead of the
// text.
struct FallbackCase {
  const char *Name;
  char Count;
  std::vector<std::string> Entries;  // entry k is port k's
  std::array<bool, 4> FromRegisters;
};
// A case shows as its name in test listings and failures.
void PrintTo(const FallbackCase &C, std::ostream *Os) { *Os << C.Name; }

// A bad character rejects only its own entry. VA '2' limits the text to ports 0 and 1. Without VA
// no entry is used, and a 10-character entry falls back for that port alone.
const FallbackCase FALLBACK_CASES[] = {
    {"BadCharacterInOneEntry", '4', {"000000000001", "000000000002", "00000000000G", "000000000004"},
     {false, false, true, false}},
    {"VaTwo", '2', {"000000000001", "000000000002", "000000000003", "000000000004"},
     {false, false, true, true}},
    {"NoVa", 0, {"000000000001", "000000000002", "000000000003", "000000000004"}, {true, true, true, true}},
    {"ShortEntry", '4', {"000000000001", "0000000002", "000000000003", "000000000004"},
     {false, true, false, false}},
};

class MacFallbackTest : public MacHookTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(MacFallbackTest, PortWithoutUsableTextTakesItsRegisters) {
  const FallbackCase &C = GetParam();
  AddController(*Port104, 0x8086, 0x1533, {0, 1, 2, 3});
  GiveVpd(C.Count, C.Entries);

  EXPECT_EQ(Call(), EFI_SUCCESS);

  std::array<Mac, 4> Want;
  for (uint8_t P = 0; P < 4; P++) {
    // An entry "00000000000N" gives an address whose last byte is N, so port P's text address ends
    // in P + 1.
    Want[P] = C.FromRegisters[P] ? MacOf(S, P) : Mac{0, 0, 0, 0, 0, uint8_t(P + 1)};
    // Only the functions read through their registers had them enabled.
    EXPECT_EQ(Main(P).Get(0x04, 1), C.FromRegisters[P] ? 7u : 0u) << "port " << +P;
  }
  ExpectPorts(Want);
  ExpectPoolReturned();
}

INSTANTIATE_TEST_SUITE_P(Entries, MacFallbackTest, ::testing::ValuesIn(FALLBACK_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Only V3 is present, and no port takes its text without V2.
TEST_F(MacHookTest, VpdWithoutV2LeavesEveryPortToItsRegisters) {
  AddController(*Port104, 0x8086, 0x1533, {0, 1, 2, 3});
  Main().AddVpd(VPD_CAP, VpdImageBuilder().Identifier("LAN").ReadOnly({{"VA", "4"}, {"V3", "00000000000A"}}).End().Bytes());

  EXPECT_EQ(Call(), EFI_SUCCESS);

  ExpectPorts({MacOf(S, 0), MacOf(S, 1), MacOf(S, 2), MacOf(S, 3)});
}

// Zeroing the first tag gives EFI_NOT_FOUND; restoring it with a read that never signals ready
// gives EFI_LOAD_ERROR. In both cases the ports still get their register addresses.
TEST_F(MacHookTest, FailedVpdGivesItsStatusAndTheRegisters) {
  AddController(*Port104, 0x8086, 0x1533, {0, 1, 2, 3});
  GiveVpd('4', {"000000000001", "000000000002", "000000000003", "000000000004"});
  const std::array<Mac, 4> Registers = {MacOf(S, 0), MacOf(S, 1), MacOf(S, 2), MacOf(S, 3)};

  Main().VpdImage[0] = 0x00;
  EXPECT_EQ(Call(), EFI_NOT_FOUND);
  ExpectPorts(Registers);

  Main().VpdImage[0] = 0x82;
  Main().VpdReadyOnPollAt = {{8, VPD_NEVER_READY}};
  First.fill(FILL);
  EXPECT_EQ(Call(), EFI_LOAD_ERROR);
  ExpectPorts(Registers);
  EXPECT_TRUE(Core.EveryAllocationFreedOnce());
}

// With no text area the VPD is never read and FreePool is never called, yet every port still gets
// its register address.
TEST_F(MacHookTest, TextAreaAllocationFailureStillFillsTheAddresses) {
  AddController(*Port104, 0x8086, 0x1533, {0, 1, 2, 3});
  GiveVpd('4', {"000000000001", "000000000002", "000000000003", "000000000004"});
  Core.FailAllocatePool = ServiceFault::Always(EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Call(), EFI_OUT_OF_RESOURCES);

  ExpectPorts({MacOf(S, 0), MacOf(S, 1), MacOf(S, 2), MacOf(S, 3)});
  EXPECT_TRUE(Main().VpdReadsStarted.empty());
  EXPECT_EQ(M.ServiceCalls("FreePool"), 0u);
}

// ---- Address registers -------------------------------------------------------------

TEST_F(MacHookTest, SplitRegisterControllerBehind64BitBar) {
  AddController(*Port104, 0x8086, 0x1572, {0, 1, 2, 3}, true, MacLayout::Split);
  // Port 0's entry is no address: port 0 alone is read from its registers.
  GiveVpd('4', {"not an entry", "000000000002", "000000000003", "000000000004"});
  // BarOf(true, S, 0) is 0x328000000, so the upper dword is 3.
  const uint64_t Base = BarOf(true, S, 0);
  ASSERT_EQ(Base >> 32, 3u);

  EXPECT_EQ(Call(), EFI_SUCCESS);

  const Mac Want = MacOf(S, 0);
  // Expected order: vendor/device dword, command set to 7, the low BAR with bit 2 marking a 64-bit
  // BAR, the high BAR, then four bytes at 0x1E2120 and two at 0x1E2144.
  EXPECT_EQ(RegisterPathTraffic(), (std::vector<Access>{
                                       MmioR(4, Cfg(S, 0, 0x00), 0x15728086),
                                       MmioW(1, Cfg(S, 0, 0x04), 0x07),
                                       MmioR(4, Cfg(S, 0, 0x10), uint32_t(Base) | 0x4),
                                       MmioR(4, Cfg(S, 0, 0x14), 3),
                                       MmioR(1, Base + 0x1E2120, Want[0]),
                                       MmioR(1, Base + 0x1E2121, Want[1]),
                                       MmioR(1, Base + 0x1E2122, Want[2]),
                                       MmioR(1, Base + 0x1E2123, Want[3]),
                                       MmioR(1, Base + 0x1E2144, Want[4]),
                                       MmioR(1, Base + 0x1E2145, Want[5]),
                                   }));
  ExpectPorts({Want, Mac{0, 0, 0, 0, 0, 2}, Mac{0, 0, 0, 0, 0, 3}, Mac{0, 0, 0, 0, 0, 4}});
  EXPECT_EQ(Second[0], NIC_CLASS_HIGH_SPEED);
  ExpectPoolReturned();
}

// Layout 1 takes one controller per root port. Only port 0's accesses are compared, since the
// other ports' probes follow in the trace.
TEST_F(MacHookTest, BasicControllerBehind32BitBar) {
  AddController(*Port104, 0x8086, 0x1533, {0});
  M.Tokens.Set(TOKEN_LAN_LAYOUT, 1);
  AddController(*Port39, 0x8086, 0x1533, {0});
  AddController(*Port141, 0x8086, 0x1533, {0});
  AddController(*Port140, 0x8086, 0x1533, {0});
  // Bit 3 must be masked off, so the bytes are still read from Base + 0x5400 and not from Base +
  // 0x5408.
  Main().Set(0x10, 4, Main().Get(0x10, 4) | 0x8);  // prefetchable: a flag bit, not an address bit
  const uint64_t Base = BarOf(false, S, 0);

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);  // no VPD capability

  const Mac Want = MacOf(S, 0);
  std::vector<Access> Traffic = RegisterPathTraffic();
  std::vector<Access> Port0 = {
      MmioR(4, Cfg(S, 0, 0x00), 0x15338086),
      MmioW(1, Cfg(S, 0, 0x04), 0x07),
      MmioR(4, Cfg(S, 0, 0x10), uint32_t(Base) | 0x8),
  };
  for (unsigned I = 0; I < 6; I++) Port0.push_back(MmioR(1, Base + 0x5400 + I, Want[I]));
  ASSERT_GE(Traffic.size(), Port0.size());
  EXPECT_EQ(std::vector<Access>(Traffic.begin(), Traffic.begin() + long(Port0.size())), Port0);
  EXPECT_EQ(Second[0], NIC_CLASS_BASIC);
  ExpectPorts({Want, MacOf(BUS_39, 0), MacOf(BUS_141, 0), MacOf(BUS_140, 0)});
  ExpectPoolReturned();
}

// Layout 2 takes ports 0 and 1 from functions 0 and 1 behind token 104.
TEST_F(MacHookTest, SerialNumberAddress) {
  M.Tokens.Set(TOKEN_LAN_LAYOUT, 2);
  NetworkDevice &D = AddController(*Port104, 0x14E4, 0x16D7, {0, 1});
  AddController(*Port141, 0x14E4, 0x16D7, {0, 1});
  D.Function(1)->SetSerialNumber(0xAABBCCFFFE112233ull);  // bytes 33 22 11 FE FF CC BB AA

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);

  // Bytes 7, 6 and 5, then 2, 1 and 0 of the serial form the address, skipping FE FF, and the last
  // byte is incremented: 0x33 becomes 0x34.
  EXPECT_EQ(PortMac(1), (Mac{0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x34}));
  // The serial number is found through the register access protocol, and
  // the function's command register is left alone.
  EXPECT_TRUE(std::any_of(Core.RegisterAccessCalls.begin(), Core.RegisterAccessCalls.end(),
                          [](const RegAccessDescriptor &R) { return R.Address == ((uint32_t(S) << 20) | 0x1140); }));
  EXPECT_EQ(D.Function(1)->Get(0x04, 1), 0u);
  std::vector<Access> Traffic = RegisterPathTraffic();
  const uint64_t Serial = Cfg(S, 1, 0x140);
  std::vector<Access> Reads;
  for (const Access &A : Traffic) {
    if (A.Address >= Serial && A.Address < Serial + 8) Reads.push_back(A);
  }
  EXPECT_EQ(Reads, (std::vector<Access>{MmioR(1, Serial + 7, 0xAA), MmioR(1, Serial + 6, 0xBB),
                                        MmioR(1, Serial + 5, 0xCC), MmioR(1, Serial + 2, 0x11),
                                        MmioR(1, Serial + 1, 0x22), MmioR(1, Serial + 0, 0x33)}));
}

// For this vendor every function is enabled but no device memory is read, and each port reads all
// ones.
TEST_F(MacHookTest, AddresslessControllerReportsAllOnesAfterEnablingIt) {
  NetworkDevice &D = AddController(*Port104, 0x15B3, 0x1015, {0, 1, 2, 3});

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);

  const Mac Ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ExpectPorts({Ones, Ones, Ones, Ones});
  for (uint8_t F = 0; F < 4; F++) EXPECT_EQ(D.Function(F)->Get(0x04, 1), 7u);
  for (const Access &A : RegisterPathTraffic()) {
    EXPECT_LT(A.Address, TEST_PCIE_BASE + Machine::ECAM_SIZE) << "device memory read: " << Describe(A);
  }
  EXPECT_EQ(Second[0], NIC_CLASS_OTHER);
}

// Absent functions 2 and 3 get exactly one vendor/device dword read each, which returns all ones,
// and their ports report all ones.
TEST_F(MacHookTest, AbsentFunctionsAreNotTouched) {
  AddController(*Port104, 0x8086, 0x1533, {0, 1});

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);

  const Mac Ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ExpectPorts({MacOf(S, 0), MacOf(S, 1), Ones, Ones});
  std::vector<Access> Traffic = RegisterPathTraffic();
  std::vector<Access> Absent;
  for (const Access &A : Traffic) {
    if (A.Address >= Cfg(S, 2, 0) && A.Address < Cfg(S, 4, 0)) Absent.push_back(A);
  }
  EXPECT_EQ(Absent, (std::vector<Access>{MmioR(4, Cfg(S, 2, 0), 0xFFFFFFFF), MmioR(4, Cfg(S, 3, 0), 0xFFFFFFFF)}));
  EXPECT_EQ(Traffic.back(), MmioR(4, Cfg(S, 3, 0), 0xFFFFFFFF));
}

// A secondary bus of 0 must not send the probe to bus 0, device 0; the host bridge there catches
// any such access or command write.
TEST_F(MacHookTest, PortBehindRootPortWithoutSecondaryBusIsAbsent) {
  // Layout 1: port 1 sits behind the root port of token 39, whose bus
  // numbers were never programmed. Nothing on bus 0 may be touched for it.
  M.Tokens.Set(TOKEN_LAN_LAYOUT, 1);
  Port39->Set(0x18, 4, 0);
  auto HostBridge = std::make_shared<PciFunction>(0x8086, 0x2020);
  M.AddPci(0, 0, 0, HostBridge);
  AddController(*Port104, 0x8086, 0x1533, {0});
  for (PciFunction *Port : {Port141.get(), Port140.get()}) AddController(*Port, 0x8086, 0x1533, {0});

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);

  const Mac Ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ExpectPorts({MacOf(S, 0), Ones, MacOf(BUS_141, 0), MacOf(BUS_140, 0)});
  for (const Access &A : M.HardwareAccesses()) {
    EXPECT_FALSE(A.Address >= Cfg(0, 0, 0) && A.Address < Cfg(0, 0, 0) + 0x1000) << Describe(A);
  }
  EXPECT_EQ(HostBridge->Get(0x04, 2), 0u);
}

// ---- Port layouts -------------------------------------------------------------------

struct LayoutCase {
  uint8_t Layout;
  std::array<std::pair<uint8_t, uint8_t>, 4> Ports;  // bus, function of ports 0-3
  std::vector<uintptr_t> TokensRead;
};
// A case shows as its name in test listings and failures.
void PrintTo(const LayoutCase &C, std::ostream *Os) { *Os << "layout " << int(C.Layout); }

// Layout 3 repeats function 0 for port 3. Layouts 0 and 8 give the same result as 4. Only layouts
// 1 and 2 read the other ports' tokens.
const LayoutCase LAYOUT_CASES[] = {
    {1, {{{S, 0}, {BUS_39, 0}, {BUS_141, 0}, {BUS_140, 0}}}, {TOKEN_DEVICE_LOC_39, TOKEN_DEVICE_LOC_141, TOKEN_DEVICE_LOC_140}},
    {2, {{{S, 0}, {S, 1}, {BUS_141, 0}, {BUS_141, 1}}}, {TOKEN_DEVICE_LOC_141}},
    {3, {{{S, 0}, {S, 1}, {S, 2}, {S, 0}}}, {}},
    {4, {{{S, 0}, {S, 1}, {S, 2}, {S, 3}}}, {}},
    {0, {{{S, 0}, {S, 1}, {S, 2}, {S, 3}}}, {}},  // 0 is taken as 4
    {8, {{{S, 0}, {S, 1}, {S, 2}, {S, 3}}}, {}},
};

class MacLayoutTest : public MacHookTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MacLayoutTest, PortsComeFromTheLayoutsFunctions) {
  const LayoutCase &C = GetParam();
  M.Tokens.Set(TOKEN_LAN_LAYOUT, C.Layout);
  AddController(*Port104, 0x8086, 0x1533, {0, 1, 2, 3});
  // Two-function controllers behind the other ports give addresses that differ from the token-104
  // ones, so a wrong layout is visible.
  for (PciFunction *Port : {Port39.get(), Port141.get(), Port140.get()}) AddController(*Port, 0x8086, 0x1533, {0, 1});

  EXPECT_EQ(Call(), EFI_LOAD_ERROR);

  std::array<Mac, 4> Want;
  for (unsigned P = 0; P < 4; P++) Want[P] = MacOf(C.Ports[P].first, C.Ports[P].second);
  ExpectPorts(Want);
  for (uintptr_t Token : {TOKEN_DEVICE_LOC_39, TOKEN_DEVICE_LOC_141, TOKEN_DEVICE_LOC_140}) {
    bool Expected = std::find(C.TokensRead.begin(), C.TokensRead.end(), Token) != C.TokensRead.end();
    EXPECT_EQ(TokenRead(Token), Expected) << "token " << Token;
  }
  ExpectPoolReturned();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MacLayoutTest, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto &Info) { return "L" + std::to_string(Info.param.Layout); });

// ---- Class code -----------------------------------------------------------------------

TEST_F(MacHookTest, ClassCodeOfTheFirstController) {
  const struct {
    uint16_t Vendor, Device, SubVendor, SubDevice;
    uint8_t Class;
  } Cases[] = {
      {0x8086, 0x1572, 0, 0, 3},
      {0x8086, 0x37D0, 0, 0, 3},
      {0x8086, 0x1533, 0, 0, 0},
      {0x8086, 0x24F0, 0, 0, 0},
      {0x8086, 0x10D3, 0, 0, 1},
      {0x14E4, 0x16D7, 0, 0, 1},
      {0x8086, 0x1533, BOARD_VENDOR_ID, 0x0913, 3},
      {0x14E4, 0x16D1, BOARD_VENDOR_ID, 0x091F, 3},
      {0x8086, 0x24F0, BOARD_VENDOR_ID, 0x0949, 3},
      {0x15B3, 0x1015, BOARD_VENDOR_ID, 0x094E, 3},
      {0x8086, 0x10D3, BOARD_VENDOR_ID, 0x0983, 3},
      {0x8086, 0x1533, BOARD_VENDOR_ID, 0x0914, 0},
      {0x8086, 0x1533, 0x8086, 0x0913, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.Vendor << ":" << C.Device << " " << C.SubVendor << ":"
                                    << C.SubDevice);
    auto F = std::make_shared<NetworkFunction>(C.Vendor, C.Device);
    F->SetSubsystem(C.SubVendor, C.SubDevice);
    // Each case attaches its function at the same place behind Port104, so the previous case's
    // function is no longer found there.
    Port104->Attach(0, 0, F);
    // Resetting the byte keeps a class written by the previous case from passing the check.
    Second[0] = FILL;
    Call();
    EXPECT_EQ(Second[0], C.Class);
  }
}

// ---- Text conversion --------------------------------------------------------------------

TEST(MacFromHexText, ConvertsTwelveHexDigitsOnly) {
  const struct {
    const char *Text;
    EFI_STATUS Status;
    Mac Want;
  } Cases[] = {
      {"1A2B3C4D5E6F", EFI_SUCCESS, {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}},
      {"0123456789ab", EFI_SUCCESS, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
      {"fFfFfFfFfFfF", EFI_SUCCESS, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"1A2B3C4D5E6G", EFI_INVALID_PARAMETER, {}},
      {"g00000000000", EFI_INVALID_PARAMETER, {}},
      {"00000 000000", EFI_INVALID_PARAMETER, {}},
      {"0000000000:0", EFI_INVALID_PARAMETER, {}},
      {"@00000000000", EFI_INVALID_PARAMETER, {}},
      {"", EFI_INVALID_PARAMETER, {}},  // twelve zero bytes
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    uint8_t Text[12] = {};
    // The text is copied into a fixed 12-byte buffer with no terminator, as the hook receives it
    // from the VPD.
    std::memcpy(Text, C.Text, std::strlen(C.Text));
    Mac Out;
    // Filling Out with 0xCC shows whether a rejected text leaves the output untouched.
    Out.fill(0xCC);
    EXPECT_EQ(MacFromHexText(Text, Out.data()), C.Status);
    Mac Untouched;
    Untouched.fill(0xCC);
    EXPECT_EQ(Out, C.Status == EFI_SUCCESS ? C.Want : Untouched);
  }
}

}  // namespace
