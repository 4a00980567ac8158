#include "Cmos.h"

namespace sim {

uint32_t Cmos::In(uint16_t Port, unsigned) {
  // The index register reads back as the bus floats.
  return Port == DATA_PORT ? Bytes[Index] : 0xFF;
}

void Cmos::Out(uint16_t Port, unsigned, uint32_t Value) {
  if (Port == INDEX_PORT) {
    Index = uint8_t(Value);
  } else {
    Bytes[Index] = uint8_t(Value);
  }
}

}  // namespace sim
