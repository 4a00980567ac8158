// Configuration token numbers and the token service interfaces of both phases.
#pragma once
#include "Uefi/UefiBaseType.h"

// Every configuration token the two modules use: name, number and width in
// bits (TOKEN_WIDTH_DATA: the token's value is data reached through GetPtr).
// The token enumeration below and the host-side table of names
// (ConfigTokenTable.h) both come from this list.
#define TOKEN_WIDTH_DATA 0
#define KORVANE_CONFIG_TOKENS(X)                   \
  X(TOKEN_BUS_NUMBERS_3, 7, 64)                    \
  X(TOKEN_DEVICE_LOC_29, 29, 32)                   \
  X(TOKEN_STARTUP_BLOCK, 36, TOKEN_WIDTH_DATA)     \
  X(TOKEN_DEVICE_LOC_39, 39, 32)                   \
  X(TOKEN_LAN_LAYOUT, 42, 8)                       \
  X(TOKEN_DEVICE_LOC_45, 45, 32)                   \
  X(TOKEN_BUS_NUMBERS_4, 50, 64)                   \
  X(TOKEN_DEVICE_LOC_51, 51, 32)                   \
  X(TOKEN_DEVICE_LOC_77, 77, 32)                   \
  X(TOKEN_PCIE_SEGMENT_TABLE, 90, TOKEN_WIDTH_DATA) \
  X(TOKEN_BUS_NUMBERS_2, 95, 64)                   \
  X(TOKEN_DEVICE_LOC_96, 96, 32)                   \
  X(TOKEN_DEVICE_LOC_101, 101, 32)                 \
  X(TOKEN_DEVICE_LOC_104, 104, 32)                 \
  X(TOKEN_DEVICE_LOC_114, 114, 32)                 \
  X(TOKEN_DEVICE_LOC_115, 115, 32)                 \
  X(TOKEN_PCIE_BASE, 117, 64)                      \
  X(TOKEN_BUS_NUMBERS_1, 121, 64)                  \
  X(TOKEN_DEVICE_LOC_122, 122, 32)                 \
  X(TOKEN_CARD_SETTING, 127, 64)                   \
  X(TOKEN_DEVICE_LOC_140, 140, 32)                 \
  X(TOKEN_DEVICE_LOC_141, 141, 32)

#define KORVANE_TOKEN_NUMBER(Name, Number, Width) Name = Number,
enum : UINTN { KORVANE_CONFIG_TOKENS(KORVANE_TOKEN_NUMBER) };
#undef KORVANE_TOKEN_NUMBER


// Pre-memory configuration token PPI. Only the members this board layer calls
// are typed; the others keep their position.
#define KORVANE_TOKEN_PPI_GUID {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}}

typedef UINT64(EFIAPI *TOKEN_GET64)(UINTN Token);
typedef VOID *(EFIAPI *TOKEN_GET_PTR)(UINTN Token);
typedef UINT8(EFIAPI *TOKEN_GET8)(UINTN Token);
typedef UINT32(EFIAPI *TOKEN_GET32)(UINTN Token);
typedef UINTN(EFIAPI *TOKEN_GET_SIZE)(UINTN Token);
typedef EFI_STATUS(EFIAPI *TOKEN_SET8)(UINTN Token, UINT8 Value);
typedef EFI_STATUS(EFIAPI *TOKEN_SET32)(UINTN Token, UINT32 Value);
typedef EFI_STATUS(EFIAPI *TOKEN_SET64)(UINTN Token, UINT64 Value);

struct TOKEN_PPI {
  VOID *Slot0;
  VOID *Slot1;
  VOID *Slot2;
  VOID *Slot3;
  TOKEN_GET64 Get64;     // 4
  TOKEN_GET_PTR GetPtr;  // 5
  VOID *Slot6[9];        // 6 to 14
  TOKEN_SET8 Set8;       // 15
  VOID *Slot16;
  TOKEN_SET32 Set32;     // 17
  TOKEN_SET64 Set64;     // 18
};
static_assert(__builtin_offsetof(TOKEN_PPI, Get64) == 4 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PPI, GetPtr) == 5 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PPI, Set8) == 15 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PPI, Set32) == 17 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PPI, Set64) == 18 * sizeof(VOID *), "");

// Driver-phase configuration token protocol.
#define KORVANE_TOKEN_PROTOCOL_GUID {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}}

struct TOKEN_PROTOCOL {
  VOID *Slot0;
  TOKEN_GET8 Get8;          // 1
  VOID *Slot2;
  TOKEN_GET32 Get32;        // 3
  TOKEN_GET64 Get64;        // 4
  TOKEN_GET_PTR GetPtr;     // 5
  VOID *Slot6;
  TOKEN_GET_SIZE GetSize;   // 7
};
static_assert(__builtin_offsetof(TOKEN_PROTOCOL, Get8) == 1 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PROTOCOL, Get32) == 3 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PROTOCOL, Get64) == 4 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PROTOCOL, GetPtr) == 5 * sizeof(VOID *), "");
static_assert(__builtin_offsetof(TOKEN_PROTOCOL, GetSize) == 7 * sizeof(VOID *), "");
