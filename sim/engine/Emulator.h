// One processor running a firmware image instruction by instruction on the
// simulated board (Unicorn): the image mapped at its load address, a bounded
// stack with an unmapped guard page below it, ordinary memory for tables and
// pool, and a page of thunks. Calling a thunk ends the instruction stream at
// the thunk; its handler runs on the host with the arguments read per the
// image's calling convention (cdecl on IA-32, Microsoft x64 on x86-64), and
// the engine returns to the caller as a `ret` would. Handlers may call back
// into the image (notifications): the paused call is saved and resumed.
//
// The processor reaches ordinary memory through callbacks on its host bytes
// (only the image and the thunks are mapped memory), so that a store costs
// no more than a load. Memory-mapped accesses outside ordinary memory and
// the image go to the machine's bus, `in`/`out` to its ports; `rdtsc`,
// `pause`, `pushf`, `cli` and `sti` are seen by code hooks at the places in
// the image's code sections where those instructions can start, `sidt` reads the IDTR set here, and
// reaching CpuDeadLoop (its address from the linker map) or a jump to itself
// ends the run as the deliberate stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeImage.h"

struct uc_struct;
struct uc_context;

namespace sim {
class Machine;
}

namespace sim::engine {

// A fault inside the image: the message says which image, where (RVA and the
// nearest symbol), the registers, the access and the hook that was running.
struct ImageFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The image reached CpuDeadLoop: the boot stops there.
struct DeadLoopStop {};

enum class Arch { Ia32, X64 };

class Emulator {
 public:
  // Guest memory layout (the same for both architectures).
  static constexpr uint64_t THUNK_BASE = 0x1000, THUNK_SIZE = 0x1000, STOP_ADDRESS = THUNK_BASE;
  static constexpr uint64_t IDT_BASE = 0x2800;
  static constexpr uint64_t STATIC_BASE = 0x3000, STATIC_END = 0x10000;
  static constexpr uint64_t BOOT_BASE = 0x10000, BOOT_END = 0x40000;
  static constexpr uint64_t GUARD_BASE = 0x40000;  // one unmapped page
  static constexpr uint64_t STACK_BASE = 0x41000, STACK_TOP = 0x61000;
  static constexpr uint64_t POOL_BASE = 0x61000, RAM_END = 0x400000;
  static constexpr uint64_t MMIO_BASE = 0x40000000;
  // The top of 64-bit device memory: the end of the processor's physical
  // address space (46 bits). Nothing answers above it; the driver-phase
  // image faults there as the processor would.
  static constexpr uint64_t MMIO_END_X64 = 1ull << 46;
  // A stretch of instructions between two service calls that runs longer
  // than this is taken as a hang.
  static constexpr unsigned HANG_SECONDS = 20;

  Emulator(Arch A, const PeImage &Image, uint64_t ImageBase, bool ImageReadOnly);
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  Arch Kind;
  const PeImage &Image;
  uint64_t ImageBase;
  unsigned PtrSize() const { return Kind == Arch::X64 ? 8 : 4; }

  // ---- Per boot -----------------------------------------------------------
  // Hardware accesses go to M from now on; the per-boot memory (boot area,
  // pool) is emptied, the image's writable bytes are as loaded and the
  // registers as they were when the engine was made.
  void StartBoot(Machine &M);
  // The image's writable bytes back to what the loaded image holds.
  void ResetImageData();
  Machine &M() const { return *Machine_; }

  // ---- Guest memory -------------------------------------------------------
  uint64_t AllocStatic(size_t Size, size_t Align = 16);  // for the engine's life
  uint64_t AllocBoot(size_t Size, size_t Align = 16);    // until the next boot
  uint64_t AllocPool(size_t Size);                        // pool memory, until the next boot
  // Host view of guest bytes [Guest, Guest + Len) in ordinary memory or the
  // image; throws ImageFault when the range is not there.
  uint8_t *Host(uint64_t Guest, size_t Len, const char *What);
  bool InRam(uint64_t Guest, size_t Len) const;
  uint64_t Read(uint64_t Guest, unsigned Width, const char *What);
  void Write(uint64_t Guest, unsigned Width, uint64_t Value, const char *What);
  uint64_t ReadPtr(uint64_t Guest, const char *What) { return Read(Guest, PtrSize(), What); }
  void WritePtr(uint64_t Guest, uint64_t Value, const char *What) { Write(Guest, PtrSize(), Value, What); }
  void WriteBytes(uint64_t Guest, const void *Src, size_t Len, const char *What);
  void ReadBytes(uint64_t Guest, void *Dst, size_t Len, const char *What);

  // ---- Thunks -----------------------------------------------------------------
  using Handler = std::function<uint64_t()>;
  // A guest address that, when called, runs Handler; its return value goes
  // to EAX (and EDX, the high half, on IA-32) or RAX.
  uint64_t AddThunk(const std::string &Name, Handler H);
  // Argument I of the thunk being handled, in pointer-sized slots (a 64-bit
  // argument on IA-32 takes two slots: use Arg64).
  uint64_t Arg(unsigned I);
  uint64_t Arg64(unsigned Slot);

  // ---- Calls into the image ---------------------------------------------------
  // Runs the function at Address with pointer-sized arguments until it
  // returns; Hook names what runs, for fault reports and the stack figures.
  // Throws DeadLoopStop or ImageFault.
  uint64_t Call(uint64_t Address, std::initializer_list<uint64_t> Args, const std::string &Hook);
  uint64_t ImageAddress(uint32_t Rva) const { return ImageBase + Rva; }

  // The IDT base `sidt` reports; the services pointer goes just below it.
  uint64_t IdtBase() const { return IDT_BASE; }

  // Lowest stack address written by each outermost call, in call order.
  struct StackUse {
    std::string Hook;
    uint64_t Lowest;  // guest address
    uint64_t Bytes;   // STACK_TOP - Lowest
  };
  std::vector<StackUse> StackUses;

  // Instruction-level events seen, for tests.
  std::string Describe(uint64_t Guest) const;  // "image+RVA (symbol)" or the address

 private:
  struct Thunk {
    std::string Name;
    Handler Fn;
  };
  struct FaultInfo {
    bool Set = false;
    int Type = 0;
    uint64_t Address = 0;
    int Size = 0;
    int64_t Value = 0;
  };
  void MapMemory();
  void AddInstructionHooks();
  void Fail(const std::string &What);
  uint64_t Pc();
  uint64_t Sp();
  void SetPc(uint64_t V);
  void SetSp(uint64_t V);
  uint64_t Reg(int R);
  void SetReg(int R, uint64_t V);
  std::string Registers();

  static void OnThunk(uc_struct *uc, uint64_t Address, uint32_t Size, void *User);
  static void OnSpecial(uc_struct *uc, uint64_t Address, uint32_t Size, void *User);
  static bool OnInvalid(uc_struct *uc, int Type, uint64_t Address, int Size, int64_t Value, void *User);
  static uint64_t OnMmioRead(uc_struct *uc, uint64_t Offset, unsigned Size, void *User);
  static void OnMmioWrite(uc_struct *uc, uint64_t Offset, unsigned Size, uint64_t Value, void *User);
  static uint32_t OnIn(uc_struct *uc, uint32_t Port, int Size, void *User);
  static void OnOut(uc_struct *uc, uint32_t Port, int Size, uint32_t Value, void *User);

  uc_struct *Uc_ = nullptr;
  uc_context *Reset_ = nullptr;  // the processor as constructed
  uint64_t Painted_ = STACK_BASE;  // the stack below this holds the paint
  uint64_t LowestWritten() const;  // of the stack, STACK_TOP when none
  Machine *Machine_ = nullptr;
  uint8_t *Ram_ = nullptr;  // host bytes of guest [0, RAM_END)
  uint8_t *HostImage_ = nullptr;        // host bytes of the mapped image
  std::vector<uint8_t> ImagePristine_;  // as loaded, for the per-boot reset
  uint64_t ImageSize_ = 0;
  bool ImageReadOnly_;
  uint64_t StaticNext_ = STATIC_BASE, BootNext_ = BOOT_BASE, PoolNext_ = POOL_BASE;
  std::vector<Thunk> Thunks_;
  std::vector<std::unique_ptr<std::pair<Emulator *, int>>> Specials_;
  std::vector<std::unique_ptr<std::pair<Emulator *, uint64_t>>> BusWindows_;  // engine, window base
  void MapBus(uint64_t Base, uint64_t End);
  void MapRam(uint64_t Base, uint64_t End);
  void RefuseImageWrite(uint64_t G, size_t Len, const char *What);

  // Why the instruction stream stopped.
  uint64_t ThunkHit_ = 0;
  bool DeadLoopHit_ = false;
  FaultInfo Fault_;
  bool RdtscPending_ = false;
  uint64_t RdtscValue_ = 0;
  unsigned Depth_ = 0;
  std::string Hook_;
  std::string Service_;  // the platform service being handled
  uint64_t ReadPtrOrZero(uint64_t G);
  uint64_t ThunkSp_ = 0;  // stack pointer at the thunk (return address there)

  // The watchdog: stops a stretch that runs for HANG_SECONDS.
  void Watch();
  std::thread Watchdog_;
  std::mutex WatchMutex_;
  std::condition_variable WatchWake_;
  bool WatchQuit_ = false;
  std::atomic<int64_t> RunningSince_{0};  // steady clock, ns; 0 when not running
  std::atomic<bool> Hung_{false};
};

}  // namespace sim::engine
