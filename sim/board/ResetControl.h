// The chipset's reset control register (RESET_CONTROL_PORT). A write with the
// reset bit (bit 2) set requests a reset; the model records the request and
// lets execution go on, so the host decides when the machine boots again.
#pragma once

#include <cstdint>
#include <vector>

#include "Board/BoardIoMap.h"
#include "Machine.h"

namespace sim {

class ResetControl : public IoHandler {
 public:
  static constexpr uint16_t PORT = RESET_CONTROL_PORT;
  static constexpr uint8_t RESET_CPU = 0x04;
  static constexpr uint8_t HARD_RESET = RESET_CONTROL_HARD_RESET;  // system reset plus reset CPU

  explicit ResetControl(Machine &M) { M.MapIo(PORT, 1, this); }

  uint32_t In(uint16_t, unsigned) override { return Value; }
  void Out(uint16_t Port, unsigned Width, uint32_t Value) override;

  bool ResetRequested() const { return Requests != 0; }
  // After the host has rebooted the machine.
  void Clear() {
    Requests = 0;
    Value = 0;
  }

  uint8_t Value = 0;           // the register as last written
  unsigned Requests = 0;       // writes that requested a reset
  uint8_t LastRequest = 0;     // the value of the last such write
};

}  // namespace sim
