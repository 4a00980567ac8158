// Chipset identification and GPIO pad access of the pre-memory module:
// identification on every call, the pad checks, pad programming with its
// exact register traffic, and pad locking through the sideband bridge.
#include <gtest/gtest.h>

#include "GpioProgram.h"
#include "SiliconFixture.h"

using namespace KorvanePei;
using namespace sim;

namespace {

// The tests split a pad identifier into group, bits 16-23, and pad, bits 0-15, so this is pad 2 of
// group 6. Its DW0 sits at 0x400 + 8 * 2 = 0x410 and DW1 four bytes later. The top byte, 1 here,
// marks the series the pad is written for; XOR with 0x03000000 turns it into 2.
constexpr GpioPadId STRAP_PAD2 = 0x01060002;  // port 0x11, pad configuration at 0x400
// Pad 9 owns bit 9 (0x200) in either lock register.
constexpr GpioPadId LOCK_PAD = 0x010A0009;    // group 10 pad 9: port 0xAB, lock registers 0x68/0x6C
// Traced in PadConfigMasks below: W0 0x026022F1 clears DW0 bits 0xC09E1F00 and sets 0x40000100,
// and clears DW1 bits 0x3C00. W1 0 asks for no lock.
constexpr PadConfigRecord STRAP_RECORD = {0x026022F1, 0};

// ---- Identification --------------------------------------------------------

struct ChipsetCase {
  uint16_t DeviceId;
  UINT32 Series;
  UINT32 Class;
  // Rows the group table reports; zero goes with a null table pointer.
  UINTN Rows;
  EFI_STATUS Series1Pad;  // GpioReadInput and GpioSetPadConfig of 0x01060002
  EFI_STATUS Series2Pad;  // the same pad written for series 2
};
// A case shows as its name in test listings and failures.
void PrintTo(const ChipsetCase &C, std::ostream *Os) { *Os << "device 0x" << std::hex << C.DeviceId << std::dec; }

// The device identifier must reach the SiliconTest constructor, so it is taken from GetParam in
// the initializer list rather than later in the body.
class ChipsetIdentification : public SiliconTest, public ::testing::WithParamInterface<ChipsetCase> {
 protected:
  ChipsetIdentification() : SiliconTest(GetParam().DeviceId) {}
};

TEST_P(ChipsetIdentification, SeriesClassTableAndPadResults) {
  const ChipsetCase &C = GetParam();
  EXPECT_EQ(ChipsetSeries(), C.Series);
  EXPECT_EQ(ChipsetClass(), C.Class);
  // 99 is a sentinel: the count must be written even when the series has no group table, in which
  // case it becomes 0.
  UINTN Rows = 99;
  const GpioGroupRow *Table = GpioGroupTable(&Rows);
  EXPECT_EQ(Rows, C.Rows);
  // A null table goes with zero rows, and a table with a nonzero row count.
  EXPECT_EQ(Table != nullptr, C.Rows != 0);

  // Each case tries the pad twice: as the series-1 identifier, and with the top byte XORed to 2 as
  // the series-2 identifier of the same group and pad.
  for (GpioPadId Pad : {STRAP_PAD2, STRAP_PAD2 ^ 0x03000000}) {
    EFI_STATUS Expected = Pad == STRAP_PAD2 ? C.Series1Pad : C.Series2Pad;
    // 0x77 shows whether a failing read left the output alone. A successful read gives 0 because
    // the pad's input is never raised here.
    UINT32 Value = 0x77;
    size_t Start = Mark();
    EXPECT_EQ(GpioReadInput(Pad, &Value), Expected) << std::hex << Pad;
    EXPECT_EQ(Value, Expected == EFI_SUCCESS ? 0u : 0x77u);
    EXPECT_EQ(GpioSetPadConfig(&STRAP_RECORD, Pad), Expected) << std::hex << Pad;
    // A refused pad must leave the chip untouched: no writes and no private-space reads or writes
    // from either call.
    if (Expected != EFI_SUCCESS) {
      EXPECT_EQ(Writes(Start), 0u);
      EXPECT_TRUE(PrivateSpaceTraffic(Start).empty());
    }
  }
}

// Nothing is cached. Two ChipsetSeries calls and one ChipsetClass call give three 16-bit reads of
// the LPC device identifier register, each returning the case's identifier.
TEST_P(ChipsetIdentification, PreMemoryModuleReadsTheIdentifierOnEveryCall) {
  size_t Start = Mark();
  ChipsetSeries();
  ChipsetSeries();
  ChipsetClass();
  const Access Id = MmioR(2, LPC_DEVICE_ID_REG, GetParam().DeviceId);
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{Id, Id, Id}));
}

// Only the two series-1 identifiers have a 13-row table and accept the series-1 pad. 0x9D46
// rejects the series-2 form with EFI_INVALID_PARAMETER, while the two series-3 identifiers reject
// both forms as unsupported.
INSTANTIATE_TEST_SUITE_P(
    DeviceIds, ChipsetIdentification,
    ::testing::Values(ChipsetCase{0xA1C6, 1, 1, 13, EFI_SUCCESS, EFI_UNSUPPORTED},
                      ChipsetCase{0xA24F, 1, 1, 13, EFI_SUCCESS, EFI_UNSUPPORTED},
                      ChipsetCase{0x9D46, 2, 2, 0, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER},
                      ChipsetCase{0x9D44, 3, 2, 0, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                      ChipsetCase{0xA230, 3, 2, 0, EFI_UNSUPPORTED, EFI_UNSUPPORTED}),
    [](const auto &Info) {
      char Name[16];
      // Names such as IdA1C6 fit the 16-byte buffer with room for the terminator.
      std::snprintf(Name, sizeof Name, "Id%04X", Info.param.DeviceId);
      return std::string(Name);
    });

// ---- Reading pads ----------------------------------------------------------

using GpioTest = SiliconTest;

// Input reads report DW0 bit 1 in place, not as 0 or 1.
TEST_F(GpioTest, InputStateIsStoredAsTheRawBit) {
  UINT32 Value = 0x55;
  Chip.SetPadInput(STRAP_PAD2, true);
  ASSERT_EQ(GpioReadInput(STRAP_PAD2, &Value), EFI_SUCCESS);
  // A raised input reads as 2, the bit left at its position.
  EXPECT_EQ(Value, 2u);
  Chip.SetPadInput(STRAP_PAD2, false);
  // Every DW0 bit except bit 1 is set, yet the read gives 0, so no other bit reaches the result.
  Chip.SetDw0(STRAP_PAD2, 0xFFFFFFFD);
  ASSERT_EQ(GpioReadInput(STRAP_PAD2, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);
}

// A read checks ownership in the register that holds the pad's slot and then reads DW0. Nothing
// else is touched and nothing is written.
TEST_F(GpioTest, ReadInputTrafficIsOwnershipThenDw0) {
  // Pad 10 is slot 2 of the register at 0x24. Its nibble holds 0xC, whose low bits give code 0, so
  // the read goes on.
  Chip.SetRegister(0x11, 0x24, 0x00003C00);  // slot 2 code 0 (upper slot bits ignored), slot 3 code 3
  size_t Start = Mark();
  UINT32 Value = 0;
  EXPECT_EQ(GpioReadInput(0x0106000A, &Value), EFI_SUCCESS);
  // DW0 of pad 10 lies at 0x400 + 8 * 10 = 0x450.
  EXPECT_EQ(PrivateSpaceTraffic(Start), (std::vector<Access>{MmioR(4, Private(0x11, 0x24), 0x3C00),
                                                             MmioR(4, Private(0x11, 0x400 + 8 * 10), 0)}));
}

struct PadCheckCase {
  const char *Name;
  GpioPadId Pad;
  uint32_t Ownership;  // given to the pad when it exists
  // A configuration lock still allows reads but makes programming return EFI_WRITE_PROTECTED.
  bool Locked;
  EFI_STATUS Read;
  EFI_STATUS Program;
};
// A case shows as its name in test listings and failures.
void PrintTo(const PadCheckCase &C, std::ostream *Os) { *Os << C.Name; }

class PadChecks : public SiliconTest, public ::testing::WithParamInterface<PadCheckCase> {};

TEST_P(PadChecks, FailedCheckWritesNothing) {
  const PadCheckCase &C = GetParam();
  // A pad exists when its group, bits 16-23, is below 13 and its index, bits 0-15, is below that
  // group's pad count. Only existing pads receive the setup below.
  const bool Exists = ((C.Pad >> 16) & 0xFF) < 13 && (C.Pad & 0xFFFF) < Chipset::Groups()[(C.Pad >> 16) & 0xFF].PadCount;
  if (Exists) {
    Chip.SetPadOwnership(C.Pad, C.Ownership);
    Chip.SetLockedConfig(C.Pad, C.Locked);
    Chip.SetPadInput(C.Pad, true);
  }
  // 0x99 must survive a failed read. A successful one gives 2 because the input is raised.
  UINT32 Value = 0x99;
  EXPECT_EQ(GpioReadInput(C.Pad, &Value), C.Read);
  EXPECT_EQ(Value, C.Read == EFI_SUCCESS ? 2u : 0x99u);

  size_t Start = Mark();
  // W1 7 asks for both locks, so a pad that passes the checks also sends sideband messages. A
  // refused one must send none and write nothing.
  PadConfigRecord Lock = {0x026022F1, 7};
  EXPECT_EQ(GpioSetPadConfig(&Lock, C.Pad), C.Program);
  if (C.Program != EFI_SUCCESS) {
    EXPECT_EQ(Writes(Start), 0u);
    EXPECT_TRUE(Chip.Sideband().Messages.empty());
  }
}

// Group 4 ends at pad 0x0C. Ownership codes 1 and 2 both refuse the pad, and a configuration lock
// blocks only programming.
INSTANTIATE_TEST_SUITE_P(
    Cases, PadChecks,
    ::testing::Values(PadCheckCase{"LastPadOfGroup4", 0x0104000C, 0, false, EFI_SUCCESS, EFI_SUCCESS},
                      PadCheckCase{"PastLastPadOfGroup4", 0x0104000D, 0, false, EFI_INVALID_PARAMETER,
                                   EFI_INVALID_PARAMETER},
                      PadCheckCase{"Group13", 0x010D0000, 0, false, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
                      PadCheckCase{"OwnedElsewhere", STRAP_PAD2, 2, false, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                      PadCheckCase{"OwnershipCode1", 0x010B0013, 1, false, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                      PadCheckCase{"ConfigurationLocked", STRAP_PAD2, 0, true, EFI_SUCCESS, EFI_WRITE_PROTECTED}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Programming pads ------------------------------------------------------

TEST(PadConfigMasks, WorkedExampleAndSingleFields) {
  struct Case {
    UINT32 W0, W1;
    PadConfigMasks Expected;
  };
  // Each row gives a record and the four masks it must build. The rows after the first isolate one
  // W0 or W1 field at a time.
  const Case Cases[] = {
      {0x026022F1, 0, {0xC09E1F00, 0x40000100, 0x00003C00, 0}},
      {0x026022F1, 3, {0xC09E1F00, 0x40000100, 0x00003C00, 0}},  // lock bits build no mask
      {0x00000001, 0, {0x1C00, 0, 0, 0}},                        // update bit only: bits 10-12 become 0
      {0x0000000F, 0, {0x1C00, 0x1C00, 0, 0}},
      {0x00000000, 0, {0, 0, 0, 0}},
      {0x00001800, 0, {0x1, 0x1, 0, 0}},                    // DW0 bit 0
      {0x00000600, 0, {0x800000, 0x800000, 0, 0}},          // DW0 bit 23
      {0x0003C000, 0, {0x1E0000, 0x1E0000, 0, 0}},          // DW0 bits 17-20 (value bits only)
      {0x00180000, 0, {0x6000000, 0x6000000, 0, 0}},        // DW0 bits 25-26
      {0xFC000000, 0, {0, 0, 0x02003C00, 0x02003C00}},      // DW1 bits 10-13 and 25
      {0x00000000, 0x18, {0x10000000, 0x10000000, 0, 0}},   // DW0 bit 28 from W1
      {0x00000000, 0x08, {0x10000000, 0, 0, 0}},
      {0x01000030, 0, {0, 0, 0, 0}},                        // bit 24 and host ownership: no DW mask
  };
  for (const Case &C : Cases) {
    PadConfigRecord R = {C.W0, C.W1};
    PadConfigMasks Got = GpioPadConfigMasks(&R);
    EXPECT_EQ(Got.Dw0Clear, C.Expected.Dw0Clear) << std::hex << C.W0 << " " << C.W1;
    EXPECT_EQ(Got.Dw0Value, C.Expected.Dw0Value) << std::hex << C.W0 << " " << C.W1;
    EXPECT_EQ(Got.Dw1Clear, C.Expected.Dw1Clear) << std::hex << C.W0 << " " << C.W1;
    EXPECT_EQ(Got.Dw1Value, C.Expected.Dw1Value) << std::hex << C.W0 << " " << C.W1;
  }
}

// Programming runs in a fixed order: ownership check, configuration-lock check, then
// read-modify-write of DW0, DW1, host ownership and enable. With W1 0 no sideband message follows.
TEST_F(GpioTest, SetPadConfigTrafficIsDw0Dw1HostOwnershipEnable) {
  // Registers start full so that every cleared bit shows in the writes.
  Chip.SetDw0(STRAP_PAD2, 0xFFFFFFFF);
  Chip.SetDw1(STRAP_PAD2, 0x0000FFFF);
  Chip.SetRegister(0x11, 0x80, 0x00000001);  // host ownership: pad 0 set, pad 2 clear
  Chip.SetRegister(0x11, 0x130, 0x00000005);  // enable: pads 0 and 2 set
  size_t Start = Mark();

  EXPECT_EQ(GpioSetPadConfig(&STRAP_RECORD, STRAP_PAD2), EFI_SUCCESS);

  // Pad 2 puts DW0 at 0x400 + 8 * 2 and DW1 at 0x404 + 8 * 2.
  const uint64_t Dw0 = Private(0x11, 0x400 + 16), Dw1 = Private(0x11, 0x404 + 16);
  // DW0 becomes (0xFFFFFFFF & ~0xC09E1F00) | 0x40000100 = 0x7F61E1FF. Host ownership gains bit 2
  // (0x1 to 0x5) and enable loses it (0x5 to 0x1).
  EXPECT_EQ(PrivateSpaceTraffic(Start), (std::vector<Access>{
                                            MmioR(4, Private(0x11, 0x20), 0),  // ownership
                                            MmioR(4, Private(0x11, 0x60), 0),  // configuration lock
                                            MmioR(4, Dw0, 0xFFFFFFFF),
                                            MmioW(4, Dw0, (0xFFFFFFFF & ~0xC09E1F00u) | 0x40000100),
                                            MmioR(4, Dw1, 0xFFFF),
                                            MmioW(4, Dw1, 0xFFFF & ~0x3C00u),
                                            MmioR(4, Private(0x11, 0x80), 0x1),
                                            MmioW(4, Private(0x11, 0x80), 0x5),
                                            MmioR(4, Private(0x11, 0x130), 0x5),
                                            MmioW(4, Private(0x11, 0x130), 0x1),
                                        }));
  EXPECT_TRUE(Chip.HostOwned(STRAP_PAD2));
  EXPECT_FALSE(Chip.Enabled(STRAP_PAD2));
  EXPECT_TRUE(Chip.Sideband().Messages.empty());
  EXPECT_FALSE(Chip.LockedConfig(STRAP_PAD2));
}

// An all-zero record builds only zero masks, yet each of the four registers is still read and
// written back with its value unchanged, after the two check reads.
TEST_F(GpioTest, AllZeroRecordRewritesEachRegisterUnchanged) {
  Chip.SetDw0(STRAP_PAD2, 0x12345678);
  Chip.SetDw1(STRAP_PAD2, 0x9ABC);
  Chip.SetRegister(0x11, 0x80, 0xF0);
  Chip.SetRegister(0x11, 0x130, 0x0F);
  size_t Start = Mark();
  PadConfigRecord Zero = {0, 0};
  EXPECT_EQ(GpioSetPadConfig(&Zero, STRAP_PAD2), EFI_SUCCESS);
  std::vector<Access> Traffic = PrivateSpaceTraffic(Start);
  // Ten accesses: the ownership and lock reads, then one read and one write per register.
  ASSERT_EQ(Traffic.size(), 10u);
  const uint64_t Regs[4] = {Private(0x11, 0x410), Private(0x11, 0x414), Private(0x11, 0x80), Private(0x11, 0x130)};
  const uint32_t Values[4] = {0x12345678, 0x9ABC, 0xF0, 0x0F};
  for (int I = 0; I < 4; I++) {
    EXPECT_EQ(Traffic[2 + 2 * I], MmioR(4, Regs[I], Values[I]));
    EXPECT_EQ(Traffic[3 + 2 * I], MmioW(4, Regs[I], Values[I]));
  }
  EXPECT_TRUE(Chip.Sideband().Messages.empty());
}

// ---- Locking ---------------------------------------------------------------

TEST_F(GpioTest, ConfigurationLockGoesOutAsOneSidebandMessage) {
  Chip.SetRegister(0xAB, 0x68, 0x00000015);  // pads 0, 2 and 4 of group 10 already locked
  size_t Start = Mark();
  // W1 3 sets the request bit and the configuration-lock bit only.
  PadConfigRecord Record = {0x026022F1, 3};

  EXPECT_EQ(GpioSetPadConfig(&Record, LOCK_PAD), EFI_SUCCESS);

  ASSERT_EQ(Chip.Sideband().Messages.size(), 1u);
  // The message targets port 0xAB at offset 0x68, and its data is the current lock bits ORed with
  // pad 9's bit: 0x15 | 0x200 = 0x215.
  EXPECT_EQ(Chip.Sideband().Messages[0], (SidebandMessage{0xAB, 0x68, 0x13, 0xF000, 0x215}));
  // The bridge is written unhidden (0) and then hidden again (1), and stays hidden after the call.
  EXPECT_EQ(Chip.Sideband().HideWrites, (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(Chip.Sideband().Hidden);
  EXPECT_TRUE(Chip.LockedConfig(LOCK_PAD));
  // Only the configuration lock was requested, so the output lock stays clear.
  EXPECT_FALSE(Chip.LockedOutput(LOCK_PAD));
  // After the four register updates the lock register is read once more,
  // through the private space, for the current lock bits.
  std::vector<Access> Traffic = PrivateSpaceTraffic(Start);
  // Ten accesses come from the checks and the four read-modify-writes, plus the final
  // lock-register read.
  ASSERT_EQ(Traffic.size(), 11u);
  EXPECT_EQ(Traffic.back(), MmioR(4, Private(0xAB, 0x68), 0x15));
}

// W1 bit 0 is the request bit: bit 1 alone or bit 2 alone sends nothing. With bit 0 set, bit 1
// sends to 0x68 and bit 2 to 0x6C, configuration first.
TEST_F(GpioTest, LockRequestsNeedTheRequestBit) {
  struct Case {
    UINT32 W1;
    std::vector<uint16_t> Offsets;  // lock registers written, in order
  };
  const Case Cases[] = {{2, {}}, {4, {}}, {3, {0x68}}, {5, {0x6C}}, {7, {0x68, 0x6C}}};
  for (const Case &C : Cases) {
    // Messages pile up across calls, so each case starts from an empty list.
    Chip.Sideband().Messages.clear();
    PadConfigRecord Record = {0, C.W1};
    EXPECT_EQ(GpioSetPadConfig(&Record, LOCK_PAD), EFI_SUCCESS) << C.W1;
    std::vector<uint16_t> Offsets;
    for (const SidebandMessage &Message : Chip.Sideband().Messages) {
      Offsets.push_back(uint16_t(Message.Offset));
      // Every message carries pad 9's bit.
      EXPECT_EQ(Message.Data & 0x200, 0x200u);
    }
    EXPECT_EQ(Offsets, C.Offsets) << "W1 = " << C.W1;
    Chip.SetLockedConfig(LOCK_PAD, false);  // let the next case program the pad again
  }
}

struct LockFailure {
  const char *Name;
  bool StuckBusy;
  bool NeverCompletes;
  // Nonzero marks the message as refused by the bridge.
  uint8_t Response;
};
// A case shows as its name in test listings and failures.
void PrintTo(const LockFailure &C, std::ostream *Os) { *Os << C.Name; }

class GpioLockFailure : public SiliconTest, public ::testing::WithParamInterface<LockFailure> {};

// A failed lock still leaves the configuration in place. DW0 equals the record's value mask
// 0x40000100, the pad is host-owned, and the bridge is unhidden and hidden again just as on
// success.
TEST_P(GpioLockFailure, IsReturnedAfterTheConfigurationIsWritten) {
  ShortSidebandWaits Short(4);
  Chip.Sideband().StuckBusy = GetParam().StuckBusy;
  Chip.Sideband().NeverCompletes = GetParam().NeverCompletes;
  Chip.Sideband().ResponseStatus = GetParam().Response;
  PadConfigRecord Record = {0x026022F1, 3};

  EXPECT_EQ(GpioSetPadConfig(&Record, LOCK_PAD), EFI_DEVICE_ERROR);

  EXPECT_EQ(Chip.Dw0(LOCK_PAD), 0x40000100u);
  EXPECT_TRUE(Chip.HostOwned(LOCK_PAD));
  EXPECT_FALSE(Chip.LockedConfig(LOCK_PAD));
  EXPECT_EQ(Chip.Sideband().HideWrites, (std::vector<uint8_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Failures, GpioLockFailure,
                         ::testing::Values(LockFailure{"BusyBeforeMessage", true, false, 0},
                                           LockFailure{"BusyAfterStart", false, true, 0},
                                           LockFailure{"ErrorResponse", false, false, 1}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Each lock the record requests is sent even when an earlier one failed;
// the pad's result is the first failure, and success only when every lock
// requested went through.
struct LockResult {
  const char *Name;
  UINT32 W1;
  std::vector<uint8_t> Responses;  // the bridge's answer to each message
  EFI_STATUS Status;
  // Lock state the pad must show after the call.
  bool ConfigLocked, OutputLocked;
};

void PrintTo(const LockResult &C, std::ostream *Os) { *Os << C.Name; }

class GpioLockResults : public SiliconTest, public ::testing::WithParamInterface<LockResult> {};

TEST_P(GpioLockResults, StatusAndLocksTaken) {
  const LockResult &C = GetParam();
  Chip.Sideband().ResponseScript = C.Responses;
  PadConfigRecord Record = {0x026022F1, C.W1};
  EXPECT_EQ(GpioSetPadConfig(&Record, LOCK_PAD), C.Status);
  // One message goes out per requested lock, whatever the earlier answers were.
  EXPECT_EQ(Chip.Sideband().Messages.size(), C.Responses.size());
  EXPECT_EQ(Chip.LockedConfig(LOCK_PAD), C.ConfigLocked);
  EXPECT_EQ(Chip.LockedOutput(LOCK_PAD), C.OutputLocked);
}

// W1 3 and 5 request one lock and 7 requests both. Any nonzero answer gives EFI_DEVICE_ERROR,
// while the other lock may still be taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpioLockResults,
    ::testing::Values(LockResult{"ConfigTaken", 3, {0}, EFI_SUCCESS, true, false},
                      LockResult{"ConfigRefused", 3, {1}, EFI_DEVICE_ERROR, false, false},
                      LockResult{"OutputTaken", 5, {0}, EFI_SUCCESS, false, true},
                      LockResult{"OutputRefused", 5, {2}, EFI_DEVICE_ERROR, false, false},
                      LockResult{"BothTaken", 7, {0, 0}, EFI_SUCCESS, true, true},
                      LockResult{"ConfigRefusedOutputTaken", 7, {3, 0}, EFI_DEVICE_ERROR, false, true},
                      LockResult{"ConfigTakenOutputRefused", 7, {0, 1}, EFI_DEVICE_ERROR, true, false},
                      LockResult{"BothRefused", 7, {1, 2}, EFI_DEVICE_ERROR, false, false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Group register reads take a group and a register index. Group 10 has only index 0, group 13 is
// out of range, and failures leave Value as it was.
TEST_F(GpioTest, LockPadAndGroupRegisterChecks) {
  UINT32 Value = 0xAA;
  Chip.SetRegister(0xAB, 0x6C, 0x12345);
  EXPECT_EQ(GpioReadGroupRegister(GPIO_LOCK_OUTPUT, 10, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x12345u);
  Value = 0xAA;
  EXPECT_EQ(GpioReadGroupRegister(GPIO_LOCK_CONFIG, 10, 1, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadGroupRegister(GPIO_LOCK_CONFIG, 13, 0, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0xAAu);

  // A series-2 identifier is unsupported, pad 0x0B lies past group 10, and group 13 does not
  // exist. None of these sends a message.
  EXPECT_EQ(GpioLockPad(GPIO_LOCK_CONFIG, 0x020A0009), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioLockPad(GPIO_LOCK_CONFIG, 0x010A000B), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioLockPad(GPIO_LOCK_CONFIG, 0x010D0000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Chip.Sideband().Messages.empty());

  EXPECT_EQ(GpioLockPad(GPIO_LOCK_OUTPUT, LOCK_PAD), EFI_SUCCESS);
  // Locking the output sets pad 9's bit on top of the register's 0x12345.
  EXPECT_EQ(Chip.Register(0xAB, 0x6C), 0x12345u | 0x200);
  // GpioPadIsLocked reports the configuration lock only, so an output lock alone reads as FALSE.
  EXPECT_TRUE(GpioPadIsLocked(10, 9) == FALSE);
  Chip.SetLockedConfig(LOCK_PAD, true);
  EXPECT_TRUE(GpioPadIsLocked(10, 9));
}

}  // namespace
