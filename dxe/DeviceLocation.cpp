#include "Board/ConfigTokens.h"
#include "ConfigTokenAccess.h"
#include "PciAccess.h"

namespace KORVANE_NS {

namespace {
// The platform's bus-number tokens, by token selector minus one.
constexpr UINT64 BUS_NUMBER_TOKENS[4] = {TOKEN_BUS_NUMBERS_1, TOKEN_BUS_NUMBERS_2, TOKEN_BUS_NUMBERS_3,
                                         TOKEN_BUS_NUMBERS_4};

constexpr UINT32 MAX_BYTE_SELECTOR = 5;
// A bus-number token's value: bus numbers in bytes 0 to 5, then the remap
// threshold (devices are remapped while it is below 4) and the remap flag
// (byte selector 1 takes its bus from byte 3 instead).
namespace BusNumberTokenFields {
using RemapThreshold = BitField<uint64_t, 48, 8>;
using RemapFlag = BitFlag<uint64_t, 56>;
}  // namespace BusNumberTokenFields
constexpr UINT8 REMAP_THRESHOLD_LIMIT = 4;
constexpr UINT32 REMAPPED_SELECTOR = 1;
constexpr UINT32 REMAPPED_BYTE = 3;

UINT8 TokenByte(UINT64 Value, UINT32 Index) { return static_cast<UINT8>(Value >> (8 * Index)); }

// Under the remap devices 0 and 2 trade places, and so do 1 and 3 (all at
// function 0); every other low word stays as it is.
UINT16 RemapDevice(UINT16 Word) {
  switch (Word) {
    case PciLocation(0, 0, 0): return PciLocation(0, 2, 0);
    case PciLocation(0, 1, 0): return PciLocation(0, 3, 0);
    case PciLocation(0, 2, 0): return PciLocation(0, 0, 0);
    case PciLocation(0, 3, 0): return PciLocation(0, 1, 0);
    default: return Word;
  }
}
}  // namespace

UINT16 DecodeDeviceLocation(DeviceLocation Location) {
  UINT32 TokenSelector = DeviceLocationFields::TokenSelector::Get(Location);
  UINT32 ByteSelector = DeviceLocationFields::ByteSelector::Get(Location);
  UINT16 Word = static_cast<UINT16>(DeviceLocationFields::Word::Get(Location));
  if (TokenSelector < 1 || TokenSelector > 4 || ByteSelector > MAX_BYTE_SELECTOR) {
    return Word;
  }
  UINT64 Value = TokenGet64(static_cast<UINTN>(BUS_NUMBER_TOKENS[TokenSelector - 1]));
  UINT8 Bus;
  if ((Value & BusNumberTokenFields::RemapFlag::MASK) != 0 && ByteSelector == REMAPPED_SELECTOR) {
    Bus = TokenByte(Value, REMAPPED_BYTE);
    if (BusNumberTokenFields::RemapThreshold::Get(Value) < REMAP_THRESHOLD_LIMIT) {
      Word = RemapDevice(Word);
    }
  } else {
    Bus = TokenByte(Value, ByteSelector);
  }
  return static_cast<UINT16>((static_cast<UINT32>(Bus) << 8) + Word);
}

}  // namespace KORVANE_NS
