/*
 * Records each SuppressSetupItem call the module makes through the installed interface. The
 * constructor points the interface at a static service and makes this object the current one,
 * keeping any earlier one in Previous_; the destructor hands back to Previous_ only if this object
 * is still current. The static service reaches its object through that file-level pointer, picks
 * its answer from Refused, appends a Call and reports the call to the machine's trace.
 */
#include "SetupItemControlModel.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
// The object the static service acts on; while it is null, any call to the service aborts the
// process.
SetupItemControl *CurrentControl = nullptr;
const EFI_GUID ControlGuid = SETUP_ITEM_CONTROL_GUID;
constexpr size_t NAME_LIMIT = 64;
}  // namespace

SetupItemControl::SetupItemControl(DxeCore &Owner) : Core(Owner) {
  Interface_.SuppressSetupItem = SuppressSetupItemService;
  Previous_ = CurrentControl;
  CurrentControl = this;
}

SetupItemControl::~SetupItemControl() {
  if (CurrentControl == this) {
    CurrentControl = Previous_;
  }
}

EFI_HANDLE SetupItemControl::Install() { return Core.Install(ControlGuid, &Interface_); }

std::vector<uint64_t> SetupItemControl::Items() const {
  std::vector<uint64_t> Out;
  for (const Call &C : Calls) {
    Out.push_back(C.Item);
  }
  return Out;
}

// Example: with Item 5 in Refused and RefuseStatus EFI_NOT_FOUND, item 5 gets EFI_NOT_FOUND; a
// null Name gets EFI_INVALID_PARAMETER whatever the item; every call is recorded either way.
EFI_STATUS EFIAPI SetupItemControl::SuppressSetupItemService(const CHAR8 *Name, UINTN Item) {
  SetupItemControl *Self = CurrentControl;
  if (Self == nullptr) {
    std::fprintf(stderr, "SuppressSetupItem called with no setup-item service model\n");
    std::abort();
  }
  std::string Text;
  if (Name != nullptr) {
    // At most NAME_LIMIT bytes are read, so a name with no NUL in its first 64 bytes is recorded
    // cut to 64.
    for (size_t I = 0; I < NAME_LIMIT && Name[I] != '\0'; I++) {
      Text.push_back(Name[I]);
    }
  }
  EFI_STATUS Status = Self->Refused.count(Item) != 0 ? Self->RefuseStatus : EFI_SUCCESS;
  if (Name == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  }
  Self->Calls.push_back({Text, Name, Item, Status});
  Self->Core.M.Service("SuppressSetupItem", Item, Status, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back(ArgText("Name", Name, NAME_LIMIT));
    Args.push_back(ArgValue("Item", Item));
  });
  return Status;
}

}  // namespace sim
