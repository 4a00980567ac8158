// The hardware seam for host programs: every access goes to the current
// simulated machine, which records it and lets its models answer.
#include "HardwareAccess.h"
#include "Machine.h"

using sim::Machine;
using sim::Op;

extern "C" {

// Each access goes to Machine::Current(). Widths are passed in bytes, and the value read is cut to
// the return type.
uint8_t MmioRead8(uintptr_t Address) { return uint8_t(Machine::Current()->MmioRead(Address, 1)); }
uint16_t MmioRead16(uintptr_t Address) { return uint16_t(Machine::Current()->MmioRead(Address, 2)); }
uint32_t MmioRead32(uintptr_t Address) { return uint32_t(Machine::Current()->MmioRead(Address, 4)); }
void MmioWrite8(uintptr_t Address, uint8_t Value) { Machine::Current()->MmioWrite(Address, 1, Value); }
void MmioWrite16(uintptr_t Address, uint16_t Value) { Machine::Current()->MmioWrite(Address, 2, Value); }
void MmioWrite32(uintptr_t Address, uint32_t Value) { Machine::Current()->MmioWrite(Address, 4, Value); }
uint8_t IoRead8(uint16_t Port) { return uint8_t(Machine::Current()->IoRead(Port, 1)); }
uint32_t IoRead32(uint16_t Port) { return Machine::Current()->IoRead(Port, 4); }
void IoWrite8(uint16_t Port, uint8_t Value) { Machine::Current()->IoWrite(Port, 1, Value); }

// The TSC value comes from the machine's clock and is recorded as a processor step that carries
// the value.
uint64_t ReadTsc(void) {
  Machine *M = Machine::Current();
  uint64_t Value = M->Tsc();
  M->Record(Op::Cpu, 0, 0, Value, "rdtsc");
  return Value;
}

// The clock moves before the step is recorded, so a polling loop that pauses advances the TSC and
// the PM timer.
void CpuPause(void) {
  Machine *M = Machine::Current();
  M->Advance(M->PauseCostPs);
  M->Record(Op::Cpu, 0, 0, 0, "pause");
}

uintptr_t ReadFlags(void) {
  Machine *M = Machine::Current();
  M->Record(Op::Cpu, 0, 0, M->Flags, "pushf");
  return M->Flags;
}

void DisableInterrupts(void) {
  Machine *M = Machine::Current();
  // Clears bit 9 (0x200), the interrupt flag that ReadFlags reports.
  M->Flags &= ~uintptr_t(0x200);
  M->Record(Op::Cpu, 0, 0, 0, "cli");
}

void EnableInterrupts(void) {
  Machine *M = Machine::Current();
  M->Flags |= 0x200;
  M->Record(Op::Cpu, 0, 0, 0, "sti");
}

uintptr_t ReadIdtBase(void) { return Machine::Current()->IdtBase(); }

// Either returns to the nearest StopsInDeadLoop or ends the process.
void CpuDeadLoop(void) { Machine::Current()->DeadLoop(); }

}  // extern "C"
