// SMBIOS structures: the header and the layouts this board edits.
#pragma once
#include "Uefi/UefiBaseType.h"

// SMBIOS structure header: type, formatted-area length, 16-bit handle. The
// formatted area is followed by the string set, ended by two NUL bytes.
enum : UINT8 {
  SMBIOS_OFFSET_TYPE = 0,
  SMBIOS_OFFSET_LENGTH = 1,
  SMBIOS_OFFSET_HANDLE = 2,
  SMBIOS_HEADER_SIZE = 4,
};

enum : UINT8 {
  SMBIOS_TYPE_SYSTEM_SLOTS = 9,
  SMBIOS_TYPE_ADDITIONAL_INFORMATION = 40,
};

// Additional information (type 40): entry count at byte 4, then the entries;
// the first entry's length at byte 5 and the handle of the structure it
// refers to at bytes 6-7.
enum : UINT8 {
  SMBIOS_T40_OFFSET_ENTRY_COUNT = 4,
  SMBIOS_T40_OFFSET_FIRST_ENTRY = 5,
  SMBIOS_T40_OFFSET_FIRST_REFERENCED_HANDLE = 6,
  // The shortest formatted area that holds the first entry's referenced handle.
  SMBIOS_T40_MIN_LENGTH_WITH_REFERENCE = 8,
};

// A handle value no structure carries.
constexpr UINT16 SMBIOS_HANDLE_NONE = 0xFFFF;
