// The real-time clock's CMOS memory: 256 bytes behind the index port 0x70
// and the data port 0x71. The whole index byte selects the cell. The bytes
// are battery-backed: they survive a reset of the machine.
#pragma once

#include <array>
#include <cstdint>

#include "Machine.h"

namespace sim {

class Cmos : public IoHandler {
 public:
  static constexpr uint16_t INDEX_PORT = 0x70;
  static constexpr uint16_t DATA_PORT = 0x71;

  explicit Cmos(Machine &M) { M.MapIo(INDEX_PORT, 2, this); }

  uint32_t In(uint16_t Port, unsigned Width) override;
  void Out(uint16_t Port, unsigned Width, uint32_t Value) override;

  std::array<uint8_t, 256> Bytes{};
  uint8_t Index = 0;
};

}  // namespace sim
