// Reading the station-address text out of the network controller's Vital
// Product Data: capability walk, the read handshake, the resource walk and
// the bounds that keep the copy inside the caller's area.
#include <array>
#include <string>
#include <vector>

#include "DxeFixture.h"
#include "NetworkController.h"
#include "VpdReader.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

constexpr uint8_t BUS = 0x3A;
constexpr uint8_t VPD_CAP = 0x60;
constexpr uint64_t CFG = TEST_PCIE_BASE + (uint64_t(BUS) << 20);
// The VPD address register is two bytes into the capability, and its data register follows two
// bytes later (read as a dword at ADDR_REG + 2 below). With BUS 0x3A, CFG is TEST_PCIE_BASE +
// 0x3A00000.
constexpr uint64_t ADDR_REG = CFG + VPD_CAP + 2;
constexpr size_t GUARD = 32;

// Twelve bytes fill one entry exactly, so no NUL padding is compared.
std::string Text(char C) { return std::string(12, C); }

class VpdTest : public DxeTest {
 protected:
  VpdTest() {
    gDxe.BootServices = Core.BootServices();
    gDxe.RegisterAccess = Core.RegisterAccess();
    gDxe.PcieBase = TEST_PCIE_BASE;
    // Every test starts with a power-management capability at 0x40, so the capability walk reads
    // the pointer at 0x34, finds 0x40 and has to follow links from there, as the trace in
    // WithoutVpdCapabilityNothingIsReadFromTheVpd shows.
    Nic->AddCapability(0x40, PCI_CAP_ID_POWER_MANAGEMENT);
    M.AddPci(BUS, 0, 0, Nic);
    // The first MAC_TEXT_AREA_SIZE bytes start at zero and the GUARD bytes after them hold 0xEE,
    // so ExpectArea can catch a stray write past the area.
    Buffer.fill(0);
    for (size_t I = MAC_TEXT_AREA_SIZE; I < Buffer.size(); I++) Buffer[I] = 0xEE;
  }

  // Places the image behind a VPD capability at 0x60 and adds a PCI Express capability at 0x70
  // after it, so the walk passes the VPD capability before the list ends.
  void WithVpd(const std::vector<uint8_t> &Image) {
    Nic->AddVpd(VPD_CAP, Image);
    Nic->AddCapability(0x70, PCI_CAP_ID_PCI_EXPRESS);
  }

  EFI_STATUS Read() { return ReadVpdMacText(BUS, Buffer.data()); }

  std::string Entry(size_t K) const {
    return std::string(reinterpret_cast<const char *>(&Buffer[K * MAC_TEXT_ENTRY_SIZE]), MAC_TEXT_ENTRY_SIZE);
  }

  // The area holds Expected in its first entries and zeros after them, and
  // nothing past it was written.
  void ExpectArea(const std::vector<std::string> &Expected) const {
    for (size_t K = 0; K < MAC_TEXT_ENTRIES; K++) {
      // A shorter expectation such as "ABC" is padded with NULs to 12 bytes, which requires the
      // rest of that entry to stay zero.
      std::string Want = K < Expected.size() ? Expected[K] : std::string(12, '\0');
      Want.resize(12, '\0');
      EXPECT_EQ(Entry(K), Want) << "entry " << K;
    }
    for (size_t I = MAC_TEXT_AREA_SIZE; I < Buffer.size(); I++) {
      // ASSERT stops at the first stray byte instead of reporting every guard byte.
      ASSERT_EQ(Buffer[I], 0xEE) << "written past the area at " << I;
    }
  }

  // The image was allocated once from boot-services pool and freed.
  void ExpectImageFreed() const {
    // The reader allocates the image even when it later fails, so every path that gets past
    // allocation must show exactly this one allocation.
    ASSERT_EQ(Core.Pool.size(), 1u);
    EXPECT_EQ(Core.Pool[0].Size, VPD_IMAGE_SIZE);
    EXPECT_EQ(Core.Pool[0].Type, EfiBootServicesData);
    EXPECT_TRUE(Core.EveryAllocationFreedOnce());
  }

  std::shared_ptr<NetworkFunction> Nic = std::make_shared<NetworkFunction>(0x8086, 0x1572);
  std::array<uint8_t, MAC_TEXT_AREA_SIZE + GUARD> Buffer{};
};

// ---- Images that differ only in data ---------------------------------------

struct WalkCase {
  const char *Name;
  std::vector<uint8_t> Image;
  EFI_STATUS Status;
  std::vector<std::string> Entries;
};
// A case shows as its name in test listings and failures.
void PrintTo(const WalkCase &C, std::ostream *Os) { *Os << C.Name; }

std::vector<VpdField> ManyFields(size_t Count, size_t Length) {
  std::vector<VpdField> Fields;
  for (size_t I = 0; I < Count; I++) {
    Fields.push_back({I == 0 ? "V2" : "Z" + std::to_string(I % 10), std::string(Length, char('A' + I))});
  }
  return Fields;
}

std::vector<WalkCase> WalkCases() {
  auto Id = [] { return VpdImageBuilder().Identifier("Korvane onboard LAN"); };
  // The count announces 22 entries, but FirstTwenty expects copying to stop after 20 entries of 12
  // bytes each, with the first 12 of each 16-character value.
  std::vector<VpdField> Overlong = {{"VA", "F"}};  // 'F' - '0' = 22 entries announced
  for (const VpdField &F : ManyFields(22, 16)) Overlong.push_back(F);
  std::vector<std::string> FirstTwenty;
  for (size_t I = 0; I < 20; I++) FirstTwenty.push_back(std::string(12, char('A' + I)));

  return {
      {"FourEntriesWhateverTheLaterKeywords",
       Id().ReadOnly({{"PN", "X710-T4"}, {"VA", "4"}, {"V2", "1A2B3C4D5E6F"}, {"V3", "1A2B3C4D5E70"},
                      {"XX", "1A2B3C4D5E71"}, {"RV", "1A2B3C4D5E72"}})
           .End().Bytes(),
       EFI_SUCCESS,
       {"1A2B3C4D5E6F", "1A2B3C4D5E70", "1A2B3C4D5E71", "1A2B3C4D5E72"}},
      {"WithoutV2NothingIsCopied",
       Id().ReadOnly({{"VA", "4"}, {"V3", Text('1')}, {"V4", Text('2')}}).End().Bytes(), EFI_SUCCESS, {}},
      {"VaTwoCopiesTwo",
       Id().ReadOnly({{"VA", "2"}, {"V2", Text('1')}, {"V3", Text('2')}, {"V4", Text('3')}}).End().Bytes(),
       EFI_SUCCESS, {Text('1'), Text('2')}},
      {"WithoutVaNothingIsCopied", Id().ReadOnly({{"V2", Text('1')}}).End().Bytes(), EFI_SUCCESS, {}},
      {"FirstByteNotIdentifier", VpdImageBuilder().Raw({0x00, 0x82, 0x01, 0x00}).End().Bytes(), EFI_NOT_FOUND,
       {}},
      {"ReadWriteBeforeReadOnlyIsNotSearched",
       Id().ReadWrite({{"VA", "4"}, {"V2", Text('9')}, {"V3", Text('9')}})
           .ReadOnly({{"V2", Text('1')}, {"V3", Text('2')}})
           .End().Bytes(),
       EFI_SUCCESS, {}},
      {"ReadWriteAfterReadOnlyIsNotSearched",
       Id().ReadOnly({{"VA", "2"}, {"V2", Text('1')}, {"V3", Text('2')}})
           .ReadWrite({{"VA", "4"}, {"V2", Text('9')}, {"V3", Text('9')}, {"V4", Text('9')}, {"V5", Text('9')}})
           .End().Bytes(),
       EFI_SUCCESS, {Text('1'), Text('2')}},
      {"ShortFieldLeavesTheRestOfItsEntry",
       Id().ReadOnly({{"VA", "2"}, {"V2", "ABC"}, {"V3", Text('2')}}).End().Bytes(), EFI_SUCCESS,
       {"ABC", Text('2')}},
      {"OverlongFieldGivesItsFirstTwelve",
       Id().ReadOnly({{"VA", "2"}, {"V2", "0123456789ABCDEF"}, {"V3", "AABBCCDDEEFF"}}).End().Bytes(),
       EFI_SUCCESS, {"0123456789AB", "AABBCCDDEEFF"}},
      {"CountAboveTwentyStopsAtTheAreaEnd", Id().ReadOnly(Overlong).End().Bytes(), EFI_SUCCESS, FirstTwenty},
      {"ZeroLengthResourceEndsTheWalk", Id().Large(0x91, {}).Raw({0x33, 0x44}).Bytes(), EFI_SUCCESS, {}},
      {"UnknownTag", Id().Large(0x84, {1, 2, 3}).End().Bytes(), EFI_INVALID_PARAMETER, {}},
      {"IdentifierRunsPastTheAddressSpace", VpdImageBuilder().Raw({0x82, 0xFE, 0x7F}).Bytes(),
       EFI_INVALID_PARAMETER, {}},
      {"ResourceRunsPastTheAddressSpace", Id().Raw({0x90, 0xFF, 0xFF, 'V', 'A', 1, '1'}).Bytes(),
       EFI_INVALID_PARAMETER, {}},
  };
}

class VpdWalkTest : public VpdTest, public ::testing::WithParamInterface<WalkCase> {};

// The same checks run for every image: status, area contents, a single freed image allocation and
// the order of VPD reads.
TEST_P(VpdWalkTest, CopiesTheAnnouncedEntries) {
  WithVpd(GetParam().Image);

  EXPECT_EQ(Read(), GetParam().Status);

  ExpectArea(GetParam().Entries);
  ExpectImageFreed();
  // The VPD is read a dword at a time from address 0 on, each dword once.
  for (size_t I = 0; I < Nic->VpdReadsStarted.size(); I++) {
    // The first read starts at address 0 and each later read starts 4 bytes further on. A repeated
    // or skipped dword would break this sequence.
    ASSERT_EQ(Nic->VpdReadsStarted[I], 4 * I);
  }
  for (uint16_t Address : Nic->VpdReadsStarted) {
    EXPECT_LT(Address, VPD_ADDRESS_LIMIT);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, VpdWalkTest, ::testing::ValuesIn(WalkCases()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- The read handshake ------------------------------------------------------

TEST_F(VpdTest, OneReadIsAnAddressWriteFlagPollsAndADataRead) {
  // Dword address 4 covers image bytes 'C' (0x43), 0x78, 0x11 and 0x22, so a successful read
  // yields 0x22117843 in little-endian order.
  WithVpd({0x82, 0x02, 0x00, 'N', 'C', 0x78, 0x11, 0x22});
  const struct {
    uint32_t ReadyOn;
    EFI_STATUS Status;
  } Cases[] = {{1, EFI_SUCCESS}, {10002, EFI_SUCCESS}, {10003, EFI_LOAD_ERROR}, {VPD_NEVER_READY, EFI_LOAD_ERROR}};

  for (const auto &C : Cases) {
    SCOPED_TRACE(C.ReadyOn);
    Nic->VpdReadyOnPoll = C.ReadyOn;
    size_t Start = M.Trace.size();
    uint32_t Out = 0xDEADBEEF;

    EXPECT_EQ(VpdReadDword(ADDR_REG, 4, &Out), C.Status);

    std::vector<Access> Traffic = M.HardwareAccesses(Start);
    // On failure the loop makes 10001 not-ready reads plus one final not-ready read, which is
    // 10002 polls in all, the same count as the slowest success. Success shows bit 15 set (0x8004)
    // and is followed by the data read.
    size_t Polls = std::min<size_t>(C.ReadyOn, 10002);
    std::vector<Access> Expected = {MmioW(2, ADDR_REG, 0x0004)};
    for (size_t I = 1; I < Polls; I++) Expected.push_back(MmioR(2, ADDR_REG, 0x0004));
    if (C.Status == EFI_SUCCESS) {
      Expected.push_back(MmioR(2, ADDR_REG, 0x8004));
      Expected.push_back(MmioR(4, ADDR_REG + 2, 0x22117843));
      EXPECT_EQ(Out, 0x22117843u);
    } else {
      Expected.push_back(MmioR(2, ADDR_REG, 0x0004));
      // The output must stay unchanged when the handshake times out.
      EXPECT_EQ(Out, 0xDEADBEEFu) << "written although the read failed";
    }
    EXPECT_EQ(Traffic, Expected);
  }

  // Addresses are 15 bits: one beyond is refused without touching the device.
  size_t Start = M.Trace.size();
  uint32_t Out = 0;
  // 0x8000 is one past the largest 15-bit address, 0x7FFF.
  EXPECT_EQ(VpdReadDword(ADDR_REG, 0x8000, &Out), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
}

TEST_F(VpdTest, AnyFailedReadFailsTheWholeReadAndLeavesTheAreaAlone) {
  WithVpd(VpdImageBuilder()
              .Identifier("LAN")
              .ReadOnly({{"VA", "2"}, {"V2", Text('1')}, {"V3", Text('2')}})
              .End()
              .Bytes());
  // The first dword, one inside the identifier string, and the one that
  // ends the read-only resource and the second entry.
  for (uint16_t Failing : {0, 4, 40}) {
    SCOPED_TRACE(Failing);
    Nic->VpdReadsStarted.clear();
    // Only the read started at Failing never becomes ready. Every other read completes normally.
    Nic->VpdReadyOnPollAt = {{Failing, VPD_NEVER_READY}};
    // The area and guard are reset so each iteration checks only its own failure.
    Buffer.fill(0);
    for (size_t I = MAC_TEXT_AREA_SIZE; I < Buffer.size(); I++) Buffer[I] = 0xEE;

    EXPECT_EQ(Read(), EFI_LOAD_ERROR);

    ExpectArea({});
    ASSERT_FALSE(Nic->VpdReadsStarted.empty());
    // The walk must stop at the failing read and start no further reads.
    EXPECT_EQ(Nic->VpdReadsStarted.back(), Failing) << "read on after a failure";
  }
  EXPECT_TRUE(Core.EveryAllocationFreedOnce());
}

// ---- Finding the capability ---------------------------------------------------

TEST_F(VpdTest, WithoutVpdCapabilityNothingIsReadFromTheVpd) {
  Nic->AddCapability(0x70, PCI_CAP_ID_PCI_EXPRESS);

  EXPECT_EQ(Read(), EFI_LOAD_ERROR);

  // The walk reads the pointer at 0x34, then the ID and the next-pointer of each capability, and
  // stops when the next-pointer is 0x00.
  EXPECT_EQ(M.HardwareAccesses(), (std::vector<Access>{
                                      MmioR(1, CFG + 0x34, 0x40),
                                      MmioR(1, CFG + 0x40, PCI_CAP_ID_POWER_MANAGEMENT),
                                      MmioR(1, CFG + 0x41, 0x70),
                                      MmioR(1, CFG + 0x70, PCI_CAP_ID_PCI_EXPRESS),
                                      MmioR(1, CFG + 0x71, 0x00),
                                  }));
  ExpectArea({});
  ExpectImageFreed();
  // The configuration space came from the platform's register access protocol.
  ASSERT_EQ(Core.RegisterAccessCalls.size(), 1u);
  // Configuration space is located through one register-access call whose address is the bus
  // shifted left by 20, with device, function and register all zero.
  EXPECT_EQ(Core.RegisterAccessCalls[0].Address, uint32_t(BUS) << 20);
}

TEST_F(VpdTest, CapabilityListThatLoopsEndsAsNoCapability) {
  Nic->AddCapability(0x50, PCI_CAP_ID_MSI);
  // 0x50 links back to 0x40, which forms a loop. The walk gives up after 48 ID reads in total and
  // reports no VPD capability.
  Nic->LinkCapability(0x50, 0x40);

  EXPECT_EQ(Read(), EFI_LOAD_ERROR);

  size_t IdReads = 0;
  for (const Access &A : M.HardwareAccesses()) {
    if (A.Address == CFG + 0x40 || A.Address == CFG + 0x50) IdReads++;
  }
  EXPECT_EQ(IdReads, 48u);
  ExpectImageFreed();
}

TEST_F(VpdTest, AbsentFunctionHasNoCapability) {
  EXPECT_EQ(ReadVpdMacText(BUS + 1, Buffer.data()), EFI_LOAD_ERROR);
  const uint64_t Absent = TEST_PCIE_BASE + (uint64_t(BUS + 1) << 20);
  // An absent function reads as 0xFF. The pointer lands at 0xFC, which is 0xFF with its low two
  // bits cleared, and the walk ends after reading the ID and next bytes there.
  EXPECT_EQ(M.HardwareAccesses(), (std::vector<Access>{
                                      MmioR(1, Absent + 0x34, 0xFF),
                                      MmioR(1, Absent + 0xFC, 0xFF),
                                      MmioR(1, Absent + 0xFD, 0xFF),
                                  }));
  // The image is allocated even though no capability is found, so allocation happens before the
  // capability search.
  ExpectImageFreed();
}

TEST_F(VpdTest, AllocationFailureIsReturnedBeforeAnyAccess) {
  WithVpd(VpdImageBuilder().Identifier("LAN").ReadOnly({{"VA", "1"}, {"V2", Text('1')}}).End().Bytes());
  // Allocation fails, so neither device access nor FreePool may follow, and the area stays zero.
  Core.FailAllocatePool = ServiceFault::Always(EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);

  EXPECT_TRUE(M.HardwareAccesses().empty());
  EXPECT_EQ(M.ServiceCalls("FreePool"), 0u);
  ExpectArea({});
}

// ---- Walking near the end of the address space ------------------------------

TEST_F(VpdTest, EntriesRunningPastTheAddressSpaceAreRejectedUncopied) {
  // The identifier fills the VPD up to 0x7FE3; the read-only resource ends
  // at 0x7FF9, so its second entry, whose length byte reads 0xFF there,
  // would run past the last VPD address.
  std::vector<uint8_t> Image = VpdImageBuilder().Large(0x82, std::vector<uint8_t>(0x7FE0, 'N')).Bytes();
  VpdImageBuilder Tail;
  Tail.ReadOnly({{"VA", "4"}, {"V2", Text('1')}});
  Image.insert(Image.end(), Tail.Bytes().begin(), Tail.Bytes().end());
  // A 3-byte identifier header plus 0x7FE0 data bytes ends at 0x7FE3, and the read-only resource
  // brings the total to 0x7FF9.
  ASSERT_EQ(Image.size(), 0x7FF9u);
  WithVpd(Image);
  // Tracing is switched off because the walk performs thousands of dword reads.
  M.Tracing = false;

  EXPECT_EQ(Read(), EFI_INVALID_PARAMETER);

  ExpectArea({});
  // The last read started is the dword at 0x7FF8, which holds the bogus length byte. Rejection
  // happens after that read and before any copy.
  EXPECT_EQ(Nic->VpdReadsStarted.back(), 0x7FF8);
  EXPECT_TRUE(Core.EveryAllocationFreedOnce());
}

// ---- The working record ---------------------------------------------------------

TEST_F(VpdTest, WalkFillsTheImageAndRecordsItsLength) {
  std::vector<uint8_t> Image = VpdImageBuilder()
                                   .Identifier("LAN")
                                   .ReadOnly({{"VA", "1"}, {"V2", "00AABBCCDDEE"}})
                                   .End()
                                   .Bytes();
  WithVpd(Image);
  std::vector<uint8_t> Storage(VPD_IMAGE_SIZE, 0);
  // Storage is the image buffer the walk fills.
  VpdWorkRecord Record = {{'_', 'V', 'P', 'D'}, 2, 0, 0, 0, Storage.data()};

  EXPECT_EQ(ParseVpdMacEntries(ADDR_REG, &Record, Buffer.data()), EFI_SUCCESS);

  // The offset stops exactly at the image's length, just past the end tag, and the stored image
  // must match the device's bytes.
  EXPECT_EQ(Record.ImageOffset, Image.size());
  // EntryCount follows the VA value "1".
  EXPECT_EQ(Record.EntryCount, 1);
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Storage.begin()));
  ExpectArea({"00AABBCCDDEE"});
}

}  // namespace
