#include "PmTimer.h"

namespace sim {

uint64_t PmTimer::Ticks() const {
  // Whole seconds and the remainder apart: exact in 64-bit arithmetic, which
  // a 32-bit host has no wider type for.
  constexpr uint64_t PS_PER_SECOND = 1000000000000ull;
  return M.NowPs / PS_PER_SECOND * HZ + M.NowPs % PS_PER_SECOND * HZ / PS_PER_SECOND;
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

void PmTimer::Apply(const TimerSettings &Settings) {
  M.TscHz = Settings.TscHz;
  if (!Settings.PmTimerRunning) Stop();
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
