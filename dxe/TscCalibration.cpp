// Time-stamp counter frequency measured against the ACPI power-management
// timer, a 24-bit counter at 3.579545 MHz behind the ACPI I/O base.
#include "AcpiIoBase.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "HardwareAccess.h"

namespace KORVANE_NS {

namespace {
// 358 timer ticks are about 100 microseconds: the window is over at the
// first reading at least 358 ticks past the start, found by bit 23 of
// (start + 357 - reading), which also carries the measurement across one
// wrap of the 24-bit counter.
constexpr UINT32 WINDOW_TICKS_MINUS_ONE = 357;
constexpr UINT32 WINDOW_OVER = 1u << 23;
// Windows of 100 microseconds in a second.
constexpr UINT64 WINDOWS_PER_SECOND = 10000;
// A timer that does not run would hold the loop forever, with interrupts
// masked: after this many readings (about 65 ms of port reads on hardware;
// a running timer needs a few hundred) the measurement is given up.
// guard: tsc-calibration-bound
constexpr UINT32 MAX_TIMER_READS = 65536;
constexpr UINTN FLAGS_INTERRUPT_ENABLE = 1u << 9;
}  // namespace

VOID CalibrateTsc() {
  UINTN Flags = ReadFlags();
  DisableInterrupts();

  UINT32 Start = IoRead32(PM_TIMER_PORT) & PM_TIMER_MASK;
  UINT64 Begin = ReadTsc();
  bool WindowOver = false;
  // The start reading counts as the first of the bounded readings.
  for (UINT32 Reads = 1; Reads < MAX_TIMER_READS; Reads++) {
    UINT32 Reading = IoRead32(PM_TIMER_PORT);
    if (((Start + WINDOW_TICKS_MINUS_ONE - Reading) & WINDOW_OVER) != 0) {
      WindowOver = true;
      break;
    }
    CpuPause();
  }
  UINT64 End = WindowOver ? ReadTsc() : Begin;

  if ((Flags & FLAGS_INTERRUPT_ENABLE) != 0) {
    EnableInterrupts();
  }
  if (WindowOver) {
    gDxe.TscFrequency = (End - Begin) * WINDOWS_PER_SECOND;
  }
}

}  // namespace KORVANE_NS
