// SMBIOS slot record pruning: remove the system slot structures (type 9) of
// slots that are not present on this board population, together with every
// additional information structure (type 40) that refers to them.
#include "Board/BoardIoMap.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "ConfigTokenAccess.h"
#include "PciAccess.h"
#include "PciConfigAccess.h"
#include "Protocol/SmbiosEditProtocol.h"

namespace KORVANE_NS {

namespace {

constexpr EFI_GUID SmbiosEditGuid = SMBIOS_EDIT_PROTOCOL_GUID;

// Onboard SAS controller behind the root port of token 122: vendor 0x1000,
// device 0x005D, subsystem 0x0809 of the board maker.
constexpr UINT32 SAS_VENDOR_DEVICE = 0x005D1000;
constexpr UINT32 SAS_SUBSYSTEM = (0x0809u << 16) | BOARD_VENDOR_ID;

// Slot structure instances (type 9, in table order) tied to the SAS
// controller: the fourth and fifth when it is fitted, the sixth when not.
constexpr UINT8 SAS_SLOT_INSTANCE = 4;
constexpr UINT8 SLOT_AFTER_SAS_INSTANCE = 5;
constexpr UINT8 SLOT_WITHOUT_SAS_INSTANCE = 6;

// Board revisions without the second slot.
static constexpr UINT32 REVISIONS_WITHOUT_SECOND_SLOT[] = {0, 3, 4, 8, 11, 13, 14};

// Instance numbers are 8-bit, 1 for the first structure of a type.
constexpr UINT8 LAST_INSTANCE = 0xFF;

// Handles of the type 40 structures to delete, collected over one run.
struct SlotHandleList {
  UINT16 Entries[SLOT_HANDLE_LIST_ENTRIES];
  UINTN Count;  // the append position
};

UINT16 HandleOf(const UINT8 *Structure) {
  return static_cast<UINT16>(Structure[SMBIOS_OFFSET_HANDLE] | (Structure[SMBIOS_OFFSET_HANDLE + 1] << 8));
}

// The handle a type 40 structure's first entry refers to. A structure too
// short to hold it, or with no entries, refers to nothing.
bool FirstReferencedHandle(const UINT8 *Structure, UINT16 *Handle) {
  if (Structure[SMBIOS_OFFSET_LENGTH] < SMBIOS_T40_MIN_LENGTH_WITH_REFERENCE ||
      Structure[SMBIOS_T40_OFFSET_ENTRY_COUNT] == 0) {
    return false;
  }
  const UINT8 *Reference = Structure + SMBIOS_T40_OFFSET_FIRST_REFERENCED_HANDLE;
  *Handle = static_cast<UINT16>(Reference[0] | (Reference[1] << 8));
  return true;
}

void EmptyList(SlotHandleList *List) {
  gDxe.BootServices->SetMem(List->Entries, sizeof(List->Entries), 0xFF);
  List->Count = 0;
}

void DeleteListed(SMBIOS_EDIT_PROTOCOL *Smbios, const SlotHandleList *List) {
  for (UINTN I = 0; I < SLOT_HANDLE_LIST_ENTRIES; I++) {
    if (List->Entries[I] != SMBIOS_HANDLE_NONE) {
      Smbios->DeleteRecordByHandle(List->Entries[I]);
    }
  }
}

// Deletes the listed structures and empties the list. Those collected by
// the running scan sat before its current position, so the structures after
// them move down by that many instance numbers; returns how far the scan
// steps back.
UINTN FlushList(SMBIOS_EDIT_PROTOCOL *Smbios, SlotHandleList *List, UINTN CollectedByScan, UINTN *Flushes) {
  DeleteListed(Smbios, List);
  EmptyList(List);
  // guard: slot-scan-bound
  if (*Flushes >= SLOT_SCAN_FLUSH_LIMIT) {
    return 0;
  }
  (*Flushes)++;
  return CollectedByScan;
}

// Appends the type 40 structures whose first entry refers to Slot. When the
// list is full its structures are deleted and it is emptied first, so no
// referring structure is left behind however many there are. Structures
// past the last instance number come into reach the same way.
void CollectReferences(SMBIOS_EDIT_PROTOCOL *Smbios, SlotHandleList *List, UINT16 Slot) {
  UINTN CollectedSinceFlush = 0;
  UINTN Flushes = 0;
  UINTN Instance = 1;
  constexpr UINTN STEP_LIMIT = LAST_INSTANCE + SLOT_SCAN_FLUSH_LIMIT * (LAST_INSTANCE + 1);
  for (UINTN Step = 0; Step < STEP_LIMIT && Instance <= LAST_INSTANCE; Step++) {
    UINT8 *Copy = nullptr;
    UINT16 CopySize = 0;
    EFI_STATUS Status = Smbios->FindRecordByType(SMBIOS_TYPE_ADDITIONAL_INFORMATION,
                                                 static_cast<UINT8>(Instance), &Copy, &CopySize);
    UINT16 Referenced;
    if (!EFI_ERROR(Status) && Copy != nullptr && FirstReferencedHandle(Copy, &Referenced) &&
        Referenced == Slot) {
      if (List->Count == SLOT_HANDLE_LIST_ENTRIES) {
        Instance -= FlushList(Smbios, List, CollectedSinceFlush, &Flushes);
        CollectedSinceFlush = 0;
      }
      List->Entries[List->Count++] = HandleOf(Copy);
      CollectedSinceFlush++;
    }
    if (Copy != nullptr) {
      gDxe.BootServices->FreePool(Copy);
    }
    if (EFI_ERROR(Status)) {
      return;
    }
    if (Instance == LAST_INSTANCE && CollectedSinceFlush != 0) {
      Instance -= FlushList(Smbios, List, CollectedSinceFlush, &Flushes);
      CollectedSinceFlush = 0;
    }
    Instance++;
  }
}

// Deletes a slot structure with every type 40 structure referring to it.
// Handles listed earlier in the run are passed again; deleting a structure
// that is gone already does nothing.
void PruneSlot(SMBIOS_EDIT_PROTOCOL *Smbios, SlotHandleList *List, UINT16 Slot) {
  CollectReferences(Smbios, List, Slot);
  DeleteListed(Smbios, List);
  Smbios->DeleteRecordByHandle(Slot);
}

bool SasControllerFitted() {
  UINT16 Port = DecodeDeviceLocation(TokenGet32(TOKEN_DEVICE_LOC_122));
  // The platform has assigned the bus numbers; they are only read here.
  UINT8 Secondary = PciRead8(PciConfigAddress(LocationBus(Port), LocationDevice(Port), 0, PCI_BRIDGE_SECONDARY_BUS));
  return PciRead32(PciConfigAddress(Secondary, 0, 0, PCI_VENDOR_ID)) == SAS_VENDOR_DEVICE &&
         PciRead32(PciConfigAddress(Secondary, 0, 0, PCI_SUBSYSTEM_VENDOR_ID)) == SAS_SUBSYSTEM;
}

bool RevisionWithoutSecondSlot(UINT32 Revision) {
  for (UINTN I = 0; I < KORVANE_ARRAY_COUNT(REVISIONS_WITHOUT_SECOND_SLOT); I++) {
    if (REVISIONS_WITHOUT_SECOND_SLOT[I] == Revision) {
      return true;
    }
  }
  return false;
}

}  // namespace

VOID EFIAPI PruneSlotRecords(EFI_EVENT, VOID *) {
  SlotHandleList List;
  EmptyList(&List);

  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gDxe.BootServices->LocateProtocol(const_cast<EFI_GUID *>(&SmbiosEditGuid), nullptr, &Interface);
  bool SasFitted = SasControllerFitted();
  // guard: smbios-edit-service-absent
  // An interface installed without members cannot be called through.
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return;
  }
  auto *Smbios = static_cast<SMBIOS_EDIT_PROTOCOL *>(Interface);

  UINT8 *Copy = nullptr;
  UINT16 CopySize = 0;
  if (SasFitted) {
    Status = Smbios->FindRecordByType(SMBIOS_TYPE_SYSTEM_SLOTS, SAS_SLOT_INSTANCE, &Copy, &CopySize);
    if (!EFI_ERROR(Status) && Copy != nullptr) {
      PruneSlot(Smbios, &List, HandleOf(Copy));
    }
    if (Copy != nullptr) {
      gDxe.BootServices->FreePool(Copy);
    }
    // Counted in the table as it stands after the deletion above.
    Copy = nullptr;
    Status = Smbios->FindRecordByType(SMBIOS_TYPE_SYSTEM_SLOTS, SLOT_AFTER_SAS_INSTANCE, &Copy, &CopySize);
  } else {
    Status = Smbios->FindRecordByType(SMBIOS_TYPE_SYSTEM_SLOTS, SLOT_WITHOUT_SAS_INSTANCE, &Copy, &CopySize);
  }

  if (EFI_ERROR(Status)) {
    if (Copy != nullptr) {
      gDxe.BootServices->FreePool(Copy);
    }
    return;
  }
  if (Copy == nullptr) {
    return;
  }
  if (RevisionWithoutSecondSlot(gDxe.BoardRevision)) {
    PruneSlot(Smbios, &List, HandleOf(Copy));
  }
  gDxe.BootServices->FreePool(Copy);
}

}  // namespace KORVANE_NS
