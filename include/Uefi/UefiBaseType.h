// Status codes, GUIDs and handle types of UEFI.
#pragma once
#include "KorvaneBase.h"

// Pointer-width unsigned, so error codes carry the top bit of the native word.
typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8  Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// 0x80000000 on IA-32 and 0x8000000000000000 on x64.
#define EFI_ERROR_BIT (((UINTN)1) << (sizeof(UINTN) * 8 - 1))
#define EFIERR(a) (EFI_ERROR_BIT | (UINTN)(a))
// Reinterpreting as signed makes every value with the top bit set negative, so EFI_SUCCESS (0) and
// positive warning codes do not count as errors.
#define EFI_ERROR(s) (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS               ((EFI_STATUS)0)
#define EFI_LOAD_ERROR            EFIERR(1)
#define EFI_INVALID_PARAMETER     EFIERR(2)
#define EFI_UNSUPPORTED           EFIERR(3)
#define EFI_BAD_BUFFER_SIZE       EFIERR(4)
#define EFI_BUFFER_TOO_SMALL      EFIERR(5)
#define EFI_NOT_READY             EFIERR(6)
#define EFI_DEVICE_ERROR          EFIERR(7)
#define EFI_WRITE_PROTECTED       EFIERR(8)
#define EFI_OUT_OF_RESOURCES      EFIERR(9)
// EFIERR(14) is 0x8000000E on IA-32.
#define EFI_NOT_FOUND             EFIERR(14)
#define EFI_TIMEOUT               EFIERR(18)

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

// Compares two GUIDs byte by byte.
inline bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  // Byte comparison equals field comparison because the asserted 16-byte size leaves no padding
  // between fields.
  const UINT8 *X = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}
