// The pre-memory board hook interface and the slots behind it.
#pragma once
#include "Protocol/BoardHooks.h"

namespace KORVANE_NS {

// PeiEntry installs this object's address as the board hooks PPI, so it has to stay valid for the
// whole PEI phase.
extern const BOARD_HOOKS_PEI BoardHooksPei;

BOOLEAN EFIAPI BoardQueryFalse(VOID);
BOOLEAN EFIAPI BoardQueryTrue(VOID);
EFI_STATUS EFIAPI GetBoardFeatureFlags(VOID *Arg0, VOID *Arg1, UINT8 *Flags);
EFI_STATUS EFIAPI GetBoardIdentity(VOID *Arg0, VOID *Arg1, UINT8 *Record, UINT8 *Done);
EFI_STATUS EFIAPI ConfigureBoard(const EFI_PEI_SERVICES **PeiServices, VOID *ConfigBlock);
// PeiEntry registers this for the SMBus PPI notification; the body it defines returns EFI_SUCCESS
// and does nothing else.
EFI_STATUS EFIAPI SmbusReadyCallback(EFI_PEI_SERVICES **PeiServices,
                                     EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

}  // namespace KORVANE_NS

// Declared with C linkage outside the namespace, so the entry symbol's name is not mangled.
extern "C" EFI_STATUS EFIAPI KorvanePeiEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                             const EFI_PEI_SERVICES **PeiServices);
