#include "PmTimer.h"

namespace sim {

uint64_t PmTimer::Ticks() const {
  return uint64_t((unsigned __int128)M.NowPs * HZ / 1000000000000ull);
}

uint32_t PmTimer::Count() const {
  if (!Running_) {
    return Origin_;
  }
  return uint32_t((Origin_ + (Ticks() - OriginTicks_)) & MASK);
}

uint32_t PmTimer::In(uint16_t Port, unsigned Width) {
  // The counter is a 32-bit register whose top byte reads 0.
  return Count() >> (8 * (Port - PORT)) & uint32_t(WidthMask(Width));
}

void PmTimer::SetCount(uint32_t Value) {
  Origin_ = Value & MASK;
  OriginTicks_ = Ticks();
}

void PmTimer::Stop() {
  SetCount(Count());
  Running_ = false;
}

void PmTimer::Start() {
  if (!Running_) {
    OriginTicks_ = Ticks();
    Running_ = true;
  }
}

}  // namespace sim
