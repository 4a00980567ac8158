// The driver-phase read side of the GPIO pad access: the chipset is
// identified once and kept; the results match the pre-memory module's.
#include <gtest/gtest.h>

#include "DxeFixture.h"
#include "Gpio.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

// This is the LPC device ID register. Each read of it counts as one chipset identification.
constexpr uint64_t LPC_DEVICE_ID_REG = TEST_PCIE_BASE + 0xF8002;

class GpioReadDxeTest : public DxeTest {
 protected:
  GpioReadDxeTest() { Attach(); }
  // Counts device ID reads among the hardware accesses from trace position From onward.
  size_t IdentifierReads(size_t From) const {
    size_t Count = 0;
    for (const Access &A : M.HardwareAccesses(From)) {
      Count += A.Kind == Op::MmioRead && A.Address == LPC_DEVICE_ID_REG;
    }
    return Count;
  }
};

TEST_F(GpioReadDxeTest, IdentifierIsReadOnceAndKept) {
  Chip.SetPadInput(0x01060003, true);
  size_t Start = M.Trace.size();
  for (int Call = 0; Call < 3; Call++) {
    EXPECT_EQ(ChipsetSeries(), 1u);
    EXPECT_EQ(ChipsetClass(), 1u);
    UINT32 Value = 0;
    EXPECT_EQ(GpioReadInput(0x01060003, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 2u);
  }
  // Three rounds of calls make only two identifier reads: one for the series and one for the
  // class. Later calls use the cached values.
  EXPECT_EQ(IdentifierReads(Start), 2u);  // one for the series, one for the class
  EXPECT_EQ(gDxe.ChipsetSeriesCache, 1u);
  EXPECT_EQ(gDxe.ChipsetClassCache, 1u);
  UINTN Rows = 0;
  EXPECT_NE(GpioGroupTable(&Rows), nullptr);
  EXPECT_EQ(Rows, 13u);
}

TEST_F(GpioReadDxeTest, UnrecognisedChipsetIsIdentifiedAgainAtEveryCall) {
  // For an unrecognised ID nothing is cached. Two failed reads plus ChipsetClass make three
  // identifications, and Value keeps 0x33.
  Chip.SetLpcDeviceId(0x9D44);
  size_t Start = M.Trace.size();
  UINT32 Value = 0x33;
  EXPECT_EQ(GpioReadInput(0x01060000, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioReadInput(0x01060000, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Value, 0x33u);
  EXPECT_EQ(ChipsetClass(), 2u);
  EXPECT_EQ(IdentifierReads(Start), 3u);
}

TEST_F(GpioReadDxeTest, LowPowerChipsetHasNoGroupTable) {
  // This ID gives series 2, which has no group table. A group-2 pad is rejected as invalid, a
  // group-1 pad as unsupported, and neither output is written.
  Chip.SetLpcDeviceId(0x9D46);
  UINT32 Value = 0x33;
  EXPECT_EQ(GpioReadInput(0x02060000, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadInput(0x01060000, &Value), EFI_UNSUPPORTED);
  UINT32 Ownership = 0x44;
  EXPECT_EQ(GpioPadOwnership(0x02060000, &Ownership), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ownership, 0x44u);
  size_t Start = M.Trace.size();
  EXPECT_EQ(ChipsetSeries(), 2u);
  // The series cached by the calls above answers without a new register read.
  EXPECT_EQ(IdentifierReads(Start), 0u);  // series kept
}

}  // namespace
