// The pre-memory register access service: segment bases, single and block
// accesses with their exact traffic, the block checks, and modify.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegisterAccess.h"
#include "SiliconFixture.h"

using namespace KorvanePei;
using namespace sim;

namespace {

// A segment table as the platform publishes it in token 90; an empty table
// has length 0.
std::vector<uint8_t> SegmentTableBytes(std::vector<uint64_t> Bases) {
  // A 16-byte header followed by one 16-byte entry per base; each base is copied into the first
  // eight bytes of its entry.
  std::vector<uint8_t> Bytes(16 + 16 * Bases.size(), 0);
  std::memcpy(Bytes.data(), "MCFG", 4);
  // Length 0 marks an empty table even though the header bytes are present. Otherwise it covers
  // header and entries, e.g. 16 + 2 * 16 = 48 for two bases.
  uint32_t Length = Bases.empty() ? 0 : uint32_t(Bytes.size());
  std::memcpy(&Bytes[4], &Length, 4);
  for (size_t I = 0; I < Bases.size(); I++) {
    std::memcpy(&Bytes[16 + 16 * I], &Bases[I], 8);
  }
  return Bytes;
}

// The defaults give one 32-bit PCIe access with count 0. Host data stays null, so segment bases
// come from tables or tokens.
RegAccessDescriptor Pcie(UINT32 Address, UINT32 Segment, UINT32 Width = REG_WIDTH_32, UINT32 Type = REG_TYPE_PCIE,
                         UINT32 Count = 0) {
  return {Address, PcieLocationWord(Segment, Count), RegAttribute(Type, Width), nullptr};
}

class RegisterAccessTest : public PeiTest {
 protected:
  // The function sits at bus 0, device 0, function 0, so its registers appear at TEST_PCIE_BASE
  // plus the register offset.
  RegisterAccessTest() { M.AddPci(0, 0, 0, Fn); }
  // The model holds the same object, so tests preset register contents through Fn->Set.
  std::shared_ptr<PciFunction> Fn = std::make_shared<PciFunction>(0x8086, 0x1234);
};

// ---- Segment bases ---------------------------------------------------------

struct SegmentCase {
  const char *Name;
  // Whether token 90 carries a table; without one the default table applies.
  bool PlatformTable;
  std::vector<uint64_t> TableBases;
  // Base used when the table entry is zero or the segment lies past the table.
  uint64_t Token117;
  UINT32 AddressWord;
  UINT32 Segment;
  UINT32 Expected;
};
// A case shows as its name in test listings and failures.
void PrintTo(const SegmentCase &C, std::ostream *Os) { *Os << C.Name; }

class SegmentBases : public PeiTest, public ::testing::WithParamInterface<SegmentCase> {};

// The base comes from the platform table when its length is nonzero, otherwise from the default
// table. A zero entry or a segment past the table falls back to token 117, and the address word is
// added to that base.
TEST_P(SegmentBases, AddressFromTheServingTable) {
  const SegmentCase &C = GetParam();
  if (C.PlatformTable) {
    M.Tokens.SetBlock(TOKEN_PCIE_SEGMENT_TABLE, SegmentTableBytes(C.TableBases));
  }
  M.Tokens.Set(TOKEN_PCIE_BASE, C.Token117);
  // The single and block types resolve through the same lookup.
  for (UINT32 Type : {REG_TYPE_PCIE, REG_TYPE_PCIE_BLOCK}) {
    RegAccessDescriptor D = Pcie(C.AddressWord, C.Segment, REG_WIDTH_32, Type);
    UINTN Address = 0;
    EXPECT_EQ(RegGetAddress(&D, &Address), EFI_SUCCESS);
    EXPECT_EQ(Address, C.Expected) << "type " << Type;
    EXPECT_EQ(RegGetAddressByType(&D), C.Expected);
  }
  // Resolving an address reads tokens only, never hardware.
  EXPECT_TRUE(M.HardwareAccesses().empty());
}

// E.g. PlatformEntryZeroFallsBackToToken117: entry 0 is zero, so token 117's 0x1C0000000 is used,
// cut to its low 32 bits 0xC0000000, plus 0xF8000 gives 0xC00F8000. In HighAddressBitsDropped the
// word's high bits 0xF0000000 add nothing to 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentBases,
    ::testing::Values(
        SegmentCase{"DefaultTableSidebandBridge", false, {}, 0x12340000, 0xF9000, 0, 0x800F9000},
        SegmentCase{"EmptyPlatformTable", true, {}, 0x12340000, 0xF9000, 0, 0x800F9000},
        SegmentCase{"PlatformTableEntry0", true, {0xE0000000}, 0x12340000, 0xF8000, 0, 0xE00F8000},
        SegmentCase{"PlatformTableEntry2", true, {0xE0000000, 0, 0xC0000000}, 0, 0x100000, 2, 0xC0100000},
        SegmentCase{"PlatformEntryZeroFallsBackToToken117", true, {0, 0xE0000000}, 0x1C0000000, 0xF8000, 0,
                    0xC00F8000},
        SegmentCase{"DefaultEntryZeroFallsBackToToken117", false, {}, 0xD0000000, 0x8000, 5, 0xD0008000},
        SegmentCase{"SegmentPastPlatformTableFallsBack", true, {0xE0000000}, 0xD0000000, 0x8000, 4, 0xD0008000},
        SegmentCase{"SegmentPastDefaultTableFallsBack", false, {}, 0xD0000000, 0x8000, 9, 0xD0008000},
        SegmentCase{"HighAddressBitsDropped", false, {}, 0, 0xF0000000, 0, 0x80000000}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Host data takes precedence over the tokens. Segment 3's low base 0xA0000000 is used, its high
// word 0x1 does not appear in the 32-bit result, and no service call is traced.
TEST_F(RegisterAccessTest, HostDataSuppliesTheSegmentBaseWithoutTokens) {
  HostData Host{};
  Host.SegmentBaseLow[3] = 0xA0000000;
  Host.SegmentBaseHigh[3] = 0x1;
  M.Tokens.Set(TOKEN_PCIE_BASE, 0xD0000000);
  RegAccessDescriptor D = {0x00208010, PcieLocationWord(3, 0), RegAttribute(REG_TYPE_PCIE, REG_WIDTH_32), &Host};
  size_t Start = M.Trace.size();
  EXPECT_EQ(SegmentBase(&D), 0xA0000000u);
  // 0xA0000000 + 0x00208010.
  EXPECT_EQ(RegGetAddressByType(&D), 0xA0208010u);
  for (size_t I = Start; I < M.Trace.size(); I++) {
    // A service call here would mean tokens were consulted despite the host data.
    EXPECT_NE(M.Trace[I].Kind, Op::Service) << M.Trace[I].Name;
  }
  // A zero base in the host data falls back to token 117.
  Host.SegmentBaseLow[3] = 0;
  Host.SegmentBaseHigh[3] = 0;
  EXPECT_EQ(SegmentBase(&D), 0xD0000000u);
}

// The header Length, 144, is 16 header bytes plus eight 16-byte entries. Only segment 0 has a
// base, 0x80000000, and every entry spans buses 0 to 0xFF.
TEST(DefaultSegmentTableLayout, EightSegmentsBehindAnMcfgHeader) {
  EXPECT_EQ(std::memcmp(DefaultSegmentTable.Header.Signature, "MCFG", 4), 0);
  EXPECT_EQ(DefaultSegmentTable.Header.Length, 144u);
  const uint8_t Other[8] = {0x01, 0x08, 0xFF, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(DefaultSegmentTable.Header.Other, Other, 8), 0);
  for (UINT32 I = 0; I < DEFAULT_SEGMENT_COUNT; I++) {
    const SegmentTableEntry &E = DefaultSegmentTable.Entries[I];
    EXPECT_EQ(E.BaseLow, I == 0 ? 0x80000000u : 0u);
    EXPECT_EQ(E.BaseHigh, 0u);
    EXPECT_EQ(E.SegmentGroup, I);
    EXPECT_EQ(E.StartBus, 0);
    EXPECT_EQ(E.EndBus, 0xFF);
  }
}

// ---- Single accesses -------------------------------------------------------

TEST_F(RegisterAccessTest, SingleAccessWidths) {
  // Registers 0x40-0x47 hold bytes 0x11 to 0x88 in order.
  Fn->Set(0x40, 4, 0x44332211);
  Fn->Set(0x44, 4, 0x88776655);
  struct Case {
    UINT32 Width;
    std::vector<Access> Reads;
  };
  const uint64_t R = TEST_PCIE_BASE + 0x40;
  // A 64-bit access is two 32-bit reads, low half first.
  const Case Cases[] = {
      {REG_WIDTH_8, {MmioR(1, R, 0x11)}},
      {REG_WIDTH_16, {MmioR(2, R, 0x2211)}},
      {REG_WIDTH_32, {MmioR(4, R, 0x44332211)}},
      {REG_WIDTH_64, {MmioR(4, R, 0x44332211), MmioR(4, R + 4, 0x88776655)}},
      {REG_WIDTH_FIFO_8 + 1, {MmioR(4, R, 0x44332211), MmioR(4, R + 4, 0x88776655)}},  // other codes: 64 bits
  };
  for (const Case &C : Cases) {
    RegAccessDescriptor D = Pcie(0x40, 0, C.Width);
    uint8_t Buffer[8] = {};
    size_t Start = M.Trace.size();
    EXPECT_EQ(RegRead(&D, Buffer), EFI_SUCCESS);
    EXPECT_EQ(M.HardwareAccesses(Start), C.Reads) << "width " << C.Width;
    const uint8_t Expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Only the bytes the width fills are compared.
    size_t Bytes = C.Width == REG_WIDTH_8 ? 1 : C.Width == REG_WIDTH_16 ? 2 : C.Width == REG_WIDTH_32 ? 4 : 8;
    EXPECT_EQ(std::memcmp(Buffer, Expected, Bytes), 0);
  }

  uint8_t Value[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  RegAccessDescriptor D = Pcie(0x40, 0, REG_WIDTH_64);
  size_t Start = M.Trace.size();
  // The write takes the buffer little-endian: bytes A1..A4 become 0xA4A3A2A1 at the low register,
  // A5..A8 the high one.
  EXPECT_EQ(RegWrite(&D, Value), EFI_SUCCESS);
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioW(4, R, 0xA4A3A2A1), MmioW(4, R + 4, 0xA8A7A6A5)}));
}

// A narrow write is one access of its width at the register's own address, with no read first, and
// takes its value from the start of the buffer.
TEST_F(RegisterAccessTest, NarrowSingleWritesMoveOnlyTheirBytes) {
  struct Case {
    UINT32 Register, Width;
    Access Write;
  };
  const uint64_t R = TEST_PCIE_BASE + 0x40;
  const Case Cases[] = {
      {0x41, REG_WIDTH_8, MmioW(1, R + 1, 0xB1)},
      {0x42, REG_WIDTH_16, MmioW(2, R + 2, 0xB2B1)},
      {0x44, REG_WIDTH_32, MmioW(4, R + 4, 0xB4B3B2B1)},
  };
  for (const Case &C : Cases) {
    const uint8_t Value[8] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8};
    RegAccessDescriptor D = Pcie(C.Register, 0, C.Width);
    size_t Start = M.Trace.size();
    EXPECT_EQ(RegWrite(&D, const_cast<uint8_t *>(Value)), EFI_SUCCESS);
    EXPECT_EQ(M.HardwareAccesses(Start), std::vector<Access>{C.Write}) << "width code " << C.Width;
  }
}

// ---- Block accesses --------------------------------------------------------

// Two elements of each width, both directions: each element is one access of
// its width at consecutive registers (64-bit elements as two 32-bit halves,
// low first), the buffer filled or drained in the same order and no further.
struct BlockCase {
  const char *Name;
  UINT32 Width;
  bool Write;
  std::vector<Access> Traffic;
};

void PrintTo(const BlockCase &C, std::ostream *Os) { *Os << C.Name; }

class BlockWidths : public RegisterAccessTest, public ::testing::WithParamInterface<BlockCase> {};

constexpr uint64_t BLOCK = TEST_PCIE_BASE + 0x50;

TEST_P(BlockWidths, ElementsInOrder) {
  const BlockCase &C = GetParam();
  const uint32_t Registers[4] = {0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD};
  // Registers 0x50-0x5F hold sixteen known bytes.
  for (int I = 0; I < 4; I++) Fn->Set(uint16_t(0x50 + 4 * I), 4, Registers[I]);
  alignas(8) uint8_t Buffer[24];
  // The pattern 0xA0 + index shows which bytes a write drains and that a read fills no further
  // than it should.
  for (int I = 0; I < 24; I++) Buffer[I] = uint8_t(0xA0 + I);
  // Two elements of 1 << (Width & 3) bytes each give 2, 4, 8 or 16 bytes for width codes 0 to 3.
  const size_t Bytes = 2u << (C.Width & 3);
  RegAccessDescriptor D = Pcie(0x50, 0, C.Width, REG_TYPE_PCIE_BLOCK, 2);
  size_t Start = M.Trace.size();
  EXPECT_EQ(C.Write ? RegWrite(&D, Buffer) : RegRead(&D, Buffer), EFI_SUCCESS);
  EXPECT_EQ(M.HardwareAccesses(Start), C.Traffic);
  for (size_t I = 0; I < 24; I++) {
    // A read fills the first Bytes bytes with the registers' contents, little-endian. All other
    // bytes, and every byte after a write, keep their pattern.
    uint8_t Expected = !C.Write && I < Bytes ? uint8_t(Registers[I / 4] >> (8 * (I % 4))) : uint8_t(0xA0 + I);
    EXPECT_EQ(Buffer[I], Expected) << "buffer byte " << I;
  }
}

// E.g. Write16 moves buffer bytes A0 A1 and A2 A3 as 0xA1A0 and 0xA3A2 to 0x50 and 0x52.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWidths,
    ::testing::Values(
        BlockCase{"Read8", REG_WIDTH_8, false, {MmioR(1, BLOCK, 0x11), MmioR(1, BLOCK + 1, 0x22)}},
        BlockCase{"Read16", REG_WIDTH_16, false, {MmioR(2, BLOCK, 0x2211), MmioR(2, BLOCK + 2, 0x4433)}},
        BlockCase{"Read32", REG_WIDTH_32, false, {MmioR(4, BLOCK, 0x44332211), MmioR(4, BLOCK + 4, 0x88776655)}},
        BlockCase{"Read64", REG_WIDTH_64, false,
                  {MmioR(4, BLOCK, 0x44332211), MmioR(4, BLOCK + 4, 0x88776655), MmioR(4, BLOCK + 8, 0xCCBBAA99),
                   MmioR(4, BLOCK + 12, 0x00FFEEDD)}},
        BlockCase{"Write8", REG_WIDTH_8, true, {MmioW(1, BLOCK, 0xA0), MmioW(1, BLOCK + 1, 0xA1)}},
        BlockCase{"Write16", REG_WIDTH_16, true, {MmioW(2, BLOCK, 0xA1A0), MmioW(2, BLOCK + 2, 0xA3A2)}},
        BlockCase{"Write32", REG_WIDTH_32, true, {MmioW(4, BLOCK, 0xA3A2A1A0), MmioW(4, BLOCK + 4, 0xA7A6A5A4)}},
        BlockCase{"Write64", REG_WIDTH_64, true,
                  {MmioW(4, BLOCK, 0xA3A2A1A0), MmioW(4, BLOCK + 4, 0xA7A6A5A4), MmioW(4, BLOCK + 8, 0xABAAA9A8),
                   MmioW(4, BLOCK + 12, 0xAFAEADAC)}}),
    [](const auto &Info) { return std::string(Info.param.Name); });


TEST_F(RegisterAccessTest, BlockReadRunsAlongRegistersAndBuffer) {
  Fn->Set(0x10, 4, 0x10101010);
  Fn->Set(0x14, 4, 0x14141414);
  Fn->Set(0x18, 4, 0x18181818);
  // The fourth word is a guard that must stay 0xEEEEEEEE after a three-element read.
  uint32_t Buffer[4] = {0, 0, 0, 0xEEEEEEEE};
  RegAccessDescriptor D = Pcie(0x10, 0, REG_WIDTH_32, REG_TYPE_PCIE_BLOCK, 3);
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegRead(&D, Buffer), EFI_SUCCESS);
  const uint64_t R = TEST_PCIE_BASE + 0x10;
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioR(4, R, 0x10101010), MmioR(4, R + 4, 0x14141414),
                                                            MmioR(4, R + 8, 0x18181818)}));
  EXPECT_EQ(Buffer[0], 0x10101010u);
  EXPECT_EQ(Buffer[1], 0x14141414u);
  EXPECT_EQ(Buffer[2], 0x18181818u);
  EXPECT_EQ(Buffer[3], 0xEEEEEEEEu);
}

// The FIFO width keeps the device address fixed: the same register is read three times while the
// buffer advances one word each time.
TEST_F(RegisterAccessTest, FixedRegisterBlockReadFillsConsecutiveBufferWords) {
  Fn->Set(0x20, 4, 0xCAFEF00D);
  uint32_t Buffer[3] = {};
  RegAccessDescriptor D = Pcie(0x20, 0, REG_WIDTH_FIFO_8 + 2, REG_TYPE_PCIE_BLOCK, 3);
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegRead(&D, Buffer), EFI_SUCCESS);
  const Access Read = MmioR(4, TEST_PCIE_BASE + 0x20, 0xCAFEF00D);
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{Read, Read, Read}));
  EXPECT_EQ(Buffer[2], 0xCAFEF00Du);
}

// The fill width keeps the buffer fixed: its first word goes to three consecutive registers, and
// the second word is never used.
TEST_F(RegisterAccessTest, FixedBufferBlockWriteFillsConsecutiveRegisters) {
  uint32_t Buffer[2] = {0x5A5A0001, 0x11111111};
  RegAccessDescriptor D = Pcie(0x30, 0, REG_WIDTH_FILL_8 + 2, REG_TYPE_PCIE_BLOCK, 3);
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegWrite(&D, Buffer), EFI_SUCCESS);
  const uint64_t R = TEST_PCIE_BASE + 0x30;
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioW(4, R, 0x5A5A0001), MmioW(4, R + 4, 0x5A5A0001),
                                                            MmioW(4, R + 8, 0x5A5A0001)}));
}

// 64-bit elements need only 4-byte buffer alignment. Each one moves as two 32-bit writes, low half
// first.
TEST_F(RegisterAccessTest, BlockOf64BitElementsMovesLowHalfFirst) {
  alignas(8) uint32_t Storage[5] = {0x01, 0x02, 0x03, 0x04, 0};
  uint32_t *Buffer = Storage + 1;  // aligned to 4, not to 8
  RegAccessDescriptor D = Pcie(0x48, 0, REG_WIDTH_64, REG_TYPE_PCIE_BLOCK, 2);
  Buffer[0] = 0xA0;
  Buffer[1] = 0xA1;
  Buffer[2] = 0xB0;
  Buffer[3] = 0xB1;
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegWrite(&D, Buffer), EFI_SUCCESS);
  const uint64_t R = TEST_PCIE_BASE + 0x48;
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioW(4, R, 0xA0), MmioW(4, R + 4, 0xA1),
                                                            MmioW(4, R + 8, 0xB0), MmioW(4, R + 12, 0xB1)}));
}

// Each refused case fails the same way for read and write and makes no hardware access. An odd
// register for 32 bits or an odd buffer for 16 bits is unsupported; an out-of-range width or a
// null buffer is invalid.
TEST_F(RegisterAccessTest, RefusedBlockTouchesNothing) {
  uint32_t Buffer[4] = {0x1, 0x2, 0x3, 0x4};
  struct Case {
    UINT32 Address, Width, Count;
    VOID *Buffer;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {0x02, REG_WIDTH_32, 1, Buffer, EFI_UNSUPPORTED},
      {0x10, REG_WIDTH_16, 1, reinterpret_cast<uint8_t *>(Buffer) + 1, EFI_UNSUPPORTED},
      {0x10, REG_WIDTH_LIMIT, 1, Buffer, EFI_INVALID_PARAMETER},
      {0x10, REG_WIDTH_32, 1, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    RegAccessDescriptor D = Pcie(C.Address, 0, C.Width, REG_TYPE_PCIE_BLOCK, C.Count);
    size_t Start = M.Trace.size();
    EXPECT_EQ(RegRead(&D, C.Buffer), C.Expected);
    EXPECT_EQ(RegWrite(&D, C.Buffer), C.Expected);
    EXPECT_TRUE(M.HardwareAccesses(Start).empty());
  }
  EXPECT_EQ(Buffer[0], 0x1u);
  // A count of zero succeeds and touches nothing.
  RegAccessDescriptor Empty = Pcie(0x10, 0, REG_WIDTH_32, REG_TYPE_PCIE_BLOCK, 0);
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegRead(&Empty, Buffer), EFI_SUCCESS);
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
}

// Bad width codes and null buffers are invalid. A misaligned register or buffer, or a range ending
// past 0xFFFFFFFF, is unsupported.
TEST(CheckBlockAccess, AlignmentAndRange) {
  alignas(8) static uint8_t Buffer[16];
  struct Case {
    UINT32 Count, Width;
    UINT64 Address;
    const VOID *Buffer;
    EFI_STATUS Expected;
  };
  // E.g. two 4-byte elements from 0xFFFFFFFC end at 0x100000003, past the limit, while from
  // 0xFFFFFFF8 they end exactly at 0xFFFFFFFF. 0x40000000 elements of 4 bytes from 0 fill the 4
  // GiB space, and one more overflows it.
  const Case Cases[] = {
      {1, 2, 0x80000002, Buffer, EFI_UNSUPPORTED},           // register not 4-aligned
      {1, 1, 0x80000000, Buffer + 1, EFI_UNSUPPORTED},       // buffer at an odd address
      {1, 3, 0x80000008, Buffer + 4, EFI_SUCCESS},           // 64-bit: buffer aligned to 4 suffices
      {1, 3, 0x80000004, Buffer, EFI_UNSUPPORTED},
      {1, 0, 0x80000001, Buffer + 1, EFI_SUCCESS},
      {0, 2, 0x80000000, Buffer, EFI_SUCCESS},
      {0, 2, 0x100000000ull, Buffer, EFI_UNSUPPORTED},       // nothing moved, yet past the address space
      {1, 12, 0x80000000, Buffer, EFI_INVALID_PARAMETER},
      {1, 2, 0x80000000, nullptr, EFI_INVALID_PARAMETER},
      {1, 2, 0xFFFFFFFC, Buffer, EFI_SUCCESS},               // last element ends at 0xFFFFFFFF
      {2, 2, 0xFFFFFFFC, Buffer, EFI_UNSUPPORTED},
      {2, 2, 0xFFFFFFF8, Buffer, EFI_SUCCESS},
      {100, 6, 0xFFFFFFFC, Buffer, EFI_SUCCESS},             // fixed device address: one element of range
      {2, 10, 0xFFFFFFFC, Buffer, EFI_UNSUPPORTED},          // fixed buffer: the device address still runs
      {0x40000001, 2, 0, Buffer, EFI_UNSUPPORTED},           // more elements than the address space holds
      {0x40000000, 2, 0, Buffer, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CheckBlockAccess(C.Count, C.Width, C.Address, C.Buffer), C.Expected)
        << "count " << C.Count << " width " << C.Width << " address " << std::hex << C.Address;
  }
}

// ---- Modify ----------------------------------------------------------------

TEST_F(RegisterAccessTest, ModifyMergesBytesWithOneReadAndOneWrite) {
  Fn->Set(0x50, 2, 0xABCD);
  // Register 0x50 holds bytes 0xCD, 0xAB. Byte 0 becomes (0xCD & 0x0F) | 0x30 = 0x3D and byte 1 is
  // kept, giving 0xAB3D with one read and one write.
  const UINT8 And[2] = {0x0F, 0xFF};
  const UINT8 Or[2] = {0x30, 0x00};
  RegAccessDescriptor D = Pcie(0x50, 0, REG_WIDTH_16);
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegModify(&D, And, Or), EFI_SUCCESS);
  const uint64_t R = TEST_PCIE_BASE + 0x50;
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioR(2, R, 0xABCD), MmioW(2, R, 0xAB3D)}));

  Start = M.Trace.size();
  // Null masks keep every byte, but the register is still read and written back.
  EXPECT_EQ(RegModify(&D, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(M.HardwareAccesses(Start), (std::vector<Access>{MmioR(2, R, 0xAB3D), MmioW(2, R, 0xAB3D)}));

  // A block descriptor is modified as one element at its start.
  Fn->Set(0x58, 4, 0x11111111);
  Fn->Set(0x5C, 4, 0x22222222);
  const UINT8 Or64[8] = {0, 0, 0, 0, 0x80, 0, 0, 0};
  // Count 7 plays no part. Or byte 4 sets bit 7 of the high half, so 0x22222222 | 0x80 =
  // 0x222222A2, while the low half is written back unchanged.
  RegAccessDescriptor Block = Pcie(0x58, 0, REG_WIDTH_64, REG_TYPE_PCIE_BLOCK, 7);
  Start = M.Trace.size();
  EXPECT_EQ(RegModify(&Block, nullptr, Or64), EFI_SUCCESS);
  EXPECT_EQ(M.HardwareAccesses(Start),
            (std::vector<Access>{MmioR(4, R + 8, 0x11111111), MmioR(4, R + 12, 0x22222222),
                                 MmioW(4, R + 8, 0x11111111), MmioW(4, R + 12, 0x222222A2)}));
}

// Type code 3 is refused by every entry point with EFI_INVALID_PARAMETER. Address and buffer keep
// their values, RegGetAddressByType gives 0, and no hardware is touched. Modify also refuses the
// FIFO width.
TEST_F(RegisterAccessTest, UnknownTypeOrModifyWidthIsRefusedUntouched) {
  RegAccessDescriptor BadType = Pcie(0x50, 0, REG_WIDTH_32, 3);
  RegAccessDescriptor BadWidth = Pcie(0x50, 0, REG_WIDTH_FIFO_8);
  UINT32 Buffer = 0x1234;
  UINTN Address = 0x99;
  size_t Start = M.Trace.size();
  EXPECT_EQ(RegGetAddress(&BadType, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Address, 0x99u);
  EXPECT_EQ(RegGetAddressByType(&BadType), 0u);
  EXPECT_EQ(RegRead(&BadType, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegWrite(&BadType, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegModify(&BadType, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegModify(&BadWidth, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, 0x1234u);
  EXPECT_TRUE(M.HardwareAccesses(Start).empty());
}

// Only the first Count bytes change. A null And keeps each byte and a null Or adds nothing.
TEST(MergeBytes, OnlyTheFirstCountBytes) {
  UINT8 Value[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const UINT8 And[8] = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0};
  const UINT8 Or[8] = {0x10, 0x01, 0x22, 0x33, 0, 0, 0, 0};
  MergeBytes(Value, And, Or, 2);
  const UINT8 Expected[8] = {0x1F, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Value, Expected, 8), 0);
  // Or bytes 0x10, 0x01, 0x22, 0x33 hit bits already set, so the value stays the same.
  MergeBytes(Value, nullptr, Or, 4);
  const UINT8 Expected2[8] = {0x1F, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Value, Expected2, 8), 0);
  // And bytes 0x0F, 0xF0, 0 turn 0x1F into 0x0F, 0xF1 into 0xF0 and 0xFF into 0, and byte 3 is
  // untouched.
  MergeBytes(Value, And, nullptr, 3);
  const UINT8 Expected3[8] = {0x0F, 0xF0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Value, Expected3, 8), 0);
}

}  // namespace
