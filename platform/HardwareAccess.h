// The hardware seam: the only way module code touches the machine.
//
// The firmware images link an implementation made of real instructions; a
// host program links its own and stands in for the board. Each call is one
// access of the given width, in program order.
#pragma once
#include "KorvaneBase.h"

extern "C" {
uint8_t MmioRead8(uintptr_t Address);
uint16_t MmioRead16(uintptr_t Address);
uint32_t MmioRead32(uintptr_t Address);
void MmioWrite8(uintptr_t Address, uint8_t Value);
void MmioWrite16(uintptr_t Address, uint16_t Value);
void MmioWrite32(uintptr_t Address, uint32_t Value);
uint8_t IoRead8(uint16_t Port);
uint32_t IoRead32(uint16_t Port);
void IoWrite8(uint16_t Port, uint8_t Value);
uint64_t ReadTsc(void);
void CpuPause(void);
uintptr_t ReadFlags(void);  // EFLAGS / RFLAGS
void DisableInterrupts(void);
void EnableInterrupts(void);
uintptr_t ReadIdtBase(void);  // base address from sidt
[[noreturn]] void CpuDeadLoop(void);  // every stop of the boot goes here
}
