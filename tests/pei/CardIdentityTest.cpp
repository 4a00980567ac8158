// Identification of the add-on card: the EEPROM scan and the two name forms,
// and the byte read through the BMC from the device on its private bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BmcModel.h"
#include "CardIdentity.h"
#include "PeiFixture.h"
#include "SmbusModel.h"

using namespace KorvanePei;
using namespace sim;

namespace {

// The key under which the BMC model's transport is installed, so that ReadBmcI2cByte can find it;
// BmcByteAbsent installs nothing under it.
const EFI_GUID IpmiGuid = IPMI_TRANSPORT_PPI_GUID;
// Preset into Index and Value: finding it still there after a call shows the code under test did
// not write that output.
constexpr UINT8 UNWRITTEN = 0xEE;

// Consecutive offsets First..First+Count-1, e.g. Range(0, 100) is 0..99 (one whole device) and
// Range(0, 41) is 0..40; the counter is a byte, so Count stays below 256.
std::vector<uint8_t> Range(uint8_t First, uint8_t Count) {
  std::vector<uint8_t> Out;
  for (uint8_t I = 0; I < Count; I++) Out.push_back(uint8_t(First + I));
  return Out;
}

class CardNameTest : public PeiTest {
 protected:
  // Each test starts with the model's multiplexer on the card channel.
  CardNameTest() { Smbus.MuxChannel = SmbusModel::CARD_CHANNEL; }

  EFI_STATUS Read() { return ReadCardName(Smbus.Ppi(), Name.data(), &Index); }
  // Stops at the first zero byte or at the buffer's end, so a 32-character name with no terminator
  // (FruFullWidthName) still compares whole.
  std::string NameText() const { return std::string(Name.data(), strnlen(Name.data(), Name.size())); }
  // Name starts all zeros, so true here means ReadCardName left every byte at zero.
  bool NameUntouched() const { return std::all_of(Name.begin(), Name.end(), [](CHAR8 C) { return C == 0; }); }

  SmbusModel Smbus{M};
  // On the heap, exactly 32 bytes: a write or read past it is caught.
  std::vector<CHAR8> Name = std::vector<CHAR8>(CARD_NAME_SIZE, 0);
  UINT8 Index = UNWRITTEN;
};

TEST_F(CardNameTest, TextEepromFoundAfterTwoDevicesWithoutThePrefix) {
  Smbus.AddEeprom(0x50, SmbusModel::TextImage("XUN-TRD6-8P6Q"));
  Smbus.AddEeprom(0x51, SmbusModel::FruImage("Maker", "Other"));
  Smbus.AddEeprom(0x52, SmbusModel::TextImage("VUN-TRD6-4K4 R1.00"));  // 0xFF fill
  Smbus.AddEeprom(0x53, SmbusModel::TextImage("VUN-TRD6-8P6Q"));

  EXPECT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(NameText(), "VUN-TRD6-4K4 R1.00");
  // Index 2 here, while the exact "VUN-TRD6-4K4" gets 3 in NameCases.
  EXPECT_EQ(Index, 2);
  // Each device is read byte by byte, offsets 0..99; the scan stops at 0x52.
  EXPECT_EQ(Smbus.ReadOffsets(0x50), Range(0, 100));
  EXPECT_EQ(Smbus.ReadOffsets(0x51), Range(0, 100));
  EXPECT_EQ(Smbus.ReadOffsets(0x52), Range(0, 100));
  // Nothing past the matching device is read.
  EXPECT_TRUE(Smbus.ReadOffsets(0x53).empty());
  for (const SmbusModel::Transfer &T : Smbus.Transfers) {
    EXPECT_EQ(T.Operation, EfiSmbusReadByte);
    EXPECT_FALSE(T.PecCheck);
    EXPECT_EQ(T.Length, 1u);
  }
}

// Index 5 marks a name that was read but matches no row; such cases return EFI_UNSUPPORTED.
struct NameCase {
  const char *What;
  std::vector<uint8_t> Image;  // at 0x57, the last address, nothing else answering
  std::string Name;
  UINT8 Index;  // UNWRITTEN: not written
  EFI_STATUS Status;
};

std::vector<uint8_t> FruWith(std::vector<std::pair<size_t, uint8_t>> Bytes,
                             std::vector<uint8_t> Base = SmbusModel::FruImage("Maker", "VUN-TRD6-8P6Q")) {
  // at() throws on an offset outside the image, so a mistyped case fails rather than writing past
  // the vector.
  for (auto [Offset, Value] : Bytes) Base.at(Offset) = Value;
  return Base;
}

// Resized to 100, the bytes read per device: for "Maker", Fru[14] is 5 and the product length byte
// sits at 15 + 5 = 20, so in general at 15 + ManufacturerLength.
std::vector<uint8_t> FruNameAt(size_t ManufacturerLength, const std::string &Product) {
  // Manufacturer field of the given length, product name right after it.
  std::vector<uint8_t> Image = SmbusModel::FruImage(std::string(ManufacturerLength, 'm'), "");
  Image.resize(100, 0);
  // Worked: length 71 puts the length byte at 86 and 13 name bytes at 87..99, the last byte read;
  // length 72 pushes the last name byte to 100, which is not copied; length 84 puts the length
  // byte at 99.
  size_t P = 15 + ManufacturerLength;
  Image.at(P) = uint8_t(Product.size());
  for (size_t I = 0; I < Product.size() && P + 1 + I < Image.size(); I++) Image[P + 1 + I] = uint8_t(Product[I]);
  return Image;
}

const std::vector<uint8_t> NoStop(100, 'B');  // neither 0x00 nor 0xFF anywhere

// "VUN" then 97 'B' bytes with no stop; the expected name is cut to 31 characters, "VUN" plus 28
// 'B'.
std::vector<uint8_t> TextNoStop() {
  std::vector<uint8_t> Image = NoStop;
  std::memcpy(Image.data(), "VUN", 3);
  return Image;
}

// One character past the 31 a text name keeps, yet the expected name is all 32.
std::vector<uint8_t> FruFullWidthName() { return SmbusModel::FruImage("Maker", std::string(32, 'N')); }

// FruErasedByteEndsName: the product length is at 20 and the name at 21..33, so 0xFF at 29 leaves
// the eight characters "VUN-TRD6"; FruNameLengthPastTheImage puts the length byte at 15 + 85 =
// 100, outside offsets 0..99.
const NameCase NameCases[] = {
    {"TextExactSecondTableName", SmbusModel::TextImage("VUN-TRD6-4K4", 0x00), "VUN-TRD6-4K4", 3, EFI_SUCCESS},
    {"TextKnownCard", SmbusModel::TextImage("VUN-TRD6-8P6Q"), "VUN-TRD6-8P6Q", 1, EFI_SUCCESS},
    {"TextUnknownCardKeepsName", SmbusModel::TextImage("VUN-XYZ"), "VUN-XYZ", 5, EFI_UNSUPPORTED},
    {"TextTableNameWithSuffix", SmbusModel::TextImage("VUN-TRD6-8P6Q-X"), "VUN-TRD6-8P6Q-X", 5, EFI_UNSUPPORTED},
    {"TextLongerThan31IsCut", SmbusModel::TextImage("VUN" + std::string(40, 'a')), "VUN" + std::string(28, 'a'), 5,
     EFI_UNSUPPORTED},
    {"TextWithoutTerminatorIsCut", TextNoStop(), "VUN" + std::string(28, 'B'), 5, EFI_UNSUPPORTED},
    {"FruProductName", SmbusModel::FruImage("Maker", "VUN-TRD6-8P6Q"), "VUN-TRD6-8P6Q", 1, EFI_SUCCESS},
    {"FruEmptyNameIsRowZero", SmbusModel::FruImage("Maker", ""), "", 0, EFI_SUCCESS},
    {"FruNameLengthWithTypeBitsTooLong", SmbusModel::FruImage("Maker", "VUN-TRD6-8P6Q", 0xC0), "", UNWRITTEN,
     EFI_UNSUPPORTED},
    {"FruManufacturerTypeBitsPointOutside", FruWith({{14, 0xC5}}), "", UNWRITTEN, EFI_UNSUPPORTED},
    {"FruWithoutBoardArea", FruWith({{3, 0}}), "", UNWRITTEN, EFI_UNSUPPORTED},
    {"FruErasedByteEndsName", FruWith({{15 + 5 + 1 + 8, 0xFF}}), "VUN-TRD6", 5, EFI_UNSUPPORTED},
    {"FruNameEndingAtLastImageByte", FruNameAt(71, "VUN-TRD6-8P6Q"), "VUN-TRD6-8P6Q", 1, EFI_SUCCESS},
    {"FruNameLengthAtLastImageByte", FruNameAt(84, ""), "", 0, EFI_SUCCESS},
    {"FruNamePastTheImage", FruNameAt(72, "VUN-TRD6-8P6Q"), "", UNWRITTEN, EFI_UNSUPPORTED},
    {"FruNameLengthPastTheImage", FruWith({{14, 85}}), "", UNWRITTEN, EFI_UNSUPPORTED},
    {"FruFullWidthNameMatchesNothing", FruFullWidthName(), std::string(32, 'N'), 5, EFI_UNSUPPORTED},
};

void PrintTo(const NameCase &C, std::ostream *Os) { *Os << C.What; }

class CardNameCases : public CardNameTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CardNameCases, NameIndexAndStatus) {
  const NameCase &C = GetParam();
  Smbus.AddEeprom(0x57, C.Image);
  EXPECT_EQ(Read(), C.Status);
  EXPECT_EQ(NameText(), C.Name);
  EXPECT_EQ(Index, C.Index);
  // Where no index is written, no name byte may be either.
  if (C.Index == UNWRITTEN) {
    EXPECT_TRUE(NameUntouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CardNameCases, ::testing::ValuesIn(NameCases),
                         [](const auto &Info) { return std::string(Info.param.What); });

TEST_F(CardNameTest, FruImageOfTheLastAddressIsUsedWhenNoTextEepromAnswers) {
  std::vector<uint8_t> Fru = SmbusModel::FruImage("Maker", "VUN-TRD6-8P6Q");
  // These pin the layout the FruWith and FruNameAt cases patch: Fru[3] is the byte
  // FruWithoutBoardArea zeroes, 14 the manufacturer length, 20 the product length.
  ASSERT_EQ(Fru[3], 1);
  ASSERT_EQ(Fru[14], 5);
  ASSERT_EQ(Fru[20], 13);
  Smbus.AddEeprom(0x50, SmbusModel::TextImage("ABC"));
  Smbus.AddEeprom(0x57, Fru);

  EXPECT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(NameText(), "VUN-TRD6-8P6Q");
  EXPECT_EQ(Index, 1);
  // 0x51..0x56 are absent: each gets one read at offset 0 and the scan moves on.
  for (uint8_t Address = 0x51; Address < 0x57; Address++) {
    EXPECT_EQ(Smbus.ReadOffsets(Address), Range(0, 1)) << "absent device tried once";
  }
  EXPECT_EQ(Smbus.ReadOffsets(0x57), Range(0, 100));
}

TEST_F(CardNameTest, NoDeviceAnsweringReturnsTheLastReadStatus) {
  Smbus.NoDeviceStatus = EFI_TIMEOUT;
  EXPECT_EQ(Read(), EFI_TIMEOUT);
  EXPECT_TRUE(NameUntouched());
  EXPECT_EQ(Index, UNWRITTEN);
  // One read per address 0x50..0x57, and the status returned is that of the last one.
  EXPECT_EQ(Smbus.Transfers.size(), 8u);
  EXPECT_EQ(Smbus.Transfers.back().Address, 0x57);
}

TEST_F(CardNameTest, ReadFailuresDecideByTheLastReadOnly) {
  // A failure in the middle of an earlier device does not count once a later
  // device has been read in full...
  Smbus.AddEeprom(0x50, SmbusModel::TextImage("ABC")).FailReadAt(40, EFI_TIMEOUT);
  Smbus.AddEeprom(0x57, SmbusModel::FruImage("Maker", "VUN-TRD6-4K4"));
  EXPECT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(Index, 3);
  // The failing read at 40 is the last made there, 41 reads in all, before the scan moves on.
  EXPECT_EQ(Smbus.ReadOffsets(0x50), Range(0, 41));

  // ...but the text device that matched and then failed gives its status.
  Smbus.Transfers.clear();
  Smbus.AddEeprom(0x50, SmbusModel::TextImage("VUN-TRD6-4K4")).FailReadAt(60, EFI_TIMEOUT);
  // The first part wrote Name and Index, so both are reset before the second read.
  Name.assign(CARD_NAME_SIZE, 0);
  Index = UNWRITTEN;
  EXPECT_EQ(Read(), EFI_TIMEOUT);
  EXPECT_TRUE(NameUntouched());
  EXPECT_EQ(Index, UNWRITTEN);
  // The scan stopped at the failing text device and read no further address.
  EXPECT_EQ(Smbus.ReadOffsets(0x51).size(), 0u);
}

// ---- BMC-side byte ---------------------------------------------------------

class BmcByteTest : public PeiTest {
 protected:
  BmcByteTest() {
    Pei.Install(IpmiGuid, Bmc.Ppi());
    // 0x3B is the byte the tests expect back from the first successful read.
    Bmc.Registers[BmcModel::CARD_REGISTER] = 0x3B;
  }
  EFI_STATUS Read() { return ReadBmcI2cByte(Pei.Services(), &Value); }

  BmcModel Bmc{M};
  UINT8 Value = UNWRITTEN;
};

// The three requests in the order the model records them; BEFORE and AFTER differ only in their
// last data byte.
const BmcModel::Request BEFORE{0x30, 0, 0x70, {0xDF, 0x00}, 0, 0};
const BmcModel::Request READ{0x06, 0, 0x52, {0x0D, 0x66, 0x01, 0x07}, 0, 0};
const BmcModel::Request AFTER{0x30, 0, 0x70, {0xDF, 0x01}, 0, 0};

TEST_F(BmcByteTest, ReadsRegister7BetweenTheOemRequests) {
  EXPECT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x3B);
  EXPECT_EQ(Bmc.Requests, (std::vector<BmcModel::Request>{BEFORE, READ, AFTER}));
  // Capacity 10 announced; the OEM size byte is shared, so "after" passes
  // what the transport left in it after "before".
  EXPECT_EQ(Bmc.Requests[0].ResponseCapacity, 10);
  EXPECT_EQ(Bmc.Requests[1].ResponseCapacity, 10);
  EXPECT_EQ(Bmc.Requests[2].ResponseCapacity, 0);
  // The byte is only read: no write reaches the device.
  EXPECT_TRUE(Bmc.DeviceWrites.empty());
}

struct RetryCase {
  const char *What;
  // Statuses the model answers to successive device reads; Attempts is the number of READ requests
  // expected.
  std::vector<EFI_STATUS> Script;
  size_t Attempts;
  UINT8 Value;
  EFI_STATUS Status;
};

void PrintTo(const RetryCase &C, std::ostream *Os) { *Os << C.What; }

class BmcByteRetries : public BmcByteTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BmcByteRetries, UpToThreeAttemptsAndTheAfterRequestAlways) {
  const RetryCase &C = GetParam();
  // A successful read first leaves the card byte on the stack where a later
  // call's response area may lie.
  ASSERT_EQ(Read(), EFI_SUCCESS);
  Bmc.Requests.clear();
  // A value distinct from the 0x3B left by the first read, so the test can tell which read's byte
  // ended up in Value.
  Bmc.Registers[BmcModel::CARD_REGISTER] = 0x5A;
  Bmc.Script(BmcModel::DeviceRead, C.Script);

  EXPECT_EQ(Read(), C.Status);
  EXPECT_EQ(Value, C.Value);
  std::vector<BmcModel::Request> Expected{BEFORE};
  Expected.insert(Expected.end(), C.Attempts, READ);
  Expected.push_back(AFTER);
  EXPECT_EQ(Bmc.Requests, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Script, BmcByteRetries,
    ::testing::Values(RetryCase{"SecondAttempt", {EFI_DEVICE_ERROR, EFI_SUCCESS}, 2, 0x5A, EFI_SUCCESS},
                      RetryCase{"ThirdAttempt", {EFI_TIMEOUT, EFI_DEVICE_ERROR, EFI_SUCCESS}, 3, 0x5A, EFI_SUCCESS},
                      RetryCase{"AllFailStoreZero",
                                {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_SUCCESS},
                                3,
                                0x00,
                                EFI_DEVICE_ERROR}),
    [](const auto &Info) { return std::string(Info.param.What); });

TEST_F(BmcByteTest, FailingOemRequestsAreIgnored) {
  Bmc.Script(BmcModel::OemAccess, {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR});
  EXPECT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x3B);
  // Both OEM requests are still sent around the single device read.
  EXPECT_EQ(Bmc.Requests.size(), 3u);
}

TEST(BmcByteAbsent, LocateErrorReturnedAndValueUntouched) {
  Machine M;
  PeiCore Pei(M);
  UINT8 Value = UNWRITTEN;
  // With no transport installed, the locate status comes back unchanged.
  EXPECT_EQ(ReadBmcI2cByte(Pei.Services(), &Value), EFI_NOT_FOUND);
  EXPECT_EQ(Value, UNWRITTEN);
}

}  // namespace
