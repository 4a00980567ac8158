// The driver-phase module's writable state record (DxeModuleState, the same
// x86-64 layout in the host build and in the shipped image), as the engines'
// comparison sees it: pointer members differ between builds and are reduced
// to whether they are set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::engine {

// The name of the trace entry that carries the record after a hook.
inline constexpr char DRIVER_STATE_ENTRY[] = "driver state";

// The record's size in bytes.
size_t DriverStateSize();
// The record with every pointer member reduced to 0 (null) or 1 (set).
std::vector<uint8_t> MaskDriverState(const uint8_t *Raw);
// The time-stamp counter frequency the module calibrated and stored.
uint64_t DriverStateTscFrequency(const uint8_t *Raw);
// The member that holds the byte at Offset of the record: its name, first
// byte and size (padding: an empty name).
struct DriverStateField {
  std::string Name;
  size_t Offset, Size;
};
DriverStateField DriverStateMember(size_t Offset);

}  // namespace sim::engine
