// Dispatch of the pre-memory board module: program the ACPI I/O base,
// register for the SMBus controller, publish the board hooks.
#include "AcpiIoBase.h"
#include "HardwareAccess.h"
#include "PeiHooks.h"

namespace KORVANE_NS {

static constexpr EFI_GUID BoardHooksPeiGuid = BOARD_HOOKS_PEI_GUID;

EFI_STATUS EFIAPI SmbusReadyCallback(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  return EFI_SUCCESS;
}

static const EFI_PEI_NOTIFY_DESCRIPTOR SmbusNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&Smbus2PpiGuid),
    SmbusReadyCallback,
};

}  // namespace KORVANE_NS

using namespace KORVANE_NS;

extern "C" EFI_STATUS EFIAPI KorvanePeiEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EnsureAcpiIoBase();

  // Without the notification or the descriptor's memory the board cannot be
  // published: stop the boot here.
  if (EFI_ERROR((*PeiServices)->NotifyPpi(PeiServices, &SmbusNotifyDescriptor))) {
    CpuDeadLoop();
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Buffer))) {
    CpuDeadLoop();
  }

  EFI_PEI_PPI_DESCRIPTOR *Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(Buffer);
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = const_cast<EFI_GUID *>(&BoardHooksPeiGuid);
  Descriptor->Ppi = const_cast<BOARD_HOOKS_PEI *>(&BoardHooksPei);

  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, Descriptor);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}
