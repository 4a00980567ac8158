// The driver-phase board hook interface and the slots behind it.
#pragma once
#include "Protocol/BoardHooks.h"
#include "Uefi/UefiBootServices.h"

namespace KORVANE_NS {

extern const BOARD_HOOKS_DXE BoardHooksDxe;

BOOLEAN EFIAPI DxeQueryFalse(VOID);
BOOLEAN EFIAPI DxeQueryTrue(VOID);
UINTN EFIAPI DxeQueryZero(VOID);
EFI_STATUS EFIAPI GetOnboardMacAddresses(UINT8 *FirstArea, UINT8 *SecondArea);

// Notifications registered by the entry.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
VOID EFIAPI SuppressSetupItems(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PruneSlotRecords(EFI_EVENT Event, VOID *Context);

// Steps of the entry.
// The VendorTable of the first configuration table entry with that GUID;
// EFI_NOT_FOUND (and a null table) when there is none.
EFI_STATUS LookupConfigTable(const EFI_GUID *Guid, VOID **Table);
// Measures the time-stamp counter against the ACPI power-management timer
// into gDxe.TscFrequency; leaves it 0 when the timer does not advance.
VOID CalibrateTsc();
// Reads the four revision straps into gDxe.StrapLevels and gDxe.BoardRevision.
VOID ReadBoardRevision();
// Retries a badly trained link of the port ahead of the onboard network
// controller on board revisions 7 and 12, through CMOS counters and a reset.
VOID RecoverLinkTraining();

}  // namespace KORVANE_NS

extern "C" EFI_STATUS EFIAPI KorvaneDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
