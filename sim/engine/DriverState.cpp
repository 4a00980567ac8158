/*
 * Describes DxeModuleState member by member so the engines can compare its raw bytes across
 * builds. MEMBERS gives each member's name, offset and size, and whether it holds a pointer.
 * MaskDriverState copies the record and collapses each pointer to a 0 or 1 flag. DriverStateMember
 * maps a byte offset back to its member for reports, and DriverStateTscFrequency reads one field
 * at its offset.
 */
#include "DriverState.h"

#include <cstddef>
#include <cstring>

#include "DxeModuleState.h"

namespace sim::engine {

namespace {

using KorvaneDxe::DxeModuleState;

struct Member {
  const char *Name;
  size_t Offset, Size;
  bool Pointer;
};

// offsetof and sizeof come from the compiled struct, so the table follows the layout. A member
// left out of the list is compared byte for byte and reported as padding.
#define KORVANE_MEMBER(Name, Pointer) {#Name, offsetof(DxeModuleState, Name), sizeof(DxeModuleState::Name), Pointer}
constexpr Member MEMBERS[] = {
    KORVANE_MEMBER(ImageHandle, true),        KORVANE_MEMBER(SystemTable, true),
    KORVANE_MEMBER(BootServices, true),       KORVANE_MEMBER(RuntimeServices, true),
    KORVANE_MEMBER(DxeServices, true),        KORVANE_MEMBER(RegisterAccess, true),
    KORVANE_MEMBER(TokenService, true),       KORVANE_MEMBER(PcieBase, false),
    KORVANE_MEMBER(HobList, true),            KORVANE_MEMBER(TscFrequency, false),
    KORVANE_MEMBER(StartupBlock, false),      KORVANE_MEMBER(StrapLevels, false),
    KORVANE_MEMBER(BoardRevision, false),     KORVANE_MEMBER(HooksHandle, true),
    KORVANE_MEMBER(ReadyToBootEvent, true),   KORVANE_MEMBER(SetupItemsEvent, true),
    KORVANE_MEMBER(SlotPruneEvent, true),     KORVANE_MEMBER(ChipsetSeriesCache, false),
    KORVANE_MEMBER(ChipsetClassCache, false),
};
#undef KORVANE_MEMBER

}  // namespace

size_t DriverStateSize() { return sizeof(DxeModuleState); }

std::vector<uint8_t> MaskDriverState(const uint8_t *Raw) {
  std::vector<uint8_t> Out(Raw, Raw + sizeof(DxeModuleState));
  for (const Member &M : MEMBERS) {
    if (!M.Pointer) continue;
    bool Set = false;
    // Example: an 8-byte pointer holding any non-zero value becomes 01 00 00 00 00 00 00 00, and a
    // null one stays all zeros.
    for (size_t I = 0; I < M.Size; I++) Set = Set || Out[M.Offset + I] != 0;
    std::memset(&Out[M.Offset], 0, M.Size);
    Out[M.Offset] = Set ? 1 : 0;
  }
  return Out;
}

uint64_t DriverStateTscFrequency(const uint8_t *Raw) {
  uint64_t V;
  // memcpy reads the field from the raw byte buffer with no alignment requirement on Raw.
  std::memcpy(&V, Raw + offsetof(DxeModuleState, TscFrequency), sizeof V);
  return V;
}

// An offset in no listed member comes back with an empty name and size 1, so padding is reported
// one byte at a time.
DriverStateField DriverStateMember(size_t Offset) {
  for (const Member &M : MEMBERS) {
    if (Offset >= M.Offset && Offset < M.Offset + M.Size) return {M.Name, M.Offset, M.Size};
  }
  return {"", Offset, 1};
}

}  // namespace sim::engine
