// The platform's SMBIOS editing service and the structure layout it works on.
#pragma once
#include "Uefi/UefiBaseType.h"

#define SMBIOS_EDIT_PROTOCOL_GUID {0x5E90A50D, 0x6955, 0x4A49, {0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5}}

// Removes the structure with that handle from the table.
typedef EFI_STATUS(EFIAPI *SMBIOS_DELETE_RECORD_BY_HANDLE)(UINT16 Handle);
// Finds the Instance-th structure (1 for the first) of a type in table order
// and returns a copy of it (formatted area and string set) in pool memory,
// which the caller frees. RecordSize receives the copy's size in bytes. An
// error status means there is no such instance.
typedef EFI_STATUS(EFIAPI *SMBIOS_FIND_RECORD_BY_TYPE)(UINT8 Type, UINT8 Instance, UINT8 **Record,
                                                       UINT16 *RecordSize);

// Members are pointer-sized; only positions 6 and 8 are called by this board
// layer, the others keep their place.
struct SMBIOS_EDIT_PROTOCOL {
  VOID *Member0;
  VOID *Member1;
  VOID *Member2;
  VOID *Member3;
  VOID *Member4;
  VOID *Member5;
  SMBIOS_DELETE_RECORD_BY_HANDLE DeleteRecordByHandle;  // 6
  VOID *Member7;
  SMBIOS_FIND_RECORD_BY_TYPE FindRecordByType;          // 8
};
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, DeleteRecordByHandle) == 6 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, FindRecordByType) == 8 * sizeof(VOID *), "");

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
