// IPMI platform management FRU information storage (version 1.0): the common
// header and the board area's start, as far as this board reads them.
#pragma once
#include "Uefi/UefiBaseType.h"

// Common header: format version at byte 0 (1), then the offset of each area
// in multiples of 8 bytes (0: no such area); byte 3 is the board area's.
constexpr UINT8 FRU_FORMAT_VERSION = 0x01;
constexpr UINT8 FRU_HEADER_FORMAT_VERSION = 0;
constexpr UINT8 FRU_HEADER_BOARD_AREA_OFFSET = 3;
constexpr UINT8 FRU_HEADER_SIZE = 8;
constexpr UINT8 FRU_AREA_OFFSET_UNIT = 8;

// Board area: version, length, language code, three bytes of manufacturing
// date; the manufacturer's type/length byte follows at byte 6, then the
// manufacturer, the product name's type/length byte and the product name.
constexpr UINT8 FRU_BOARD_MANUFACTURER_TYPE_LENGTH = 6;
// Type/length byte: the type in bits 7..6, the length in bits 5..0.
constexpr UINT8 FRU_TYPE_LENGTH_LENGTH_MASK = 0x3F;
// The type/length byte that ends an area's fields.
constexpr UINT8 FRU_END_OF_FIELDS = 0xC1;
