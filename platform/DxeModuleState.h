// The driver-phase module's writable state: one record, zero (or the
// documented start value) when the image loads, kept for the module's life.
#pragma once
#include "Board/ConfigTokens.h"
#include "Uefi/UefiBootServices.h"

namespace KORVANE_NS {

struct DxeModuleState {
  EFI_HANDLE ImageHandle = nullptr;
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  EFI_BOOT_SERVICES *BootServices = nullptr;
  VOID *RuntimeServices = nullptr;
  VOID *DxeServices = nullptr;
  VOID *RegisterAccess = nullptr;
  TOKEN_PROTOCOL *TokenService = nullptr;
  UINT64 PcieBase = 0;
  VOID *HobList = nullptr;
  UINT64 TscFrequency = 0;
  UINT8 StartupBlock[128] = {};
  UINT32 StrapLevels[4] = {};
  UINT32 BoardRevision = 0;
  // What the entry put in place, so that a failing entry can take it back
  // before the firmware core unloads the image.
  EFI_HANDLE HooksHandle = nullptr;
  EFI_EVENT ReadyToBootEvent = nullptr;
  EFI_EVENT SetupItemsEvent = nullptr;
  EFI_EVENT SlotPruneEvent = nullptr;
  // Chipset identification caches; these start values mean "not identified".
  UINT32 ChipsetSeriesCache = 3;
  UINT32 ChipsetClassCache = 2;
};

extern DxeModuleState gDxe;

}  // namespace KORVANE_NS

#if !defined(KORVANE_FIRMWARE)
// Host programs that boot the driver more than once in one process put its
// state back to what a freshly loaded image holds. Not in the firmware image.
extern "C" void KorvaneDxeResetState(void);
// The state record itself, for host programs that compare it.
extern "C" const void *KorvaneDxeState(void);
#endif
