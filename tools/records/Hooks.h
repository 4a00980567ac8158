// The steps of one boot, in boot order: each phase's entry, the board hooks
// the platform calls through their slots, and the driver-phase callbacks that
// the service installations and the ready-to-boot signal run. The boot, the
// trace headings, the report, the timeline and the command line name them
// from this table.
#pragma once

#include <string>
#include <vector>

namespace korvane {

enum class BootPhase { PreMemory, Driver };

struct BootStep {
  const char *Name;
  BootPhase Phase;
  int Slot;           // the hook table slot the platform calls, -1 for none
  bool Notification;  // a callback of the platform's, not a call into the module
};

inline constexpr const char *HOOK_PEI_ENTRY = "pei-entry";
inline constexpr const char *HOOK_IDENTITY = "identity";
inline constexpr const char *HOOK_CONFIGURE = "configure";
inline constexpr const char *HOOK_DXE_ENTRY = "dxe-entry";
inline constexpr const char *HOOK_MAC_ADDRESSES = "mac-addresses";
inline constexpr const char *HOOK_SETUP_ITEMS = "setup-items";
inline constexpr const char *HOOK_SLOT_PRUNING = "slot-pruning";
inline constexpr const char *HOOK_READY_TO_BOOT = "ready-to-boot";

inline constexpr BootStep BOOT_STEPS[] = {
    {HOOK_PEI_ENTRY, BootPhase::PreMemory, -1, false},
    {HOOK_IDENTITY, BootPhase::PreMemory, 3, false},
    {HOOK_CONFIGURE, BootPhase::PreMemory, 7, false},
    {HOOK_DXE_ENTRY, BootPhase::Driver, -1, false},
    {HOOK_MAC_ADDRESSES, BootPhase::Driver, 4, false},
    {HOOK_SETUP_ITEMS, BootPhase::Driver, -1, true},
    {HOOK_SLOT_PRUNING, BootPhase::Driver, -1, true},
    {HOOK_READY_TO_BOOT, BootPhase::Driver, -1, true},
};

// The step of that name, or null.
const BootStep *FindBootStep(const std::string &Name);

// The names of a phase's steps, in boot order.
std::vector<std::string> BootStepNames(BootPhase Phase);
// Every step's name, in boot order.
std::vector<std::string> BootStepNames();

// The names joined by Separator ("pei-entry, identity, ...").
std::string JoinNames(const std::vector<std::string> &Names, const char *Separator = ", ");

// The hooks of each phase, in boot order.
extern const std::vector<std::string> PRE_MEMORY_HOOKS, DRIVER_HOOKS;

}  // namespace korvane
