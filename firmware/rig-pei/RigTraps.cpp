// The rig's interrupt descriptor table: exception vectors that print the
// fault and end QEMU, and a local APIC timer vector that recognises the
// module's deliberate stop (the processor found inside CpuDeadLoop) instead
// of waiting for a host time-out.
#include "RigPei.h"

extern "C" {
VOID RigVectors();       // 32 exception stubs, RIG_STUB_SIZE bytes apart
VOID RigTimerVector();
[[noreturn]] VOID RigFault(UINT32 *Frame);
VOID RigTimerTick(UINT32 Eip);
}

// Exception stubs: each pushes a zero error code where the processor pushes
// none, then its vector number, and jumps to the common tail, which passes a
// pointer to {vector, error code, eip, cs, eflags} to RigFault. Every stub is
// padded to 16 bytes so the table is computed from the first one. The C code
// behind both runs with the direction flag clear, whatever the interrupted
// code had (iret gives its flags back).
#define RIG_STUB_NOERR(n) ".balign 16\n pushl $0\n pushl $" #n "\n jmp RigFaultTail\n"
#define RIG_STUB_ERR(n) ".balign 16\n pushl $" #n "\n jmp RigFaultTail\n"
__asm__(
    ".text\n"
    ".balign 16\n"
    ".globl _RigVectors\n"
    "_RigVectors:\n"
    RIG_STUB_NOERR(0) RIG_STUB_NOERR(1) RIG_STUB_NOERR(2) RIG_STUB_NOERR(3) RIG_STUB_NOERR(4)
    RIG_STUB_NOERR(5) RIG_STUB_NOERR(6) RIG_STUB_NOERR(7) RIG_STUB_ERR(8) RIG_STUB_NOERR(9)
    RIG_STUB_ERR(10) RIG_STUB_ERR(11) RIG_STUB_ERR(12) RIG_STUB_ERR(13) RIG_STUB_ERR(14)
    RIG_STUB_NOERR(15) RIG_STUB_NOERR(16) RIG_STUB_ERR(17) RIG_STUB_NOERR(18) RIG_STUB_NOERR(19)
    RIG_STUB_NOERR(20) RIG_STUB_ERR(21) RIG_STUB_NOERR(22) RIG_STUB_NOERR(23) RIG_STUB_NOERR(24)
    RIG_STUB_NOERR(25) RIG_STUB_NOERR(26) RIG_STUB_NOERR(27) RIG_STUB_NOERR(28) RIG_STUB_ERR(29)
    RIG_STUB_ERR(30) RIG_STUB_NOERR(31)
    "RigFaultTail:\n"
    " cld\n"
    " pushl %esp\n"
    " call _RigFault\n"
    ".balign 16\n"
    ".globl _RigTimerVector\n"
    "_RigTimerVector:\n"
    " pushal\n"
    " cld\n"
    " pushl 32(%esp)\n"
    " call _RigTimerTick\n"
    " addl $4, %esp\n"
    " popal\n"
    " iretl\n");

namespace rig {

namespace {

constexpr UINTN RIG_STUB_SIZE = 16;
constexpr UINTN IDT_ENTRIES = 256;
constexpr UINT8 TIMER_VECTOR = 0x40;
constexpr UINTN LAPIC = 0xFEE00000;
constexpr UINTN LAPIC_EOI = LAPIC + 0xB0, LAPIC_SVR = LAPIC + 0xF0, LAPIC_LVT_TIMER = LAPIC + 0x320,
                LAPIC_LVT_LINT0 = LAPIC + 0x350, LAPIC_LVT_LINT1 = LAPIC + 0x360,
                LAPIC_INITIAL_COUNT = LAPIC + 0x380, LAPIC_DIVIDE = LAPIC + 0x3E0;
constexpr UINT32 LVT_MASKED = 1u << 16, LVT_PERIODIC = 1u << 17;
// Ten thousand bus clocks of QEMU's local APIC (1 ns each): with -icount
// shift=3 about 1,250 instructions, so the stop is seen soon after it begins.
constexpr UINT32 TIMER_COUNT = 10000;

struct __attribute__((packed)) Idtr {
  UINT16 Limit;
  UINT32 Base;
};

Idtr ReadIdtr() {
  Idtr R;
  __asm__ __volatile__("sidt %0" : "=m"(R));
  return R;
}
VOID LoadIdtr(const Idtr &R) { __asm__ __volatile__("lidt %0" : : "m"(R)); }
UINT16 CodeSegment() {
  UINT16 Cs;
  __asm__ __volatile__("mov %%cs, %0" : "=r"(Cs));
  return Cs;
}

VOID SetGate(UINT32 *Idt, UINTN Vector, UINT32 Handler, UINT16 Cs) {
  Idt[Vector * 2] = (Handler & 0xFFFF) | UINT32(Cs) << 16;
  Idt[Vector * 2 + 1] = (Handler & 0xFFFF0000u) | 0x8E00;  // present, ring 0, 32-bit interrupt gate
}

}  // namespace

RigState *State() {
  Idtr R = ReadIdtr();
  return *reinterpret_cast<RigState **>(R.Base - 8);
}

bool InstallTraps(RigState *S, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Area = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, 8 + IDT_ENTRIES * 8 + 8, &Area))) return false;
  // Keep the table 8-byte aligned; the two pointers sit right below it.
  UINTN Base = (reinterpret_cast<UINTN>(Area) + 8 + 7) & ~UINTN(7);
  reinterpret_cast<RigState **>(Base - 8)[0] = S;
  reinterpret_cast<const EFI_PEI_SERVICES ***>(Base - 4)[0] = PeiServices;
  Idtr Old = ReadIdtr();
  S->OldIdtBase = Old.Base;
  S->OldIdtLimit = Old.Limit;
  UINT32 *Idt = reinterpret_cast<UINT32 *>(Base);
  const UINT32 *OldIdt = reinterpret_cast<const UINT32 *>(Old.Base);
  UINTN Keep = (UINTN(Old.Limit) + 1) / 4;
  for (UINTN I = 0; I < IDT_ENTRIES * 2; I++) Idt[I] = I < Keep ? OldIdt[I] : 0;
  UINT16 Cs = CodeSegment();
  UINT32 First = reinterpret_cast<UINT32>(&RigVectors);
  for (UINTN V = 0; V < 32; V++) SetGate(Idt, V, First + V * RIG_STUB_SIZE, Cs);
  SetGate(Idt, TIMER_VECTOR, reinterpret_cast<UINT32>(&RigTimerVector), Cs);
  LoadIdtr({UINT16(IDT_ENTRIES * 8 - 1), static_cast<UINT32>(Base)});
  return true;
}

VOID ArmStopTimer(RigState *S) {
  // Legacy interrupt controllers and the local interrupt pins stay masked:
  // only the timer reaches the processor while the rig waits.
  S->PicMask1 = In8(0x21);
  S->PicMask2 = In8(0xA1);
  Out8(0x21, 0xFF);
  Out8(0xA1, 0xFF);
  S->SavedSvr = Peek32(LAPIC_SVR);
  S->SavedLint0 = Peek32(LAPIC_LVT_LINT0);
  S->SavedLint1 = Peek32(LAPIC_LVT_LINT1);
  Poke32(LAPIC_SVR, (S->SavedSvr & ~0xFFu) | 0x100 | 0xFF);
  Poke32(LAPIC_LVT_LINT0, S->SavedLint0 | LVT_MASKED);
  Poke32(LAPIC_LVT_LINT1, S->SavedLint1 | LVT_MASKED);
  Poke32(LAPIC_DIVIDE, 0x0B);  // divide by 1
  Poke32(LAPIC_LVT_TIMER, LVT_PERIODIC | TIMER_VECTOR);
  Poke32(LAPIC_INITIAL_COUNT, TIMER_COUNT);
  S->TimerArmed = true;
  __asm__ __volatile__("sti");
}

VOID DisarmStopTimer(RigState *S) {
  __asm__ __volatile__("cli");
  if (!S->TimerArmed) return;
  S->TimerArmed = false;
  Poke32(LAPIC_INITIAL_COUNT, 0);
  Poke32(LAPIC_LVT_TIMER, LVT_MASKED | TIMER_VECTOR);
  Poke32(LAPIC_LVT_LINT0, S->SavedLint0);
  Poke32(LAPIC_LVT_LINT1, S->SavedLint1);
  Poke32(LAPIC_SVR, S->SavedSvr);
  Out8(0x21, S->PicMask1);
  Out8(0xA1, S->PicMask2);
}

VOID RemoveTraps(RigState *S) { LoadIdtr({S->OldIdtLimit, S->OldIdtBase}); }

}  // namespace rig

using namespace rig;

extern "C" [[noreturn]] VOID RigFault(UINT32 *Frame) {
  RigState *S = State();
  UINT32 Eip = Frame[2];
  UINTN Image = reinterpret_cast<UINTN>(S->Image);
  {
    Line L("fault");
    L.Dec("vector", Frame[0]);
    L.Hex("error", Frame[1]);
    L.Hex("eip", Eip);
    L.Dec("slot", S->CurrentSlot);
    L.Bool("in_module", Eip >= Image && Eip < Image + S->ImageSize);
    if (Eip >= Image && Eip < Image + S->ImageSize) L.Hex("module_offset", Eip - Image);
  }
  ExitQemu(EXIT_FAULT);
}

extern "C" VOID RigTimerTick(UINT32 Eip) {
  RigState *S = State();
  UINTN Image = reinterpret_cast<UINTN>(S->Image);
  if (S->Image != nullptr && Eip >= Image + S->DeadLoopStart && Eip < Image + S->DeadLoopEnd) {
    {
      Line L("stop");
      L.Str("where", "CpuDeadLoop");
      L.Hex("module_offset", Eip - Image);
      L.Dec("slot", S->CurrentSlot);
      L.Key("token_reads");
      Line::Raw("[");
      for (UINTN I = 0; I < S->ReadCount; I++) {
        if (I) Line::Raw(",");
        Line::RawDec(S->Reads[I]);
      }
      Line::Raw("]");
    }
    ExitQemu(EXIT_DEAD_LOOP);
  }
  Poke32(LAPIC_EOI, 0);
}
