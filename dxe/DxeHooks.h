// The driver-phase board hook interface and the slots behind it.
#pragma once
#include "BoardHooks.h"
#include "Uefi/UefiSpec.h"

namespace KORVANE_NS {

extern const BOARD_HOOKS_DXE BoardHooksDxe;

BOOLEAN EFIAPI DxeQueryFalse(VOID);
BOOLEAN EFIAPI DxeQueryTrue(VOID);
UINTN EFIAPI DxeQueryZero(VOID);
EFI_STATUS EFIAPI GetOnboardMacAddresses(UINT8 *FirstArea, UINT8 *SecondArea);

// Notifications registered by the entry.
VOID EFIAPI SuppressSetupItems(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PruneSlotRecords(EFI_EVENT Event, VOID *Context);

}  // namespace KORVANE_NS

extern "C" EFI_STATUS EFIAPI KorvaneDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
