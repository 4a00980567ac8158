/*
 * Looks up and lists boot steps by scanning the BOOT_STEPS table in its declared order, so every
 * list comes out in boot order.
 */
#include "records/Hooks.h"

namespace korvane {

const BootStep *FindBootStep(const std::string &Name) {
  for (const BootStep &S : BOOT_STEPS) {
    if (Name == S.Name) return &S;
  }
  return nullptr;
}

std::vector<std::string> BootStepNames(BootPhase Phase) {
  std::vector<std::string> Out;
  for (const BootStep &S : BOOT_STEPS) {
    if (S.Phase == Phase) Out.push_back(S.Name);
  }
  return Out;
}

std::vector<std::string> BootStepNames() {
  std::vector<std::string> Out;
  for (const BootStep &S : BOOT_STEPS) Out.push_back(S.Name);
  return Out;
}

std::string JoinNames(const std::vector<std::string> &Names, const char *Separator) {
  std::string Out;
  // The separator is added only once text is already there, so {"a", "b"} gives "a, b" and an
  // empty list gives "".
  for (const std::string &N : Names) Out += (Out.empty() ? "" : Separator) + N;
  return Out;
}

const std::vector<std::string> PRE_MEMORY_HOOKS = BootStepNames(BootPhase::PreMemory);
const std::vector<std::string> DRIVER_HOOKS = BootStepNames(BootPhase::Driver);

}  // namespace korvane
