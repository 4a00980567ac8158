// Device location codes and the configuration addresses behind them.
#include "DxeFixture.h"
#include "ConfigTokenAccess.h"
#include "Gpio.h"
#include "PciAccess.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

// One decode case: the location code, the value planted in the first bus-number token, and the
// decoder's expected result.
struct DecodeCase {
  const char *Name;
  uint32_t Code;
  uint64_t Token121;  // value of the first bus-number token
  uint16_t Expected;
};
// Lets the test framework print the case's name instead of its raw bytes.
void PrintTo(const DecodeCase &C, std::ostream *Os) { *Os << C.Name; }


// Token 121: bytes 0..5 = 0x10, 0x21, 0x32, 0x43, 0x54, 0x65.
constexpr uint64_t BUSES = 0x0000655443322110ull;
// The remap flag sits at bit 56, and THRESHOLD places its value from bit 48 up.
constexpr uint64_t REMAP = 1ull << 56;
constexpr uint64_t THRESHOLD(uint64_t B) { return B << 48; }

// In the token form, the result is the selected token byte as the high byte over the code's low
// byte: 0x00130010 picks byte 3 of BUSES, 0x43, giving 0x4310. The remap cases change only the low
// byte.
const DecodeCase DECODE_CASES[] = {
    {"LiteralTokenSelector0", 0x000000E4, BUSES, 0x00E4},
    {"TokenForm", 0x00130010, BUSES, 0x4310},
    {"ByteSelector5", 0x00150008, BUSES, 0x6508},
    {"RemapFlagClear", 0x00110018, BUSES, 0x2118},
    {"RemapBelowThreshold", 0x00110018, BUSES | REMAP | THRESHOLD(2), 0x4308},
    {"RemapDevice0To2", 0x00110000, BUSES | REMAP | THRESHOLD(3), 0x4310},
    {"RemapDevice2To0", 0x00110010, BUSES | REMAP | THRESHOLD(0), 0x4300},
    {"RemapDevice1To3", 0x00110008, BUSES | REMAP | THRESHOLD(0), 0x4318},
    {"RemapAtThreshold", 0x00110018, BUSES | REMAP | THRESHOLD(4), 0x4318},
    {"RemapLeavesOtherWords", 0x00110011, BUSES | REMAP | THRESHOLD(2), 0x4311},
    {"RemapOnlyForByte1", 0x00120018, BUSES | REMAP | THRESHOLD(2), 0x3218},
    {"ByteSelector6IsLiteral", 0x00160010, BUSES, 0x0010},
    {"TokenSelector5IsLiteral", 0x00510123, BUSES, 0x0123},
    {"Absent", DEVICE_LOC_ABSENT, BUSES, 0x8888},
    {"HighByteIgnored", 0xAB130010, BUSES, 0x4310},
};

class DecodeDeviceLocationTest : public DxeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeDeviceLocationTest, Decodes) {
  const DecodeCase &C = GetParam();
  M.Tokens.Set(TOKEN_BUS_NUMBERS_1, C.Token121);
  gDxe.BootServices = Core.BootServices();
  EXPECT_EQ(DecodeDeviceLocation(C.Code), C.Expected);
  // The token is read afresh on every decode of the token form, never for literals.
  bool TokenForm = ((C.Code >> 20) & 0xF) - 1 < 4 && ((C.Code >> 16) & 0xF) <= 5;
  // Each token-form decode reads the token exactly once, and a literal never reads it.
  EXPECT_EQ(M.ServiceCalls("Token.Get64"), TokenForm ? 1u : 0u);
  EXPECT_TRUE(M.HardwareAccesses().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, DecodeDeviceLocationTest, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DxeTest, EachTokenSelectorReadsItsBusNumberToken) {
  gDxe.BootServices = Core.BootServices();
  const struct {
    uint32_t Selector;
    uintptr_t Token;
  } Tokens[] = {{1, TOKEN_BUS_NUMBERS_1}, {2, TOKEN_BUS_NUMBERS_2}, {3, TOKEN_BUS_NUMBERS_3}, {4, TOKEN_BUS_NUMBERS_4}};
  for (const auto &T : Tokens) {
    // Puts bus 0x70 + selector in byte 2, which the code selects: selector 3 expects 0x73E0.
    M.Tokens.Set(T.Token, uint64_t(0x70 + T.Selector) << 16);
    EXPECT_EQ(DecodeDeviceLocation((T.Selector << 20) | (2u << 16) | 0xE0), ((0x70 + T.Selector) << 8) | 0xE0)
        << "selector " << T.Selector;
  }
}

TEST_F(DxeTest, PciConfigAddressAsksTheRegisterAccessProtocol) {
  gDxe.RegisterAccess = Core.RegisterAccess();
  // Adding a fixed base to the requested word lets the test see exactly which word was asked for.
  Core.ResolveRegister = [](const RegAccessDescriptor &D) { return UINTN(0x12340000u) + D.Address; };

  // The expected words match bus << 20 | device << 15 | function << 12 | register. In the second
  // call, masking to 5, 3 and 12 bits turns 0x3F, 0xF and 0x1FFF into 0x1F, 7 and 0xFFF, giving
  // 0x1FFFFF.
  EXPECT_EQ(PciConfigAddress(0x3A, 0, 1, 0x140), 0x12340000u + 0x03A01140u);
  // Fields are masked into the address word.
  EXPECT_EQ(PciConfigAddress(0x01, 0x3F, 0xF, 0x1FFF), 0x12340000u + 0x001FFFFFu);
  // 0xF8000 is bus 0, device 31 (0x1F << 15), function 0 in that layout.
  EXPECT_EQ(LpcBridgeConfigAddress(), 0x12340000u + 0xF8000u);

  // Each of the three addresses costs one protocol call.
  ASSERT_EQ(Core.RegisterAccessCalls.size(), 3u);
  const uint32_t Words[] = {0x03A01140, 0x001FFFFF, 0xF8000};
  for (size_t I = 0; I < 3; I++) {
    EXPECT_EQ(Core.RegisterAccessCalls[I].Address, Words[I]);
    EXPECT_EQ(Core.RegisterAccessCalls[I].Location, 0u);
    EXPECT_EQ(Core.RegisterAccessCalls[I].Attribute, 0x200u);
    EXPECT_EQ(Core.RegisterAccessCalls[I].HostData, nullptr);
  }
}

TEST_F(DxeTest, PciConfigAddressWithoutTheProtocolUsesTheKeptBase) {
  // With no protocol, the address is the kept base plus the same word: 0xE0000000 + 0x03A01140.
  gDxe.PcieBase = 0xE0000000;
  EXPECT_EQ(PciConfigAddress(0x3A, 0, 1, 0x140), 0xE3A01140u);
  EXPECT_EQ(LpcBridgeConfigAddress(), 0xE00F8000u);
  EXPECT_TRUE(Core.RegisterAccessCalls.empty());
  EXPECT_EQ(M.ServiceCalls("LocateProtocol"), 0u);
}

TEST_F(DxeTest, EcamAddressAndSecondaryBusUseTheKeptBase) {
  gDxe.PcieBase = TEST_PCIE_BASE;
  // The token holds a different base, so a wrong result would show if it were read.
  M.Tokens.Set(TOKEN_PCIE_BASE, 0xDEAD0000);  // never read again
  // 0x0121C02C is 0x12 << 20 | 3 << 15 | 4 << 12 | 0x2C.
  EXPECT_EQ(EcamConfigAddress(0x12, 3, 4, 0x2C), TEST_PCIE_BASE + 0x0121C02C);

  auto Port = std::make_shared<PciFunction>(0x8086, 0x1234);
  Port->MakeBridge();
  // In a PCI bridge header, the dword at 0x18 holds primary bus 0x00, secondary 0x36 and
  // subordinate 0x37.
  Port->Set(0x18, 4, 0x00373600);
  M.AddPci(0x20, 1, 0, Port);
  EXPECT_EQ(BridgeSecondaryBus(0x20, 1, 0), 0x36);
  // A single 4-byte read at 0x20 << 20 | 1 << 15 | 0x18 from the kept base.
  EXPECT_EQ(M.HardwareAccesses(), (std::vector<Access>{MmioR(4, TEST_PCIE_BASE + 0x02008018, 0x00373600)}));
  EXPECT_EQ(M.ServiceCalls("Token.Get64"), 0u);
}

}  // namespace
