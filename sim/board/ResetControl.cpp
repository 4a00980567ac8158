/*
 * Stores each write and counts the ones with the reset bit set.
 */
#include "ResetControl.h"

namespace sim {

void ResetControl::Out(uint16_t, unsigned, uint32_t Written) {
  Value = uint8_t(Written);
  if ((Value & RESET_CPU) != 0) {
    Requests++;
    LastRequest = Value;
  }
}

}  // namespace sim
