// The platform's SMBIOS editing service; the structures it works on are laid
// out in IndustryStandard/SmBios.h.
#pragma once
#include "IndustryStandard/SmBios.h"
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
