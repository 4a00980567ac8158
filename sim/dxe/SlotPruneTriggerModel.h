// The platform component that asks for SMBIOS slot records to be pruned: it
// installs an interface under SLOT_PRUNE_TRIGGER_GUID, and the DXE core
// signals the events registered for that GUID. The interface carries no
// members; each installation gets an interface of its own on a new handle.
#pragma once

#include <cstdint>
#include <deque>

#include "DxeCore.h"
#include "Protocol/SlotPruneTrigger.h"

namespace sim {

class SlotPruneTrigger {
 public:
  explicit SlotPruneTrigger(DxeCore &Core) : Core(Core) {}
  SlotPruneTrigger(const SlotPruneTrigger &) = delete;
  SlotPruneTrigger &operator=(const SlotPruneTrigger &) = delete;

  // Installs one more trigger interface; returns its handle.
  EFI_HANDLE Fire();
  size_t Installations() const { return Interfaces_.size(); }

  DxeCore &Core;

 private:
  std::deque<uint64_t> Interfaces_;  // stable addresses, one per installation
};

}  // namespace sim
