// The platform's setup-item service, as the board module calls it: every
// SuppressSetupItem call is recorded (the name as the 8-bit string the
// pointer holds, and the item number) in order, and in the machine's trace.
//
// The service has no This pointer, so one model is "current" at a time: the
// most recently constructed one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DxeCore.h"
#include "Protocol/SetupItemControl.h"

namespace sim {

class SetupItemControl {
 public:
  struct Call {
    std::string Name;        // bytes up to the first NUL (at most 64), read as 8-bit characters
    const void *NamePointer;
    uint64_t Item;
    EFI_STATUS Status;       // what the service answered
    bool operator==(const Call &O) const { return Name == O.Name && Item == O.Item; }
  };

  explicit SetupItemControl(DxeCore &Core);
  ~SetupItemControl();
  SetupItemControl(const SetupItemControl &) = delete;
  SetupItemControl &operator=(const SetupItemControl &) = delete;

  // The interface the platform installs under SETUP_ITEM_CONTROL_GUID.
  SETUP_ITEM_CONTROL *Interface() { return &Interface_; }
  // Installs the interface on a new handle; the core signals the events
  // registered for the GUID.
  EFI_HANDLE Install();

  // Every call, in order.
  std::vector<Call> Calls;
  // The item numbers passed, in order.
  std::vector<uint64_t> Items() const;

  // Items the service refuses with RefuseStatus (it still records them).
  std::set<uint64_t> Refused;
  EFI_STATUS RefuseStatus = EFI_INVALID_PARAMETER;

  DxeCore &Core;

 private:
  static EFI_STATUS EFIAPI SuppressSetupItemService(const CHAR8 *Name, UINTN Item);

  SETUP_ITEM_CONTROL Interface_{};
  SetupItemControl *Previous_ = nullptr;
};

}  // namespace sim
