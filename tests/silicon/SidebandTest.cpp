// Sideband write messages through the primary-to-sideband bridge: register
// order, the hidden bridge restored on every path, both bounded waits and
// the response status.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "SiliconFixture.h"
#include "Sideband.h"

using namespace KorvanePei;
using namespace sim;

namespace {

// Offsets from the bridge's configuration base. A hidden bridge reads 0xFFFF at VENDOR, and
// one-byte writes to HIDE unhide it (0) and hide it again (1). The other offsets are the registers
// a message is loaded through.
constexpr uint64_t VENDOR = SIDEBAND_BRIDGE + 0x00;
constexpr uint64_t ADDRESS = SIDEBAND_BRIDGE + 0xD0;
constexpr uint64_t DATA = SIDEBAND_BRIDGE + 0xD4;
constexpr uint64_t STATUS = SIDEBAND_BRIDGE + 0xD8;
constexpr uint64_t ROUTING = SIDEBAND_BRIDGE + 0xDA;
constexpr uint64_t EXTENDED = SIDEBAND_BRIDGE + 0xDC;
constexpr uint64_t HIDE = SIDEBAND_BRIDGE + 0xE1;

class SidebandTest : public SiliconTest {
 protected:
  // Marks the trace before each call so Traffic() and StatusReads() cover only this message. Data
  // is passed by address, as SidebandWrite takes a pointer.
  EFI_STATUS Send(UINT32 Port, UINT64 Offset, UINT32 Data) {
    Start = Mark();
    return SidebandWrite(Port, Offset, &Data, &Response);
  }
  std::vector<Access> Traffic() const { return M.HardwareAccesses(Start); }
  // Counts only reads of STATUS, adding the bool as 0 or 1, so the bounded waits can be measured
  // in reads.
  size_t StatusReads() const {
    size_t Count = 0;
    for (const Access &A : Traffic()) {
      Count += A.Kind == Op::MmioRead && A.Address == STATUS;
    }
    return Count;
  }

  size_t Start = 0;
  // Preset to a value no response code uses, so a test can tell whether SidebandWrite stored a
  // response at all.
  UINT8 Response = 0x77;
};

// Default hidden bridge, traced in order: unhide, idle wait, address words, opcode
// read-modify-write, routing and data, the start bit set by writing status | 1, one completion
// read, then hide again. For port 0xAB and offset 0x68 the address word is 0xAB000068.
TEST_F(SidebandTest, HiddenBridgeMessageInRegisterOrder) {
  EXPECT_EQ(Send(0xAB, 0x68, 0x200), EFI_SUCCESS);
  EXPECT_EQ(Response, 0);
  EXPECT_EQ(Traffic(), (std::vector<Access>{
                           MmioR(2, VENDOR, 0xFFFF),
                           MmioW(1, HIDE, 0),
                           MmioR(2, STATUS, 0),
                           MmioW(4, ADDRESS, 0xAB000068),
                           MmioW(4, EXTENDED, 0),
                           MmioR(2, STATUS, 0),
                           MmioW(2, STATUS, 0x1300),
                           MmioW(2, ROUTING, 0xF000),
                           MmioW(4, DATA, 0x200),
                           MmioR(2, STATUS, 0x1300),
                           MmioW(2, STATUS, 0x1301),
                           MmioR(2, STATUS, 0x1300),
                           MmioW(1, HIDE, 1),
                       }));
  ASSERT_EQ(Chip.Sideband().Messages.size(), 1u);
  // The model decodes the message back into port, offset, opcode 0x13 (bits 8-15 of the status
  // write), routing and data.
  EXPECT_EQ(Chip.Sideband().Messages[0], (SidebandMessage{0xAB, 0x68, 0x13, 0xF000, 0x200}));
  EXPECT_EQ(Chip.Register(0xAB, 0x68), 0x200u);
  EXPECT_TRUE(Chip.Sideband().Hidden);
}

// A bridge already visible is neither unhidden nor rehidden, so the trace starts with a real
// vendor read and ends on the completion read.
TEST_F(SidebandTest, VisibleBridgeIsNeverHidden) {
  Chip.Sideband().Hidden = false;
  EXPECT_EQ(Send(0x11, 0x60, 0x1), EFI_SUCCESS);
  EXPECT_TRUE(Chip.Sideband().HideWrites.empty());
  EXPECT_EQ(Traffic().front(), MmioR(2, VENDOR, 0x8086));
  EXPECT_EQ(Traffic().back(), MmioR(2, STATUS, 0x1300));
}

// Bit 7 is preset in status, and one busy read precedes idle. Offset 0x12345 splits into 0x2345 in
// the address word and 1 in the extended word. The opcode write at T[6] comes out as 0x1300, with
// bit 7 cleared.
TEST_F(SidebandTest, OffsetAndStatusBitsAsLoaded) {
  Chip.Sideband().Hidden = false;
  Chip.Sideband().Set(0xD8, 2, 0x1380);  // bit 7 set in the status register before the message
  Chip.Sideband().BusyReadsBeforeIdle = 1;
  EXPECT_EQ(Send(0xAB, 0x00012345, 0xDEAD), EFI_SUCCESS);
  std::vector<Access> T = Traffic();
  // Twelve accesses: vendor, two idle-wait reads, two address words, opcode read and write,
  // routing, data, start read and write, and one completion read.
  ASSERT_EQ(T.size(), 12u);
  EXPECT_EQ(T[1], MmioR(2, STATUS, 0x1381));  // busy on the first read, idle on the second
  EXPECT_EQ(T[2], MmioR(2, STATUS, 0x1380));
  EXPECT_EQ(T[3], MmioW(4, ADDRESS, 0xAB002345));
  EXPECT_EQ(T[4], MmioW(4, EXTENDED, 0x1));
  EXPECT_EQ(T[6], MmioW(2, STATUS, 0x1300));
  EXPECT_EQ(Chip.Sideband().Messages.at(0).Offset, 0x12345u);
}

// The port id is 8 bits, the address word takes offset bits 0-15 and the
// extended address register offset bits 16-47; wider inputs lose the rest.
struct FieldCase {
  const char *Name;
  UINT32 Port;
  UINT64 Offset;
  uint32_t AddressWord, ExtendedWord;
};

void PrintTo(const FieldCase &C, std::ostream *Os) { *Os << C.Name; }

class SidebandFields : public SidebandTest, public ::testing::WithParamInterface<FieldCase> {};

// With a visible bridge, T[0] is the vendor read and T[1] the single idle read, so the address
// words are always T[2] and T[3].
TEST_P(SidebandFields, AddressAndExtendedAddressWords) {
  const FieldCase &C = GetParam();
  Chip.Sideband().Hidden = false;
  EXPECT_EQ(Send(C.Port, C.Offset, 0x5A), EFI_SUCCESS);
  std::vector<Access> T = Traffic();
  ASSERT_GE(T.size(), 4u);
  EXPECT_EQ(T[2], MmioW(4, ADDRESS, C.AddressWord));
  EXPECT_EQ(T[3], MmioW(4, EXTENDED, C.ExtendedWord));
}

// Worked examples: port 0x3AB keeps only 0xAB. Offset 0x123456789ABC gives 0x9ABC in the low half
// of the address word and 0x12345678 in the extended word. Bit 48 of 0x0001000000000005 is
// dropped, leaving extended 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidebandFields,
    ::testing::Values(FieldCase{"PortAbove8Bits", 0x3AB, 0x68, 0xAB000068, 0},
                      FieldCase{"Port0xFF", 0xFF, 0x0, 0xFF000000, 0},
                      FieldCase{"LastOffsetOfTheWord", 0x01, 0xFFFF, 0x0100FFFF, 0},
                      FieldCase{"FirstExtendedOffset", 0x01, 0x10000, 0x01000000, 1},
                      FieldCase{"AllFortyEightBits", 0x01, 0xFFFFFFFFFFFFull, 0x0100FFFF, 0xFFFFFFFF},
                      FieldCase{"HighAndLowHalves", 0x02, 0x123456789ABCull, 0x02009ABC, 0x12345678},
                      FieldCase{"BitsAbove47Dropped", 0x02, 0x0001000000000005ull, 0x02000005, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Loading the opcode keeps status bits 0-6 as read, clears bit 7 and puts
// the write opcode in bits 8-15.
TEST_F(SidebandTest, OpcodeWriteKeepsTheLowStatusBits) {
  // Pairs of preloaded status and the expected opcode write. For example, 0xFF78 keeps 0x78 and
  // gets high byte 0x13, giving 0x1378. 0x0080 loses bit 7 and becomes 0x1300.
  const std::pair<uint16_t, uint16_t> Cases[] = {
      {0x0000, 0x1300}, {0xFF78, 0x1378}, {0x0080, 0x1300}, {0x00F8, 0x1378}, {0xA508, 0x1308}};
  Chip.Sideband().Hidden = false;
  for (const auto &C : Cases) {
    // The status is reloaded each pass because the previous message left its own value there.
    Chip.Sideband().Set(0xD8, 2, C.first);
    // The return value is ignored; only the opcode read at T[4] and the write at T[5] matter here.
    Send(0x11, 0x60, 0x1);
    std::vector<Access> T = Traffic();
    ASSERT_GE(T.size(), 6u);
    EXPECT_EQ(T[4], MmioR(2, STATUS, C.first)) << std::hex << C.first;
    EXPECT_EQ(T[5], MmioW(2, STATUS, C.second)) << std::hex << C.first;
  }
}

// Response codes 1 to 3 each fail the write, are copied into Response and still rehide the bridge.
// HideWrites is cleared so each pass shows exactly one unhide and one rehide.
TEST_F(SidebandTest, ErrorResponseIsReportedWithItsStatus) {
  for (uint8_t Code : {1, 2, 3}) {
    Chip.Sideband().ResponseStatus = Code;
    Chip.Sideband().HideWrites.clear();
    EXPECT_EQ(Send(0xAB, 0x68, 0x200), EFI_DEVICE_ERROR);
    EXPECT_EQ(Response, Code);
    EXPECT_EQ(Chip.Sideband().HideWrites, (std::vector<uint8_t>{0, 1}));
  }
  // Covers only the last pass, code 3. The access before the final hide write is the completion
  // read, 0x1306: opcode 0x13 with the code 3 shifted left by one.
  EXPECT_EQ(Traffic()[Traffic().size() - 2], MmioR(2, STATUS, 0x1306));
}

// The bound is cut to 5 reads. A bridge that stays busy gives exactly five idle-wait reads, no
// register is loaded, Response keeps its preset value and the bridge is still rehidden.
TEST_F(SidebandTest, BridgeBusyBeforeTheMessageLoadsNothing) {
  ShortSidebandWaits Short(5);
  Chip.Sideband().StuckBusy = true;
  EXPECT_EQ(Send(0xAB, 0x68, 0x200), EFI_DEVICE_ERROR);
  EXPECT_EQ(Response, 0x77);
  std::vector<Access> Expected = {MmioR(2, VENDOR, 0xFFFF), MmioW(1, HIDE, 0)};
  for (int I = 0; I < 5; I++) Expected.push_back(MmioR(2, STATUS, 1));
  Expected.push_back(MmioW(1, HIDE, 1));
  EXPECT_EQ(Traffic(), Expected);
  EXPECT_TRUE(Chip.Sideband().Messages.empty());
}

// If the start never completes, the completion wait uses its full five reads. Response is set to
// the pending value, the bridge is rehidden and the target register stays 0.
TEST_F(SidebandTest, MessageThatNeverCompletesKeepsResponsePending) {
  ShortSidebandWaits Short(5);
  Chip.Sideband().NeverCompletes = true;
  EXPECT_EQ(Send(0xAB, 0x68, 0x200), EFI_DEVICE_ERROR);
  EXPECT_EQ(Response, SIDEBAND_RESPONSE_PENDING);
  EXPECT_EQ(StatusReads(), 1u + 1u + 1u + 5u);  // idle wait, opcode, start, completion wait
  EXPECT_EQ(Traffic().back(), MmioW(1, HIDE, 1));
  EXPECT_EQ(Chip.Sideband().HideWrites, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(Chip.Register(0xAB, 0x68), 0u);
}

// Each wait gets its own five reads. Idle on the 5th read of the first wait and completion on the
// 5th read of the second both succeed, for 5 + 1 + 1 + 5 status reads. A shared budget would run
// out.
TEST_F(SidebandTest, CompletionWaitHasItsOwnBound) {
  ShortSidebandWaits Short(5);
  Chip.Sideband().BusyReadsBeforeIdle = 4;  // idle on the 5th and last read of the first wait
  Chip.Sideband().BusyReadsAfterStart = 4;  // complete on the 5th read of the second wait
  EXPECT_EQ(Send(0xAB, 0x68, 0x200), EFI_SUCCESS);
  EXPECT_EQ(StatusReads(), 5u + 1u + 1u + 5u);
}

// Without ShortSidebandWaits the host build polls up to this limit.
TEST(SidebandPollBound, HostDefaultIsTheHardwareBound) {
  EXPECT_EQ(KorvanePeiSidebandPollLimit, 0x0FFFFFFFu);
}

}  // namespace
