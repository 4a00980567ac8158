// How a boot reaches the two board modules: their entry points, the hook
// slots the platform finds by GUID, and the reset of the driver-phase state
// between boots. The host build links the modules into the simulator; the
// image engine runs the shipped PE images on an emulated processor. Both
// work on the same machine, PEI core and DXE core.
#pragma once

#include <cstdint>
#include <vector>

#include "DxeCore.h"
#include "Machine.h"
#include "PeiCore.h"

namespace sim {

class ModuleRunner {
 public:
  virtual ~ModuleRunner() = default;
  virtual const char *Name() const = 0;

  // ---- Pre-memory phase (one boot's machine and PEI core) -----------------
  virtual void StartBoot(Machine &M, PeiCore &Pei) = 0;
  // The entry; true when it stopped the boot in CpuDeadLoop.
  virtual bool PeiEntry(EFI_STATUS *Status) = 0;
  // Whether BoardHooksPei (as found in the PPI database) has a function in Slot.
  virtual bool HasPeiHook(unsigned Slot) = 0;
  virtual EFI_STATUS GetBoardIdentity(uint8_t *Record, uint8_t *Done) = 0;
  virtual EFI_STATUS ConfigureBoard(std::vector<uint8_t> &ConfigBlock) = 0;

  // ---- Driver phase -------------------------------------------------------
  virtual void StartDxe(DxeCore &Core) = 0;
  // The driver-phase module's writable state back to a freshly loaded image.
  virtual void ResetDxeState() = 0;
  virtual EFI_STATUS DxeEntry() = 0;
  virtual bool HasDxeHook(unsigned Slot) = 0;
  virtual EFI_STATUS GetMacAddresses(uint8_t *First, uint8_t *Second) = 0;
  // The driver-phase module's writable state record as it stands, raw
  // (DriverState.h reads it).
  virtual std::vector<uint8_t> DxeState() = 0;
};

}  // namespace sim
