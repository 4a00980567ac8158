// The ACPI power-management timer: a 24-bit counter at 3.579545 MHz read at
// PM_TIMER_PORT (in the board's ACPI I/O block). It follows the machine's
// clock, wraps at 2^24, and can be stopped (a board whose timer is not
// running) or set to a chosen count.
#pragma once

#include <cstdint>

#include "Board/BoardIoMap.h"
#include "Machine.h"

namespace sim {

// What a board file sets of the board's time sources: whether the power
// management timer counts, and the processor's time-stamp counter rate.
struct TimerSettings {
  bool PmTimerRunning = true;
  uint64_t TscHz = 2400000000ull;
};

class PmTimer : public IoHandler {
 public:
  static constexpr uint16_t PORT = PM_TIMER_PORT;
  static constexpr uint64_t HZ = 3579545;
  static constexpr uint32_t MASK = PM_TIMER_MASK;

  explicit PmTimer(Machine &Owner) : M(Owner) { M.MapIo(PORT, 4, this); }

  uint32_t In(uint16_t Port, unsigned Width) override;
  void Out(uint16_t, unsigned, uint32_t) override {}  // read-only

  uint32_t Count() const;
  // The count from now on starts at Value (and keeps running if it runs).
  void SetCount(uint32_t Value);
  void Stop();
  void Start();
  bool Running() const { return Running_; }
  // A board's settings, all at once: the machine's time-stamp counter rate,
  // then the timer stopped when it does not run.
  void Apply(const TimerSettings &Settings);

 private:
  uint64_t Ticks() const;  // ticks of the machine's clock since it started
  Machine &M;
  bool Running_ = true;
  uint32_t Origin_ = 0;     // count at OriginTicks_
  uint64_t OriginTicks_ = 0;
};

}  // namespace sim
