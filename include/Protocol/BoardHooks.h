// The two board hook interfaces the platform finds by GUID: eleven
// pointer-sized slots each, null where the board offers nothing.
#pragma once
#include "Uefi/PiPeiCis.h"

// The platform finds the pre-memory table under this GUID and the driver-phase table under the
// next one, so each value must match what the platform looks up.
#define BOARD_HOOKS_PEI_GUID {0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}}
#define BOARD_HOOKS_DXE_GUID {0x6B588D7C, 0xC72E, 0x4A78, {0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7}}

typedef BOOLEAN(EFIAPI *BOARD_QUERY)(VOID);
typedef EFI_STATUS(EFIAPI *BOARD_GET_IDENTITY)(VOID *Arg0, VOID *Arg1, UINT8 *Record, UINT8 *Done);
typedef EFI_STATUS(EFIAPI *BOARD_GET_FEATURE_FLAGS)(VOID *Arg0, VOID *Arg1, UINT8 *Flags);
// ConfigBlock is the platform's configuration block, whose offsets PlatformConfigBlock.h lists;
// the hook reads and writes it through those offsets.
typedef EFI_STATUS(EFIAPI *BOARD_CONFIGURE)(const EFI_PEI_SERVICES **PeiServices, VOID *ConfigBlock);

// Each member's trailing number is its slot position. Unused slots stay as VOID pointers left
// null, so that later hooks keep their offsets. Reordering or dropping a member would move every
// hook after it.
struct BOARD_HOOKS_PEI {
  BOARD_QUERY QueryFalse;                     // 0
  VOID *Slot1;                                // 1
  VOID *Slot2;                                // 2
  BOARD_GET_IDENTITY GetBoardIdentity;        // 3
  BOARD_QUERY QueryTrue;                      // 4
  VOID *Slot5;                                // 5
  BOARD_GET_FEATURE_FLAGS GetFeatureFlags;    // 6
  BOARD_CONFIGURE ConfigureBoard;             // 7
  VOID *Slot8;                                // 8
  VOID *Slot9;                                // 9
  VOID *Slot10;                               // 10
};
// Fails the build if a member is added, removed or widened, since any of these would shift the
// hook positions.
static_assert(sizeof(BOARD_HOOKS_PEI) == 11 * sizeof(VOID *), "eleven pointer-sized slots");

typedef UINTN(EFIAPI *BOARD_QUERY_ZERO)(VOID);
typedef EFI_STATUS(EFIAPI *BOARD_GET_MAC_ADDRESSES)(UINT8 *FirstArea, UINT8 *SecondArea);

// Slots follow the same fixed-position rule as the pre-memory table.
struct BOARD_HOOKS_DXE {
  BOARD_QUERY QueryFalse;                     // 0
  BOARD_QUERY_ZERO QueryZero;                 // 1
  BOARD_QUERY QueryFalse2;                    // 2
  VOID *Slot3;                                // 3
  BOARD_GET_MAC_ADDRESSES GetMacAddresses;    // 4
  BOARD_QUERY QueryTrue;                      // 5
  BOARD_QUERY_ZERO QueryZero2;                // 6
  VOID *Slot7;                                // 7
  VOID *Slot8;                                // 8
  VOID *Slot9;                                // 9
  VOID *Slot10;                               // 10
};
static_assert(sizeof(BOARD_HOOKS_DXE) == 11 * sizeof(VOID *), "eleven pointer-sized slots");
