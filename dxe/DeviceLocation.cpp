#include "ConfigTokens.h"
#include "DxeTokens.h"
#include "PciAccess.h"

namespace KORVANE_NS {

namespace {
// The platform's bus-number tokens, by token selector minus one.
constexpr UINT64 BUS_NUMBER_TOKENS[4] = {TOKEN_BUS_NUMBERS_1, TOKEN_BUS_NUMBERS_2, TOKEN_BUS_NUMBERS_3,
                                         TOKEN_BUS_NUMBERS_4};

constexpr UINT32 MAX_BYTE_SELECTOR = 5;
// Byte 6 of a bus-number token: devices are remapped while it is below 4.
constexpr UINT32 REMAP_THRESHOLD_SHIFT = 48;
constexpr UINT8 REMAP_THRESHOLD_LIMIT = 4;
// Bit 56: byte selector 1 takes its bus from byte 3 instead.
constexpr UINT64 REMAP_FLAG = 1ull << 56;
constexpr UINT32 REMAPPED_SELECTOR = 1;
constexpr UINT32 REMAPPED_BYTE = 3;

UINT8 TokenByte(UINT64 Value, UINT32 Index) { return static_cast<UINT8>(Value >> (8 * Index)); }

// Under the remap devices 0 and 2 trade places, and so do 1 and 3 (all at
// function 0); every other low word stays as it is.
UINT16 RemapDevice(UINT16 Word) {
  switch (Word) {
    case 0x0000: return 0x0010;
    case 0x0008: return 0x0018;
    case 0x0010: return 0x0000;
    case 0x0018: return 0x0008;
    default: return Word;
  }
}
}  // namespace

UINT16 DecodeDeviceLocation(DeviceLocation Location) {
  UINT32 TokenSelector = (Location >> 20) & 0xF;
  UINT32 ByteSelector = (Location >> 16) & 0xF;
  UINT16 Word = static_cast<UINT16>(Location);
  if (TokenSelector < 1 || TokenSelector > 4 || ByteSelector > MAX_BYTE_SELECTOR) {
    return Word;
  }
  UINT64 Value = TokenGet64(static_cast<UINTN>(BUS_NUMBER_TOKENS[TokenSelector - 1]));
  UINT8 Bus;
  if ((Value & REMAP_FLAG) != 0 && ByteSelector == REMAPPED_SELECTOR) {
    Bus = TokenByte(Value, REMAPPED_BYTE);
    if (static_cast<UINT8>(Value >> REMAP_THRESHOLD_SHIFT) < REMAP_THRESHOLD_LIMIT) {
      Word = RemapDevice(Word);
    }
  } else {
    Bus = TokenByte(Value, ByteSelector);
  }
  return static_cast<UINT16>((static_cast<UINT32>(Bus) << 8) + Word);
}

}  // namespace KORVANE_NS
