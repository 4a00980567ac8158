// The hardware seam in real instructions, linked only into the firmware
// images. Memory-mapped accesses are volatile so the compiler neither merges,
// splits, repeats nor reorders them.
#include "HardwareAccess.h"

extern "C" {

uint8_t MmioRead8(uintptr_t Address) { return *reinterpret_cast<volatile uint8_t *>(Address); }
uint16_t MmioRead16(uintptr_t Address) { return *reinterpret_cast<volatile uint16_t *>(Address); }
uint32_t MmioRead32(uintptr_t Address) { return *reinterpret_cast<volatile uint32_t *>(Address); }
void MmioWrite8(uintptr_t Address, uint8_t Value) { *reinterpret_cast<volatile uint8_t *>(Address) = Value; }
void MmioWrite16(uintptr_t Address, uint16_t Value) { *reinterpret_cast<volatile uint16_t *>(Address) = Value; }
void MmioWrite32(uintptr_t Address, uint32_t Value) { *reinterpret_cast<volatile uint32_t *>(Address) = Value; }

uint8_t IoRead8(uint16_t Port) {
  uint8_t Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

uint32_t IoRead32(uint16_t Port) {
  uint32_t Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void IoWrite8(uint16_t Port, uint8_t Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

uint64_t ReadTsc(void) {
  uint32_t Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<uint64_t>(High) << 32) | Low;
}

void CpuPause(void) { __asm__ __volatile__("pause" ::: "memory"); }

uintptr_t ReadFlags(void) {
  uintptr_t Flags;
  __asm__ __volatile__("pushf\n\tpop %0" : "=r"(Flags) : : "memory");
  return Flags;
}

void DisableInterrupts(void) { __asm__ __volatile__("cli" ::: "memory"); }
void EnableInterrupts(void) { __asm__ __volatile__("sti" ::: "memory"); }

uintptr_t ReadIdtBase(void) {
  struct __attribute__((packed)) {
    uint16_t Limit;
    uintptr_t Base;
  } Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return Idtr.Base;
}

void CpuDeadLoop(void) {
  // Spin on a stack variable that nothing clears, re-read on every pass, so a
  // debugger can release the processor by writing 0 into it.
  volatile uint32_t Stop = 1;
  while (Stop != 0) {
  }
  for (;;) {
  }
}

}  // extern "C"
