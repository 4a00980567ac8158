// Processor register addressing: box types to bus, device and function,
// the one-entry cache in the host data, the CSR column of the register
// access service, and every stop with its message.
#include <gtest/gtest.h>

#include <string>

#include "Csr.h"
#include "RegisterAccess.h"
#include "SiliconFixture.h"

using namespace KorvanePei;
using namespace sim;

namespace {

// What the last stop handed to the observer.
std::string gStopMessage;
// Arguments of the last stop; RecordStop always copies five of them, whatever the message uses.
std::vector<uint32_t> gStopValues;

// Stop observer installed by the fixture; it reads exactly five values from Values, so every
// caller must hand it at least five.
void RecordStop(const char *Message, const uint32_t *Values) {
  gStopMessage = Message;
  gStopValues.assign(Values, Values + 5);
}

// Low segment bases; a socket's translations start at its own base.
constexpr uint32_t SOCKET0_BASE = 0x80000000;
constexpr uint32_t SOCKET1_BASE = 0x90000000;

// Two sockets: socket 0 on buses 0x00-0x05 with the FPGA, socket 1 on
// buses 0x80-0x85 in its own segment; instance divisor 3.
class CsrTest : public PeiTest {
 protected:
  // Socket 0's bus table maps index n to bus n and socket 1's to 0x80 + n, for indexes 0 to 5;
  // both sockets present, the FPGA flag on socket 0 only.
  CsrTest() {
    Host.SegmentBaseLow[0] = SOCKET0_BASE;
    Host.SegmentBaseLow[1] = SOCKET1_BASE;
    for (uint8_t Bus = 0; Bus < 6; Bus++) {
      Host.SocketBus[0][Bus] = Bus;
      Host.SocketBus[1][Bus] = uint8_t(0x80 + Bus);
    }
    Host.SocketPresent = 0x3;
    Host.FpgaPresent = 0x1;
    Host.InstanceDivisor = 3;
    // The observer and cleared globals make each test see only its own stop.
    KorvanePeiCsrStopObserver = RecordStop;
    gStopMessage.clear();
    gStopValues.clear();
  }
  // Unhooks the observer so later code does not write into this file's globals once the fixture is
  // gone.
  ~CsrTest() override { KorvanePeiCsrStopObserver = nullptr; }

  // Builds a CSR descriptor: box, block, width and offset packed into the address word, socket and
  // instance into the location word, bound to this fixture's host data.
  RegAccessDescriptor Csr(UINT32 Box, UINT32 Block, UINT32 Instance, UINT32 Socket, UINT32 Offset = 0,
                          UINT32 Width = REG_WIDTH_32) {
    return {CsrAddressWord(Box, Block, Width, Offset), CsrLocationWord(Socket, Instance),
            RegAttribute(REG_TYPE_CSR, 0), &Host};
  }

  // Example: socket 1, bus 0x81, device 9, function 5, offset 0x84 gives 0x90000000 + 0x08100000 +
  // 0x48000 + 0x5000 + 0x84 = 0x9814D084.
  static uint32_t Expected(uint32_t Base, uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Offset) {
    return Base + (Bus << 20) + (Device << 15) + (Function << 12) + Offset;
  }

  // Value-initialized, so fields the tests don't set start at zero: CpuType 0, CacheEnable 0,
  // CacheKey 0.
  HostData Host{};
};

// One translation: the descriptor's inputs and the bus, device and function the address must
// decode to.
struct BoxCase {
  const char *Name;
  UINT32 Box, Block, Instance, Socket, Offset;
  uint32_t Bus, Device, Function;
};

void PrintTo(const BoxCase &C, std::ostream *Os) { *Os << C.Name; }

class CsrBoxes : public CsrTest, public ::testing::WithParamInterface<BoxCase> {};

// Translation must succeed, land on the expected bus, device and function under the socket's base,
// and touch no hardware.
TEST_P(CsrBoxes, TranslateToBusDeviceFunction) {
  const BoxCase &C = GetParam();
  RegAccessDescriptor D = Csr(C.Box, C.Block, C.Instance, C.Socket, C.Offset);
  UINTN Address = 0;
  // On a stop, the recorded message is printed to show which check fired.
  ASSERT_FALSE(M.StopsInDeadLoop([&] { EXPECT_EQ(RegGetAddress(&D, &Address), EFI_SUCCESS); })) << gStopMessage;
  uint32_t Base = C.Socket == 0 ? SOCKET0_BASE : SOCKET1_BASE;
  // On mismatch the address is split back into bus, device and function to show which field went
  // wrong.
  EXPECT_EQ(Address, Expected(Base, C.Bus, C.Device, C.Function, C.Offset))
      << std::hex << "got " << Address << " bus " << ((Address >> 20) & 0xFF) << " dev " << ((Address >> 15) & 31)
      << " fn " << ((Address >> 12) & 7);
  EXPECT_TRUE(M.HardwareAccesses().empty());
}

// Buses come from the fixture's tables: socket 0 bus index n is n, socket 1's is 0x80 + n. The CHA
// cases show instances packed eight per device from device 8, so instance 13 gives device 9,
// function 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsrBoxes,
    ::testing::Values(BoxCase{"ChaInstance13", 0, 0, 13, 1, 0x84, 0x81, 9, 5},
                      BoxCase{"Cha2Instance27", 2, 0, 27, 0, 0x10, 1, 23, 3},
                      BoxCase{"Pcu", 4, 6, 0, 1, 0x0, 0x81, 30, 6},
                      BoxCase{"M2memInstance1", 6, 1, 1, 0, 0x40, 2, 9, 1},
                      BoxCase{"Box7Instance4Divisor3", 7, 1, 4, 0, 0x8, 2, 12, 5},
                      BoxCase{"Box7OtherBlockIsFunction4", 7, 3, 7, 0, 0x8, 2, 0, 4},
                      BoxCase{"Box8BlockTwoSkipsToThree", 8, 2, 5, 0, 0x0, 2, 23, 7},
                      BoxCase{"Kti", 9, 3, 2, 1, 0x0, 0x83, 16, 3},
                      BoxCase{"Box10Instance1", 10, 2, 1, 0, 0x0, 3, 18, 6},
                      BoxCase{"Box11", 11, 1, 5, 0, 0x0, 2, 13, 3},
                      BoxCase{"KtiMessageInstance4", 12, 1, 4, 0, 0x0, 3, 21, 5},
                      BoxCase{"IioPcieDmi", 13, 0, 3, 0, 0x0, 0, 0, 0},
                      BoxCase{"IioPcieInstance5", 14, 0, 5, 0, 0x100, 2, 0, 0},
                      BoxCase{"IioPcieInstance0", 14, 0, 0, 1, 0x100, 0x80, 0, 0},
                      BoxCase{"NtbInstance20", 15, 0, 20, 0, 0x0, 5, 0, 0},
                      BoxCase{"IioCb", 16, 7, 9, 0, 0x0, 0, 4, 7},
                      BoxCase{"VtdInstance3", 17, 3, 3, 0, 0x0, 3, 5, 4},
                      BoxCase{"DfxBlock4Instance7", 18, 4, 7, 0, 0x0, 0, 7, 4},
                      BoxCase{"DfxBlock0Instance6", 18, 0, 6, 1, 0x0, 0x82, 7, 1},
                      BoxCase{"DfxBlock3", 18, 3, 20, 1, 0x0, 0x80, 7, 7},
                      BoxCase{"Ubox", 19, 2, 0, 0, 0x0, 0, 8, 2},
                      BoxCase{"Fpga", 20, 5, 0, 0, 0x0, 0, 16, 0},
                      // The first and last instance each rule allows.
                      BoxCase{"Cha0Instance0", 0, 0, 0, 0, 0x0, 1, 8, 0},
                      BoxCase{"Cha0Instance7", 0, 0, 7, 0, 0x0, 1, 8, 7},
                      BoxCase{"Cha0Instance8", 0, 0, 8, 0, 0x0, 1, 9, 0},
                      BoxCase{"Cha1Instance27", 1, 0, 27, 1, 0x0, 0x81, 17, 3},
                      BoxCase{"ChabcBlock3", 3, 3, 0, 0, 0x0, 1, 29, 3},
                      BoxCase{"VcuBlock7", 5, 7, 0, 1, 0x0, 0x81, 31, 7},
                      BoxCase{"M2memInstance0", 6, 0, 0, 1, 0x0, 0x82, 8, 0},
                      BoxCase{"Box7Instance0", 7, 0, 0, 0, 0x0, 2, 10, 0},
                      BoxCase{"Box7Instance5", 7, 1, 5, 0, 0x0, 2, 13, 1},
                      BoxCase{"Box7Instance6IsDevice0", 7, 0, 6, 0, 0x0, 2, 0, 0},
                      BoxCase{"Box8Instance2", 8, 0, 2, 0, 0x0, 2, 22, 4},
                      BoxCase{"Box8Instance3", 8, 1, 3, 1, 0x0, 0x82, 23, 1},
                      BoxCase{"Box8Instance29Device31", 8, 0, 29, 0, 0x0, 2, 31, 4},
                      BoxCase{"KtiInstance0", 9, 0, 0, 0, 0x0, 3, 14, 0},
                      BoxCase{"Box10Instance0", 10, 0, 0, 1, 0x0, 0x83, 18, 0},
                      BoxCase{"Box11Instance0", 11, 0, 0, 0, 0x0, 2, 10, 2},
                      BoxCase{"KtiMessageInstance0", 12, 2, 0, 0, 0x0, 3, 22, 3},
                      BoxCase{"KtiMessageInstance2", 12, 0, 2, 0, 0x0, 3, 22, 4},
                      BoxCase{"KtiMessageInstance3", 12, 1, 3, 1, 0x0, 0x83, 23, 1},
                      BoxCase{"IioPcieDmiInstance0", 13, 0, 0, 1, 0x0, 0x80, 0, 0},
                      BoxCase{"IioPcieInstance1", 14, 0, 1, 0, 0x0, 1, 0, 0},
                      BoxCase{"IioPcieInstance4", 14, 0, 4, 0, 0x0, 1, 3, 0},
                      BoxCase{"IioPcieInstance20", 14, 0, 20, 1, 0x0, 0x85, 3, 0},
                      BoxCase{"NtbInstance1", 15, 0, 1, 1, 0x0, 0x81, 0, 0},
                      BoxCase{"IioCbInstance0", 16, 0, 0, 1, 0x0, 0x80, 4, 0},
                      BoxCase{"VtdInstance0", 17, 0, 0, 1, 0x0, 0x80, 5, 0},
                      BoxCase{"VtdInstance5", 17, 5, 5, 0, 0x0, 5, 5, 6},
                      BoxCase{"DfxBlock2Instance5", 18, 2, 5, 1, 0x0, 0x85, 7, 7},
                      BoxCase{"DfxBlock2Instance6IsBus0", 18, 2, 6, 1, 0x0, 0, 7, 7},
                      BoxCase{"DfxBlock0Instance0", 18, 0, 0, 1, 0x0, 0x80, 7, 0},
                      BoxCase{"DfxBlock0Instance20", 18, 0, 20, 1, 0x0, 0x85, 7, 3},
                      BoxCase{"DfxBlock1", 18, 1, 0, 1, 0x0, 0x80, 7, 0},
                      BoxCase{"DfxBlock5", 18, 5, 0, 1, 0x0, 0x80, 7, 4},
                      BoxCase{"FpgaBlock0", 20, 0, 0, 0, 0x0, 0, 16, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// One stopping descriptor: host settings, the message expected and the values it carries, listed
// without the zero padding.
struct StopCase {
  const char *Name;
  UINT32 Box, Block, Instance, Socket;
  UINT8 CpuType;
  UINT8 Divisor;
  const char *Message;
  std::vector<uint32_t> Values;
};

void PrintTo(const StopCase &C, std::ostream *Os) { *Os << C.Name; }

class CsrStops : public CsrTest, public ::testing::WithParamInterface<StopCase> {};

// A stop leaves the caller's address as it was (0x55), caches nothing, and counts exactly one dead
// loop.
TEST_P(CsrStops, InCpuDeadLoopWithTheMessage) {
  const StopCase &C = GetParam();
  Host.CpuType = C.CpuType;
  Host.InstanceDivisor = C.Divisor;
  // Cache enabled so that a stop reached after caching would show up in CacheKey.
  Host.CacheEnable = 1;
  RegAccessDescriptor D = Csr(C.Box, C.Block, C.Instance, C.Socket);
  UINTN Address = 0x55;
  EXPECT_TRUE(M.StopsInDeadLoop([&] { RegGetAddress(&D, &Address); }));
  EXPECT_EQ(gStopMessage, C.Message);
  // Padded with zeros to five, the count RecordStop always copies.
  std::vector<uint32_t> Values = C.Values;
  Values.resize(5, 0);
  EXPECT_EQ(gStopValues, Values);
  EXPECT_EQ(Address, 0x55u);
  EXPECT_EQ(Host.CacheKey, 0u);  // nothing cached
  EXPECT_EQ(M.DeadLoops, 1u);
}

// Most cases use CPU type 0 and divisor 3, as the fixture does; the CpuType1 cases change only the
// CPU type, Box11ColumnPastTable uses divisor 10 and DivisorZero divisor 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsrStops,
    ::testing::Values(
        StopCase{"SocketAbsent", 4, 0, 0, 2, 0, 3, "\nInvalid Socket Id %d. \n", {2}},
        StopCase{"FpgaAbsent", 20, 0, 0, 1, 0, 3, "\nInvalid Socket Id %d. \n", {1}},
        StopCase{"SocketPastHostData", 4, 0, 0, 33, 0, 3, "\nInvalid Socket Id %d. \n", {33}},
        StopCase{"IioPcieInstance21", 14, 0, 21, 0, 0, 3, "\nInvalid IIO_PCIE BoxInstance %d. \n", {21}},
        StopCase{"DfxBlock0Instance21", 18, 0, 21, 0, 0, 3, "\nInvalid IIO_PCIE BoxInstance %d. \n", {21}},
        StopCase{"NtbInstance0", 15, 0, 0, 0, 0, 3, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n", {0}},
        StopCase{"NtbInstance21", 15, 0, 21, 0, 0, 3, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n", {21}},
        StopCase{"VtdInstance6", 17, 0, 6, 0, 0, 3, "\nInvalid BOX_IIO_VTD BoxInstance %d. \n", {6}},
        StopCase{"DfxBlock6", 18, 6, 0, 0, 0, 3, "\nInvalid BoxType %d, Functional block %d. \n", {18, 6}},
        StopCase{"BoxType21", 21, 0, 0, 0, 0, 3, "\nInvalid BoxType %d. \n", {21}},
        StopCase{"CpuType1Kti", 9, 0, 0, 0, 1, 3, "\nInvalid Cpu type.\n", {}},
        StopCase{"CpuType1Box7", 7, 0, 0, 0, 1, 3, "\nInvalid Cpu type.\n", {}},
        StopCase{"CpuType1Pcu", 4, 0, 0, 0, 1, 3, "\nInvalid PCU Box Instance Number %d. \n", {0}},
        StopCase{"CpuType1IioCb", 16, 0, 2, 0, 1, 3, "\nInvalid IIO CB Box Instance Number %d. \n", {2}},
        StopCase{"ChaInstance28", 1, 0, 28, 0, 0, 3, "\nInvalid CHA Box Instance Number %d. \n", {28}},
        StopCase{"ChabcInstance1", 3, 0, 1, 0, 0, 3, "\nInvalid CHABC Box Instance Number %d. \n", {1}},
        StopCase{"VcuInstance1", 5, 0, 1, 0, 0, 3, "\nInvalid VCU Box Instance Number %d. \n", {1}},
        StopCase{"M2memInstance2", 6, 0, 2, 0, 0, 3, "\nInvalid M2MEM Box Instance Number %d. \n", {2}},
        StopCase{"KtiInstance3", 9, 0, 3, 0, 0, 3, "\nInvalid KTI Box Instance Number %d. \n", {3}},
        StopCase{"KtiMessageInstance5", 12, 0, 5, 0, 0, 3, "\nInvalid KTI Box Instance Number %d. \n", {5}},
        StopCase{"Box10Instance2", 10, 0, 2, 0, 0, 3, "\nInvalid Box instance.\n", {}},
        StopCase{"DmiInstance4", 13, 0, 4, 0, 0, 3, "\nInvalid IIO PCIE DMI Box Instance Number %d. \n", {4}},
        StopCase{"DfxInstance21Block1", 18, 1, 21, 0, 0, 3, "\nInvalid IIO DFX Box Instance Number %d. \n", {21}},
        StopCase{"UboxInstance1", 19, 0, 1, 0, 0, 3, "\nInvalid Ubox Instance Number %d. \n", {1}},
        StopCase{"FpgaInstance1", 20, 0, 1, 0, 0, 3, "\nInvalid FPGA Instance number %d. \n", {1}},
        StopCase{"Box8Device32", 8, 0, 30, 0, 0, 3,
                 "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n", {32, 8, 30}},
        StopCase{"M2memBlock2", 6, 2, 1, 0, 0, 3,
                 "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
                 {2, 0, 0, 6, 1}},
        StopCase{"Box8FunctionPast7", 8, 4, 2, 0, 0, 3,
                 "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
                 {4, 0, 0, 8, 2}},
        StopCase{"FunctionalBlock8", 4, 8, 0, 0, 0, 3,
                 "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
                 {8, 0, 0, 4, 0}},
        StopCase{"Box11ColumnPastTable", 11, 0, 9, 0, 0, 10,
                 "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
                 {0, 0, 0, 11, 9}},
        StopCase{"DivisorZero", 7, 0, 1, 0, 0, 0, "\nInvalid box instance divisor %d. \n", {0}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A descriptor without host data stops before any translation, with its own message.
TEST_F(CsrTest, DescriptorWithoutHostDataStops) {
  RegAccessDescriptor D = Csr(4, 0, 0, 0);
  D.HostData = nullptr;
  UINTN Address = 0;
  EXPECT_TRUE(M.StopsInDeadLoop([&] { CsrGetAddress(&D, &Address); }));
  EXPECT_EQ(gStopMessage, "\nMissing host data for CSR access.\n");
}

// A cache hit needs the same page key and location word; it answers without consulting the socket
// tables, which the second lookup proves by passing with no socket present.
TEST_F(CsrTest, CacheAnswersWithoutTheTopology) {
  Host.CacheEnable = 1;
  RegAccessDescriptor First = Csr(0, 0, 13, 1, 0x84);
  UINTN Address = 0;
  ASSERT_EQ(CsrGetAddress(&First, &Address), EFI_SUCCESS);
  // The translated page with offset 0; the cache stores this base and adds the descriptor's offset
  // back.
  const uint32_t Page = Expected(SOCKET1_BASE, 0x81, 9, 5, 0);
  EXPECT_EQ(Address, Page + 0x84);
  // The key is the address word's bits 12-31; the offset in bits 0-11 is not part of it.
  EXPECT_EQ(Host.CacheKey, First.Address & 0xFFFFF000);
  EXPECT_EQ(Host.CacheLocation, First.Location);
  EXPECT_EQ(Host.CacheBase, Page);

  // With the socket gone from the topology, a full translation would stop.
  Host.SocketPresent = 0;
  // Differs from First only in offset 0x9C, below bit 12, so the key still matches.
  RegAccessDescriptor Second = Csr(0, 0, 13, 1, 0x9C);
  ASSERT_FALSE(M.StopsInDeadLoop([&] { EXPECT_EQ(CsrGetAddress(&Second, &Address), EFI_SUCCESS); }));
  EXPECT_EQ(Address, Page + 0x9C);

  // Another instance misses the cache and translates in full.
  RegAccessDescriptor Other = Csr(0, 0, 14, 1, 0x9C);
  // Instance 14 changes the location word, so this misses and the full translation hits the absent
  // socket.
  EXPECT_TRUE(M.StopsInDeadLoop([&] { CsrGetAddress(&Other, &Address); }));
  EXPECT_EQ(gStopMessage, "\nInvalid Socket Id %d. \n");
}

// The cache answers only for the very register page and location it holds:
// a descriptor that differs from the cached one in any bit of the page key
// (address bits 12-31) or of the location word is translated in full.
TEST_F(CsrTest, CacheKeyIsEveryBitOfPageAndLocation) {
  // PCU, block 2, socket 1, offset 0x84 fills the cache; its key and location are saved for every
  // later lookup.
  Host.CacheEnable = 1;
  RegAccessDescriptor Cached = Csr(4, 2, 0, 1, 0x84);  // PCU, socket 1
  UINTN Address = 0;
  ASSERT_EQ(CsrGetAddress(&Cached, &Address), EFI_SUCCESS);
  const UINT32 Key = Host.CacheKey, Location = Host.CacheLocation;
  // Base planted in the cache so a hit is recognizable: any result in this page came from the
  // cache.
  constexpr UINT32 POISON = 0x5A5A5000;  // no translation of this host lands here

  // Restores the cache to the saved key and location with the planted base before each lookup;
  // true when the translation finished without stopping.
  auto Lookup = [&](UINT32 Csr, UINT32 Loc, UINTN *Out) {
    Host.CacheKey = Key;
    Host.CacheLocation = Location;
    Host.CacheBase = POISON;
    RegAccessDescriptor D = {Csr, Loc, RegAttribute(REG_TYPE_CSR, 0), &Host};
    return !M.StopsInDeadLoop([&] { CsrGetAddress(&D, Out); });
  };
  // Same descriptor: must hit and return the planted base plus the offset.
  ASSERT_TRUE(Lookup(Cached.Address, Cached.Location, &Address));
  EXPECT_EQ(Address, POISON | 0x84u) << "the cached page itself";

  // A flip that makes the descriptor invalid ends in a stop and is skipped; one that translates
  // must not return the planted page, since that would be a hit on a different key.
  for (UINT32 Bit = 12; Bit < 32; Bit++) {
    UINTN Out = POISON;
    if (Lookup(Cached.Address ^ (1u << Bit), Cached.Location, &Out)) {
      EXPECT_NE(Out & ~UINTN(0xFFF), UINTN(POISON)) << "address bit " << Bit << " left out of the key";
    }
  }
  // Every bit of the location word is checked, not only the socket and instance fields.
  for (UINT32 Bit = 0; Bit < 32; Bit++) {
    UINTN Out = POISON;
    if (Lookup(Cached.Address, Cached.Location ^ (1u << Bit), &Out)) {
      EXPECT_NE(Out & ~UINTN(0xFFF), UINTN(POISON)) << "location bit " << Bit << " left out of the key";
    }
  }
}

// CacheEnable stays 0 from value-initialization, yet the base is still stored; moving socket 0's
// bus 1 to 0x40 and translating again returns the new bus, so the stored base was not read.
TEST_F(CsrTest, DisabledCacheIsStillWrittenButNeverRead) {
  RegAccessDescriptor D = Csr(4, 2, 0, 0, 0x10);
  UINTN Address = 0;
  ASSERT_EQ(CsrGetAddress(&D, &Address), EFI_SUCCESS);
  EXPECT_EQ(Host.CacheBase, Expected(SOCKET0_BASE, 1, 30, 2, 0));
  Host.SocketBus[0][1] = 0x40;
  ASSERT_EQ(CsrGetAddress(&D, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, Expected(SOCKET0_BASE, 0x40, 30, 2, 0x10));
}

// Extra bits 12 and 15 are set in the address word and the attribute carries width field 0xF plus
// upper bits 0xABCD0000.
TEST_F(CsrTest, PseudoOffsetAndWidthCodeGoBackToTheCaller) {
  RegAccessDescriptor D = Csr(4, 2, 0, 0, 0x84, REG_WIDTH_16);
  D.Address |= 0x9000;  // pseudo-offset flag and the carried bit 12
  D.Attribute = RegAttribute(REG_TYPE_CSR, 0xF) | 0xABCD0000;
  UINTN Address = 0;
  ASSERT_EQ(CsrGetAddress(&D, &Address), EFI_SUCCESS);
  // After the call the address word keeps only 0x04020000: offset 0x84 and the 0x9000 bits are
  // gone.
  EXPECT_EQ(D.Address, 0x04020000u);
  EXPECT_EQ(D.Attribute, 0xABCD0002u);  // width code 0, other bits carried
  // The returned address is the page itself, offset 0.
  EXPECT_EQ(Address, Expected(SOCKET0_BASE, 1, 30, 2, 0));

  // A 64-bit descriptor comes back with width code 3 in the attribute and its address word rebuilt
  // with that width and the offset kept.
  RegAccessDescriptor Wide = Csr(4, 2, 0, 0, 0x84, REG_WIDTH_64);
  ASSERT_EQ(CsrGetAddress(&Wide, &Address), EFI_SUCCESS);
  EXPECT_EQ(RegAttrWidth(Wide.Attribute), 3u);
  EXPECT_EQ(Wide.Address, CsrAddressWord(4, 2, 3, 0x84));
}

TEST_F(CsrTest, RegisterAccessThroughTheCsrColumn) {
  auto Pcu = std::make_shared<PciFunction>(0x8086, 0x2083);
  // Socket 0's bus table maps index 1 to bus 1, so this function answers the PCU block-2
  // translation.
  M.AddPci(1, 30, 2, Pcu);  // socket 0's bus 1: PCU, functional block 2
  Pcu->Set(0x90, 4, 0x11223344);
  Pcu->Set(0x94, 4, 0x55667788);
  const uint64_t R = TEST_PCIE_BASE + Machine::EcamOffset(1, 30, 2, 0x90);

  // A 16-bit read at 0x90 gives the low half of 0x11223344.
  RegAccessDescriptor Read = Csr(4, 2, 0, 0, 0x90, REG_WIDTH_16);
  UINT32 Value = 0;
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegRead(&Read, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x3344u);

  RegAccessDescriptor Write = Csr(4, 2, 0, 0, 0x94, REG_WIDTH_32);
  UINT32 New = 0xCAFEBABE;
  EXPECT_EQ(RegWrite(&Write, &New), EFI_SUCCESS);

  // A 64-bit modify reads both dwords, ANDs then ORs each byte, least significant first, and
  // writes both back: 0x11223344 | 0x80000000 = 0x91223344, and 0xCAFEBABE with its low byte
  // cleared, then ORed with 1, gives 0xCAFEBA01.
  RegAccessDescriptor Modify = Csr(4, 2, 0, 0, 0x90, REG_WIDTH_64);
  const UINT8 And[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
  const UINT8 Or[8] = {0, 0, 0, 0x80, 0x01, 0, 0, 0};
  EXPECT_EQ(RegModify(&Modify, And, Or), EFI_SUCCESS);

  // Exact order and width of every access from the read onward: one read, one write, then two
  // reads and two writes for the 64-bit modify.
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{
                                           MmioR(2, R, 0x3344),
                                           MmioW(4, R + 4, 0xCAFEBABE),
                                           MmioR(4, R, 0x11223344),
                                           MmioR(4, R + 4, 0xCAFEBABE),
                                           MmioW(4, R, 0x91223344),
                                           MmioW(4, R + 4, 0xCAFEBA01),
                                       }));
}

// Four rows of the function table, eight columns each; the last two columns of every row checked
// hold 0xFF.
TEST(CsrFunctionTableRows, AsTheProcessorLaysThemOut) {
  const UINT8 Row7[8] = {0, 4, 0, 0, 4, 0, 0xFF, 0xFF};
  const UINT8 Row11[8] = {2, 6, 2, 2, 6, 2, 0xFF, 0xFF};
  const UINT8 Row17[8] = {0, 1, 2, 4, 5, 6, 0xFF, 0xFF};
  const UINT8 Row18[8] = {0, 0, 7, 7, 4, 4, 0xFF, 0xFF};
  for (int I = 0; I < 8; I++) {
    EXPECT_EQ(CsrFunctionTable[7][I], Row7[I]);
    EXPECT_EQ(CsrFunctionTable[11][I], Row11[I]);
    EXPECT_EQ(CsrFunctionTable[17][I], Row17[I]);
    EXPECT_EQ(CsrFunctionTable[18][I], Row18[I]);
  }
}

}  // namespace
