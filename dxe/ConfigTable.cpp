/*
 * Scans the system table's configuration entries for a GUID and gives back the vendor table of the
 * first match.
 */
#include "DxeHooks.h"
#include "DxeModuleState.h"

namespace KORVANE_NS {

EFI_STATUS LookupConfigTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  const EFI_SYSTEM_TABLE *St = gDxe.SystemTable;
  // A missing system table or entry array counts as not found, with the table left null.
  if (St == nullptr || St->ConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (GuidEqual(St->ConfigurationTable[Index].VendorGuid, *Guid)) {
      *Table = St->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace KORVANE_NS
