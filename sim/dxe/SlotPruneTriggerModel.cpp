/*
 * Each Fire appends a fresh deque element and installs its address under the trigger GUID, so
 * every installation has its own interface.
 */
#include "SlotPruneTriggerModel.h"

namespace sim {

namespace {
const EFI_GUID TriggerGuid = SLOT_PRUNE_TRIGGER_GUID;
}

EFI_HANDLE SlotPruneTrigger::Fire() {
  Interfaces_.push_back(Interfaces_.size());
  return Core.Install(TriggerGuid, &Interfaces_.back());
}

}  // namespace sim
