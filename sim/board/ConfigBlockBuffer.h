// A platform configuration block for the board configuration hook: a byte
// buffer the platform owns, filled with a pattern so that bytes the hook must
// not touch are recognisable, with a snapshot to list what a call changed.
//
//   sim::ConfigBlockBuffer Block;               // all 0xFF: nothing set
//   Block.Set8(PlatformConfigBlock::PortGroupCode(1, 0), 7);
//   Block.Snapshot();
//   ConfigureBoard(Services, Block.Data());
//   Block.ChangedOffsets();                     // what the call wrote
#pragma once

#include <cstdint>
#include <vector>

#include "Board/PlatformConfigBlock.h"

namespace sim {

class ConfigBlockBuffer {
 public:
  // Bigger than the hook's furthest field; the tail shows stray writes.
  static constexpr size_t SIZE = 0x1400;

  explicit ConfigBlockBuffer(uint8_t Fill = PlatformConfigBlock::UNSET) : Bytes_(SIZE, Fill) { Snapshot(); }

  uint8_t *Data() { return Bytes_.data(); }
  uint8_t Get8(size_t Offset) const { return Bytes_.at(Offset); }
  uint16_t Get16(size_t Offset) const { return uint16_t(Bytes_.at(Offset) | (Bytes_.at(Offset + 1) << 8)); }
  void Set8(size_t Offset, uint8_t Value) { Bytes_.at(Offset) = Value; }
  void Fill(uint8_t Value) { Bytes_.assign(SIZE, Value); }

  // Remembers the current contents; ChangedOffsets lists what differs since.
  void Snapshot() { Before_ = Bytes_; }
  std::vector<size_t> ChangedOffsets() const {
    std::vector<size_t> Out;
    for (size_t I = 0; I < SIZE; I++) {
      if (Bytes_[I] != Before_[I]) Out.push_back(I);
    }
    return Out;
  }

 private:
  std::vector<uint8_t> Bytes_;
  std::vector<uint8_t> Before_;
};

}  // namespace sim
