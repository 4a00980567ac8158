// The real-time clock's CMOS memory: 256 bytes behind the board's CMOS index
// and data ports. The whole index byte selects the cell. The bytes
// are battery-backed: they survive a reset of the machine.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "Board/BoardIoMap.h"
#include "Machine.h"

namespace sim {

// What a board file sets of CMOS: the cells' values at power-on (the others
// zero). They are battery-backed, so a run keeps them across its boots.
struct CmosSettings {
  std::map<uint8_t, uint8_t> Cells;
  std::array<uint8_t, 256> PowerOn() const {
    std::array<uint8_t, 256> Bytes{};
    for (const auto &C : Cells) Bytes[C.first] = C.second;
    return Bytes;
  }
};

class Cmos : public IoHandler {
 public:
  static constexpr uint16_t INDEX_PORT = CMOS_INDEX_PORT;
  static constexpr uint16_t DATA_PORT = CMOS_DATA_PORT;

  explicit Cmos(Machine &M) { M.MapIo(INDEX_PORT, 2, this); }

  uint32_t In(uint16_t Port, unsigned Width) override;
  void Out(uint16_t Port, unsigned Width, uint32_t Value) override;

  std::array<uint8_t, 256> Bytes{};
  uint8_t Index = 0;
};

}  // namespace sim
