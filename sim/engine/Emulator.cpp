/*
 * Runs a PE image's code under Unicorn, as x86-64 or IA-32, and routes what the code does to the
 * Machine. The constructor lays out the image, maps the thunk, RAM, image and bus regions, adds
 * hooks and saves a reset context. StartBoot binds the Machine that the hooks and bus callbacks
 * use and rewinds allocators, image data and processor before a boot's calls. Call builds an
 * EFIAPI frame and loops on uc_emu_start. Each time execution reaches a thunk, it runs the host
 * handler registered with AddThunk, until the code returns to the stop address. A watchdog thread
 * stops runs that last longer than HANG_SECONDS, and every error becomes an ImageFault that
 * reports location, hook and registers.
 */
#include "Emulator.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Machine.h"

namespace sim::engine {

namespace {

// The kinds of instruction hooks AddInstructionHooks places. RDTSC_DONE fires at the instruction
// after an rdtsc, to overwrite the result Unicorn produced.
enum Special { RDTSC, RDTSC_DONE, PAUSE, PUSHF, CLI, STI, DEAD_LOOP };
// The byte the stack is filled with before an outermost call, so LowestWritten can tell how deep
// the call reached.
constexpr uint8_t STACK_PAINT = 0xCD;
// The interrupt-enable bit of EFLAGS, set and cleared in the machine's Flags for sti and cli.
constexpr uint64_t FLAG_IF = 0x200;

void Check(uc_err E, const char *What) {
  if (E != UC_ERR_OK) throw ImageFault(std::string("image engine: ") + What + ": " + uc_strerror(E));
}

uint8_t *MapHost(size_t Size) {
  void *P = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw ImageFault("image engine: out of memory");
  return static_cast<uint8_t *>(P);
}

std::string Hex(uint64_t V) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "0x%llX", (unsigned long long)V);
  return Buf;
}

}  // namespace

Emulator::Emulator(Arch A, const PeImage &Img, uint64_t Base, bool ReadOnly)
    : Kind(A), Image(Img), ImageBase(Base), ImageReadOnly_(ReadOnly) {
  // The first test rejects a 64-bit image for IA-32, and any other machine type for X64. The
  // second test requires 0x14C for IA-32.
  if ((A == Arch::X64) != (Img.Machine == 0x8664) || (A == Arch::Ia32 && Img.Machine != 0x14C)) {
    throw ImageError(Img.Path + ": machine type " + Hex(Img.Machine) + ": expected " +
                     (A == Arch::X64 ? "0x8664 (x86-64)" : "0x14C (IA-32)"));
  }
  // The laid-out image is kept so ResetImageData can restore the writable sections between boots.
  ImagePristine_ = Img.Layout(Base);
  ImageSize_ = ImagePristine_.size();
  Check(uc_open(UC_ARCH_X86, A == Arch::X64 ? UC_MODE_64 : UC_MODE_32, &Uc_), "open");
  MapMemory();
  AddInstructionHooks();
  // The processor as it stands now (registers, flags, descriptor tables):
  // each boot starts from it.
  Check(uc_context_alloc(Uc_, &Reset_), "context");
  Check(uc_context_save(Uc_, Reset_), "save context");
  // The watchdog starts last, once Uc_ exists, because Watch calls uc_emu_stop on it.
  Watchdog_ = std::thread([this] { Watch(); });
}

Emulator::~Emulator() {
  {
    // WatchQuit_ is set under the mutex, so the watchdog sees it when the notify wakes it.
    std::lock_guard<std::mutex> Lock(WatchMutex_);
    WatchQuit_ = true;
  }
  WatchWake_.notify_all();
  if (Watchdog_.joinable()) Watchdog_.join();
  if (Reset_ != nullptr) uc_context_free(Reset_);
  if (Uc_ != nullptr) uc_close(Uc_);
  if (Ram_ != nullptr) munmap(Ram_, RAM_END);
}

void Emulator::MapMemory() {
  Ram_ = MapHost(RAM_END);
  std::memset(Ram_ + THUNK_BASE, 0xF4, THUNK_SIZE);  // hlt: never executed, the hook stops first
  Check(uc_mem_map_ptr(Uc_, THUNK_BASE, THUNK_SIZE, UC_PROT_READ | UC_PROT_EXEC, Ram_ + THUNK_BASE), "map thunks");
  // Ordinary memory (tables, platform memory, stack, pool) answers the
  // processor through callbacks on the host bytes, as a device window does:
  // Unicorn 2.0 sends every store to writable memory it maps through its
  // check for translated code on the page, two host allocations each, while
  // no code ever runs from here. The image, whose code runs, stays mapped.
  MapRam(THUNK_BASE + THUNK_SIZE, GUARD_BASE);
  // The range from GUARD_BASE to STACK_BASE stays unmapped, so a stack that grows past its base
  // fails there and Call reports a stack overflow.
  MapRam(STACK_BASE, RAM_END);
  // The image: host bytes the engine can reset between boots.
  uint8_t *Mapped = MapHost(ImageSize_);
  std::memcpy(Mapped, ImagePristine_.data(), ImageSize_);
  HostImage_ = Mapped;
  uint32_t Perms = ImageReadOnly_ ? (UC_PROT_READ | UC_PROT_EXEC) : UC_PROT_ALL;
  Check(uc_mem_map_ptr(Uc_, ImageBase, ImageSize_, Perms, Mapped), "map image");
  // The bus: everything from MMIO_BASE up to 4 GiB that is not the image.
  uint64_t End = 0x100000000ull;
  // When the image sits above MMIO_BASE, the bus is split into the windows below and above it, so
  // no bus window overlaps the image mapping.
  if (ImageBase > MMIO_BASE) {
    MapBus(MMIO_BASE, ImageBase);
    if (ImageBase + ImageSize_ < End) MapBus(ImageBase + ImageSize_, End);
  } else {
    MapBus(MMIO_BASE, End);
  }
  // 64-bit device memory above 4 GiB, as far as the processor's physical
  // address width reaches.
  if (Kind == Arch::X64) MapBus(End, MMIO_END_X64);
  uc_x86_mmr Idtr{};
  Idtr.base = IDT_BASE;
  Idtr.limit = 0x7FF;
  Check(uc_reg_write(Uc_, UC_X86_REG_IDTR, &Idtr), "set IDTR");
}

namespace {
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Wakes at least every 250 ms. RunningSince_ is 0 between runs. Once a run started by Call has
// lasted longer than HANG_SECONDS, the watchdog sets Hung_ and stops the engine from this thread,
// and Call turns that into a hang report.
void Emulator::Watch() {
  std::unique_lock<std::mutex> Lock(WatchMutex_);
  while (!WatchQuit_) {
    WatchWake_.wait_for(Lock, std::chrono::milliseconds(250));
    int64_t Since = RunningSince_.load();
    if (Since != 0 && NowNs() - Since > int64_t(HANG_SECONDS) * 1000000000) {
      Hung_ = true;
      uc_emu_stop(Uc_);
    }
  }
}

namespace {
// Unicorn splits wider and unaligned accesses into aligned ones of at most
// four bytes (stores that are not aligned into bytes): each is a copy.
uint64_t RamRead(uc_struct *, uint64_t Offset, unsigned Size, void *User) {
  // Offset is relative to the window base, and User is the host address of that base.
  uint64_t V = 0;
  std::memcpy(&V, static_cast<uint8_t *>(User) + Offset, Size);
  return V;
}
void RamWrite(uc_struct *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  std::memcpy(static_cast<uint8_t *>(User) + Offset, &Value, Size);
}
}  // namespace

// User is Ram_ + Base, so guest address G lands on Ram_ + G, which is what Host and InRam assume.
void Emulator::MapRam(uint64_t Base, uint64_t End) {
  Check(uc_mmio_map(Uc_, Base, End - Base, RamRead, Ram_ + Base, RamWrite, Ram_ + Base), "map memory");
}

void Emulator::MapBus(uint64_t Base, uint64_t End) {
  // Each window's emulator-and-base pair is heap-allocated, so its address stays fixed as the
  // vector grows while Unicorn holds it.
  BusWindows_.push_back(std::make_unique<std::pair<Emulator *, uint64_t>>(this, Base));
  void *W = BusWindows_.back().get();
  Check(uc_mmio_map(Uc_, Base, End - Base, OnMmioRead, W, OnMmioWrite, W), "map bus");
}

void Emulator::AddInstructionHooks() {
  uc_hook H;
  // The range starts at THUNK_BASE + 16 because AddThunk hands out slots from 1, and slot 0 is not
  // a thunk.
  Check(uc_hook_add(Uc_, &H, UC_HOOK_CODE, reinterpret_cast<void *>(OnThunk), this, THUNK_BASE + 16,
                    THUNK_BASE + THUNK_SIZE - 1),
        "thunk hook");
  // A begin of 1 and an end of 0 make Unicorn apply the hook to every address.
  Check(uc_hook_add(Uc_, &H, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalid), this, 1, 0), "fault hook");
  Check(uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), this, 1, 0, UC_X86_INS_IN), "in hook");
  Check(uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), this, 1, 0, UC_X86_INS_OUT), "out hook");

  // Places in the code where the instructions the engine watches can start.
  // A byte pattern inside another instruction is harmless: a code hook runs
  // only where an instruction starts.
  std::vector<std::pair<uint64_t, int>> Found;
  for (const PeSection &S : Image.Sections) {
    if (!S.Executable()) continue;
    const uint8_t *B = HostImage_ + S.Rva;
    // Scanning stops at the end of the image even when the section header claims more.
    size_t N = std::min<size_t>(S.VirtualSize ? S.VirtualSize : S.RawSize, ImageSize_ - S.Rva);
    for (size_t I = 0; I < N; I++) {
      uint64_t At = ImageBase + S.Rva + I;
      // The last byte gets 0 as its successor, so the two-byte patterns never read past the
      // section.
      uint8_t Next = I + 1 < N ? B[I + 1] : 0;
      if (B[I] == 0x0F && Next == 0x31) {
        // rdtsc is two bytes long, so the done hook sits at the instruction that follows it.
        Found.push_back({At + 2, RDTSC_DONE});
        Found.push_back({At, RDTSC});
      }
      if (B[I] == 0xF3 && Next == 0x90) Found.push_back({At, PAUSE});
      if (B[I] == 0x9C) Found.push_back({At, PUSHF});
      if (B[I] == 0xFA) Found.push_back({At, CLI});
      if (B[I] == 0xFB) Found.push_back({At, STI});
      // EB FE is a short jump to itself.
      if (B[I] == 0xEB && Next == 0xFE) Found.push_back({At, DEAD_LOOP});
    }
  }
  // A symbol RVA of 0 is taken to mean the image has no such symbol.
  uint32_t DeadLoop = Image.SymbolRva("CpuDeadLoop");
  if (DeadLoop != 0) Found.push_back({ImageBase + DeadLoop, DEAD_LOOP});
  // The completion of an rdtsc goes first where two hooks share an address.
  std::stable_sort(Found.begin(), Found.end(),
                   [](const auto &A, const auto &B) { return A.second == RDTSC_DONE && B.second != RDTSC_DONE; });
  // Hooks are added in sorted order. Example: for rdtsc at X followed by rdtsc at X+2, the done
  // hook of X fires before the RDTSC hook of X+2, so the first value is delivered before the
  // second is taken.
  for (const auto &F : Found) {
    // Each hook's pair is heap-allocated for the same reason as the bus windows: Unicorn keeps its
    // address.
    Specials_.push_back(std::make_unique<std::pair<Emulator *, int>>(this, F.second));
    Check(uc_hook_add(Uc_, &H, UC_HOOK_CODE, reinterpret_cast<void *>(OnSpecial), Specials_.back().get(), F.first,
                      F.first),
          "instruction hook");
  }
}

// BootNext_ and PoolNext_ rewind here but StaticNext_ does not, so table memory from AllocStatic
// lasts across boots.
void Emulator::StartBoot(Machine &M) {
  Machine_ = &M;
  BootNext_ = BOOT_BASE;
  PoolNext_ = POOL_BASE;
  StackUses.clear();
  RdtscPending_ = false;
  ResetImageData();
  // Nothing a boot leaves in the processor reaches the next one.
  Check(uc_context_restore(Uc_, Reset_), "restore context");
}

void Emulator::ResetImageData() {
  if (!ImageReadOnly_) {
    // Code bytes are unchanged, so the translated code stays valid.
    for (const PeSection &S : Image.Sections) {
      if (!S.Writable()) continue;
      // Copies whichever of the virtual and raw sizes is larger, clipped to the image, so the
      // zero-filled tail of a section is restored too.
      size_t N = std::min<size_t>(std::max(S.VirtualSize, S.RawSize), ImageSize_ - S.Rva);
      std::memcpy(HostImage_ + S.Rva, ImagePristine_.data() + S.Rva, N);
    }
  }
}

// ---- Guest memory --------------------------------------------------------------

namespace {
uint64_t Bump(uint64_t &Next, uint64_t End, size_t Size, size_t Align, const char *Area) {
  // Rounds Next up to Align, which must be a power of two for the mask: Next 0x1003 with Align 16
  // gives 0x1010. The second test catches At + Size wrapping around.
  uint64_t At = (Next + Align - 1) & ~uint64_t(Align - 1);
  if (At + Size > End || At + Size < At) throw ImageFault(std::string("image engine: ") + Area + " exhausted");
  Next = At + Size;
  return At;
}
}  // namespace

uint64_t Emulator::AllocStatic(size_t Size, size_t Align) {
  uint64_t At = Bump(StaticNext_, STATIC_END, Size, Align, "table memory");
  // Static and platform memory come back zeroed. Pool memory is filled with a non-zero pattern
  // instead.
  std::memset(Ram_ + At, 0, Size);
  return At;
}

uint64_t Emulator::AllocBoot(size_t Size, size_t Align) {
  uint64_t At = Bump(BootNext_, BOOT_END, Size, Align, "platform memory");
  std::memset(Ram_ + At, 0, Size);
  return At;
}

uint64_t Emulator::AllocPool(size_t Size) {
  // Guard bytes between buffers keep neighbours apart.
  uint64_t At = Bump(PoolNext_, RAM_END, Size + 16, 16, "pool memory");
  std::memset(Ram_ + At, 0xAF, Size + 16);
  return At;
}

bool Emulator::InRam(uint64_t G, size_t Len) const {
  // The G + Len >= G tests reject ranges that wrap past the top of the address space.
  bool Low = G >= THUNK_BASE + THUNK_SIZE && G + Len <= GUARD_BASE && G + Len >= G;
  bool High = G >= STACK_BASE && G + Len <= RAM_END && G + Len >= G;
  return Low || High;
}

uint8_t *Emulator::Host(uint64_t G, size_t Len, const char *What) {
  if (InRam(G, Len)) return Ram_ + G;
  // The image is also reachable, so service arguments may point into the image's own data.
  if (G >= ImageBase && G + Len <= ImageBase + ImageSize_ && G + Len >= G) return HostImage_ + (G - ImageBase);
  throw ImageFault("image fault: " + std::string(What) + (Service_.empty() ? "" : " passed to " + Service_) + ": " +
                   std::to_string(Len) + " bytes at " + Hex(G) + " are not in memory\n  hook \"" + Hook_ +
                   "\", called from " + Describe(ReadPtrOrZero(ThunkSp_)));
}

uint64_t Emulator::Read(uint64_t G, unsigned Width, const char *What) {
  uint64_t V = 0;
  std::memcpy(&V, Host(G, Width, What), Width);
  return V;
}

void Emulator::Write(uint64_t G, unsigned Width, uint64_t Value, const char *What) {
  RefuseImageWrite(G, Width, What);
  std::memcpy(Host(G, Width, What), &Value, Width);
}

void Emulator::WriteBytes(uint64_t G, const void *Src, size_t Len, const char *What) {
  if (Len == 0) return;
  RefuseImageWrite(G, Len, What);
  std::memcpy(Host(G, Len, What), Src, Len);
}

void Emulator::RefuseImageWrite(uint64_t G, size_t Len, const char *What) {
  // When the image is mapped read-only, host-side writes are refused outside RAM, matching what
  // the guest itself could write.
  if (ImageReadOnly_ && !InRam(G, Len)) {
    throw ImageFault("image fault: " + std::string(What) + (Service_.empty() ? "" : " passed to " + Service_) +
                     ": " + std::to_string(Len) + " bytes at " + Hex(G) + " to be written are not writable memory\n" +
                     "  hook \"" + Hook_ + "\", called from " + Describe(ReadPtrOrZero(ThunkSp_)));
  }
}

void Emulator::ReadBytes(uint64_t G, void *Dst, size_t Len, const char *What) {
  if (Len == 0) return;
  std::memcpy(Dst, Host(G, Len, What), Len);
}

// ---- Registers -------------------------------------------------------------------

uint64_t Emulator::Reg(int R) {
  uint64_t V = 0;
  uc_reg_read(Uc_, R, &V);
  // On IA-32 only the low 32 bits are returned.
  return Kind == Arch::X64 ? V : (V & 0xFFFFFFFFu);
}
void Emulator::SetReg(int R, uint64_t V) {
  if (Kind == Arch::Ia32) V &= 0xFFFFFFFFu;
  uc_reg_write(Uc_, R, &V);
}
uint64_t Emulator::Pc() { return Reg(Kind == Arch::X64 ? UC_X86_REG_RIP : UC_X86_REG_EIP); }
uint64_t Emulator::Sp() { return Reg(Kind == Arch::X64 ? UC_X86_REG_RSP : UC_X86_REG_ESP); }
void Emulator::SetPc(uint64_t V) { SetReg(Kind == Arch::X64 ? UC_X86_REG_RIP : UC_X86_REG_EIP, V); }
void Emulator::SetSp(uint64_t V) { SetReg(Kind == Arch::X64 ? UC_X86_REG_RSP : UC_X86_REG_ESP, V); }

std::string Emulator::Registers() {
  static const std::pair<const char *, int> X64[] = {
      {"RAX", UC_X86_REG_RAX}, {"RBX", UC_X86_REG_RBX}, {"RCX", UC_X86_REG_RCX}, {"RDX", UC_X86_REG_RDX},
      {"RSI", UC_X86_REG_RSI}, {"RDI", UC_X86_REG_RDI}, {"RBP", UC_X86_REG_RBP}, {"RSP", UC_X86_REG_RSP},
      {"R8", UC_X86_REG_R8},   {"R9", UC_X86_REG_R9},   {"R10", UC_X86_REG_R10}, {"R11", UC_X86_REG_R11},
      {"R12", UC_X86_REG_R12}, {"R13", UC_X86_REG_R13}, {"R14", UC_X86_REG_R14}, {"R15", UC_X86_REG_R15},
      {"RIP", UC_X86_REG_RIP}, {"RFLAGS", UC_X86_REG_EFLAGS}};
  static const std::pair<const char *, int> Ia32[] = {
      {"EAX", UC_X86_REG_EAX}, {"EBX", UC_X86_REG_EBX}, {"ECX", UC_X86_REG_ECX}, {"EDX", UC_X86_REG_EDX},
      {"ESI", UC_X86_REG_ESI}, {"EDI", UC_X86_REG_EDI}, {"EBP", UC_X86_REG_EBP}, {"ESP", UC_X86_REG_ESP},
      {"EIP", UC_X86_REG_EIP}, {"EFLAGS", UC_X86_REG_EFLAGS}};
  std::string Out;
  unsigned N = 0;
  auto Add = [&](const char *Name, int R) {
    char Buf[48];
    std::snprintf(Buf, sizeof Buf, Kind == Arch::X64 ? "%-6s %016llX" : "%-6s %08llX", Name,
                  (unsigned long long)Reg(R));
    Out += (N % 4 == 0 ? "\n    " : "  ") + std::string(Buf);
    N++;
  };
  if (Kind == Arch::X64) {
    for (const auto &R : X64) Add(R.first, R.second);
  } else {
    for (const auto &R : Ia32) Add(R.first, R.second);
  }
  return Out;
}

std::string Emulator::Describe(uint64_t G) const {
  std::string Name = Image.Path.substr(Image.Path.find_last_of('/') + 1);
  if (G >= ImageBase && G < ImageBase + ImageSize_) {
    uint32_t Rva = uint32_t(G - ImageBase);
    std::string Sym = Image.NearestSymbol(Rva);
    return Name + " RVA " + Hex(Rva) + (Sym.empty() ? "" : " (" + Sym + ")");
  }
  if (G >= THUNK_BASE && G < THUNK_BASE + THUNK_SIZE) {
    size_t I = (G - THUNK_BASE) / 16;
    if (I >= 1 && I <= Thunks_.size()) return "platform service " + Thunks_[I - 1].Name;
  }
  return Hex(G) + " (outside " + Name + ")";
}

// ---- Thunks ----------------------------------------------------------------------

uint64_t Emulator::AddThunk(const std::string &Name, Handler H) {
  // The test counts unused slot 0 and the slot being added.
  if ((Thunks_.size() + 2) * 16 > THUNK_SIZE) throw ImageFault("image engine: too many platform services");
  Thunks_.push_back({Name, std::move(H)});
  // The first thunk lands at THUNK_BASE + 16, where the thunk hook's range begins.
  return THUNK_BASE + 16 * Thunks_.size();
}

uint64_t Emulator::Arg(unsigned I) {
  // IA-32 cdecl: ThunkSp_ points at the return address, with arguments at +4, +8 and so on.
  if (Kind == Arch::Ia32) return Read(ThunkSp_ + 4 + 4 * I, 4, "argument");
  static const int Regs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  if (I < 4) return Reg(Regs[I]);
  // x64: above the return address lie 32 bytes of shadow space for the first four arguments, so
  // argument 4 is at ThunkSp_ + 40, which 8 + 8*4 gives.
  return Read(ThunkSp_ + 8 + 8 * I, 8, "argument");
}

uint64_t Emulator::Arg64(unsigned Slot) {
  if (Kind == Arch::X64) return Arg(Slot);
  // On IA-32 a 64-bit argument takes two stack slots, low half first.
  return Arg(Slot) | (Arg(Slot + 1) << 32);
}

// ---- Calls -----------------------------------------------------------------------

uint64_t Emulator::Call(uint64_t Address, std::initializer_list<uint64_t> Args, const std::string &Hook) {
  // When Depth_ is above 0, this is a guest call made from inside a thunk handler. Frame then
  // saves the outer processor context, and on any exit, thrown ones included, restores it along
  // with ThunkSp_ and Hook_.
  struct Frame {
    Emulator &E;
    uc_context *Saved = nullptr;
    uint64_t ThunkSp;
    std::string Hook;
    Frame(Emulator &Em) : E(Em), ThunkSp(Em.ThunkSp_), Hook(Em.Hook_) {
      if (E.Depth_ > 0) {
        uc_context_alloc(E.Uc_, &Saved);
        uc_context_save(E.Uc_, Saved);
      }
      E.Depth_++;
    }
    ~Frame() {
      E.Depth_--;
      if (Saved != nullptr) {
        uc_context_restore(E.Uc_, Saved);
        uc_context_free(Saved);
      }
      E.ThunkSp_ = ThunkSp;
      E.Hook_ = Hook;
    }
  } F(*this);
  bool Outermost = Depth_ == 1;
  if (Outermost) {
    Hook_ = Hook;
    // Below the lowest byte the last call wrote the paint is still there.
    std::memset(Ram_ + Painted_, STACK_PAINT, STACK_TOP - Painted_);
    // If the call throws before its end, Painted_ stays at STACK_BASE, so the next outermost call
    // repaints the whole stack.
    Painted_ = STACK_BASE;  // until this call's lowest byte is known
  }
  // A nested call builds its frame 256 bytes below the interrupted guest stack pointer, 16-byte
  // aligned, so the outer frame is not overwritten.
  uint64_t Top = Outermost ? STACK_TOP : ((Sp() - 256) & ~uint64_t(15));
  std::vector<uint64_t> A(Args);
  uint64_t S;
  if (Kind == Arch::Ia32) {
    // Example: Top 0x10000 with 3 arguments gives S = 0xFFF4 rounded down to 0xFFF0, arguments at
    // 0xFFF0 to 0xFFF8, and the return address at 0xFFEC.
    S = (Top - 4 * A.size()) & ~uint64_t(15);
    for (size_t I = 0; I < A.size(); I++) Write(S + 4 * I, 4, A[I], "stack");
    S -= 4;
    Write(S, 4, STOP_ADDRESS, "stack");
  } else {
    size_t Slots = std::max<size_t>(A.size(), 4);
    // At least four slots, the shadow space, are reserved. Aligning and then subtracting 8 leaves
    // the stack where a call instruction would: Top 0x10000 with 2 arguments gives 0xFFE0, then S
    // = 0xFFD8.
    S = ((Top - 8 * Slots) & ~uint64_t(15)) - 8;
    Write(S, 8, STOP_ADDRESS, "stack");
    // Arguments beyond four go above the shadow space, where Arg reads them.
    for (size_t I = 4; I < A.size(); I++) Write(S + 8 + 8 * I, 8, A[I], "stack");
    static const int Regs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    for (size_t I = 0; I < A.size() && I < 4; I++) SetReg(Regs[I], A[I]);
  }
  // The return address written at S is STOP_ADDRESS, so the function's ret ends the run there.
  SetSp(S);
  uint64_t Pc = Address;
  uint64_t Result = 0;
  for (;;) {
    // These are reset on every pass, because each pass can end for a different reason.
    ThunkHit_ = 0;
    DeadLoopHit_ = false;
    Fault_ = FaultInfo{};
    Hung_ = false;
    RunningSince_ = NowNs();
    // Runs until STOP_ADDRESS is reached or a hook or the watchdog stops it. The zero count means
    // no instruction limit.
    uc_err Err = uc_emu_start(Uc_, Pc, STOP_ADDRESS, 0, 0);
    RunningSince_ = 0;
    // Hung_ is checked before Err, so a stop from the watchdog is reported as a hang.
    if (Hung_) {
      Fail("no service call, return or stop for " + std::to_string(HANG_SECONDS) +
           " seconds: the image is looping (stopped here)");
    }
    if (Err != UC_ERR_OK) {
      std::string What = uc_strerror(Err);
      if (Fault_.Set) {
        const char *Kind = Fault_.Type == UC_MEM_WRITE_UNMAPPED || Fault_.Type == UC_MEM_WRITE_PROT ? "write"
                           : Fault_.Type == UC_MEM_FETCH_UNMAPPED || Fault_.Type == UC_MEM_FETCH_PROT ? "fetch"
                                                                                                        : "read";
        What = std::string(Kind) + " of " + std::to_string(Fault_.Size) + " bytes at " + Hex(Fault_.Address);
        if (Fault_.Address >= GUARD_BASE && Fault_.Address < STACK_BASE) {
          What = "stack overflow: " + What + " (the guard page below the stack)";
        } else if (Fault_.Address >= ImageBase && Fault_.Address < ImageBase + ImageSize_) {
          What += " (inside the read-only image)";
        } else {
          What += " (unmapped)";
        }
      } else if (Err == UC_ERR_INSN_INVALID) {
        What = "invalid instruction";
      }
      Fail(What);
    }
    // DeadLoopStop is thrown instead of going through Fail, so callers can tell a dead loop the
    // image entered from an emulation error.
    if (DeadLoopHit_) throw DeadLoopStop{};
    uint64_t At = this->Pc();
    if (ThunkHit_ != 0) {
      // Emulates a call-and-return: the stack pointer holds the guest's return address. The
      // handler runs on the host, its result goes to RAX, or to EDX:EAX on IA-32, and execution
      // resumes at that address with it popped. Service_ names the service in errors raised while
      // the handler runs.
      size_t I = (ThunkHit_ - THUNK_BASE) / 16;
      ThunkSp_ = Sp();
      Service_ = Thunks_.at(I - 1).Name;
      uint64_t V = Thunks_.at(I - 1).Fn();
      Service_.clear();
      if (Kind == Arch::Ia32) {
        SetReg(UC_X86_REG_EAX, V & 0xFFFFFFFFu);
        SetReg(UC_X86_REG_EDX, V >> 32);
      } else {
        SetReg(UC_X86_REG_RAX, V);
      }
      Pc = ReadPtr(ThunkSp_, "return address");
      SetSp(ThunkSp_ + PtrSize());
      continue;
    }
    if (At == STOP_ADDRESS) {
      Result = Kind == Arch::Ia32 ? (Reg(UC_X86_REG_EAX) | (Reg(UC_X86_REG_EDX) << 32)) : Reg(UC_X86_REG_RAX);
      // The caller removes the arguments (cdecl, Microsoft x64): a function
      // that returns with the stack pointer elsewhere was built for another
      // calling convention.
      if (Sp() != S + PtrSize()) {
        // By this point ret has popped STOP_ADDRESS, so a conforming function leaves the stack
        // pointer at S + PtrSize.
        long long Off = (long long)(Sp() - (S + PtrSize()));
        Fail("the function at " + Describe(Address) + " returned with the stack pointer " + std::to_string(Off) +
             " bytes off: it was not built for the caller-cleans calling convention of EFIAPI");
      }
      break;
    }
    Fail("the processor stopped (hlt)");
  }
  // Only an outermost call records its stack use, because nested calls share the same painted
  // stack.
  if (Outermost) {
    uint64_t Lowest = LowestWritten();
    Painted_ = Lowest;
    StackUses.push_back({Hook, Lowest, STACK_TOP - Lowest});
  }
  return Result;
}

uint64_t Emulator::LowestWritten() const {
  // Eight copies of the paint byte, so the scan compares a word at a time before going byte by
  // byte.
  constexpr uint64_t Paint = 0x0101010101010101ull * STACK_PAINT;
  uint64_t G = STACK_BASE;
  for (; G + 8 <= STACK_TOP; G += 8) {
    uint64_t Word;
    std::memcpy(&Word, Ram_ + G, 8);
    if (Word != Paint) break;
  }
  while (G < STACK_TOP && Ram_[G] == STACK_PAINT) G++;
  // Example: if the first changed word keeps paint in its three lowest bytes, the byte loop moves
  // G three bytes into it.
  return G;
}

uint64_t Emulator::ReadPtrOrZero(uint64_t G) {
  // Used while building error messages, so an address outside RAM yields 0 instead of throwing a
  // second error.
  if (!InRam(G, PtrSize())) return 0;
  uint64_t V = 0;
  std::memcpy(&V, Ram_ + G, PtrSize());
  return V;
}

void Emulator::Fail(const std::string &What) {
  uint64_t At = Pc();
  std::string Where = "\n  at " + Describe(At);
  // The program counter outside the image means control went to a bad address.
  bool Outside = !(At >= ImageBase && At < ImageBase + ImageSize_);
  if (Outside) {
    // A jump or call to a bad address: the return address on the stack
    // tells where from.
    Where += ", return address " + Describe(ReadPtrOrZero(Sp()));
  }
  throw ImageFault("image fault: " + What + Where + "\n  hook \"" + Hook_ + "\"\n  registers:" + Registers());
}

// ---- Hooks -----------------------------------------------------------------------

void Emulator::OnThunk(uc_struct *uc, uint64_t Address, uint32_t, void *User) {
  auto *E = static_cast<Emulator *>(User);
  // Stops at the thunk's first instruction; Call works out the slot from this address.
  E->ThunkHit_ = Address;
  uc_emu_stop(uc);
}

void Emulator::OnSpecial(uc_struct *uc, uint64_t Address, uint32_t, void *User) {
  auto *P = static_cast<std::pair<Emulator *, int> *>(User);
  Emulator &E = *P->first;
  Machine &M = *E.Machine_;
  switch (P->second) {
    // The machine's TSC value is taken before rdtsc runs and written into the registers by the
    // RDTSC_DONE hook after it.
    case RDTSC:
      E.RdtscValue_ = M.Tsc();
      E.RdtscPending_ = true;
      M.Record(Op::Cpu, 0, 0, E.RdtscValue_, "rdtsc");
      break;
    case RDTSC_DONE:
      // Pending guards against the done address being reached in some other way than straight
      // after an rdtsc, such as a jump to it.
      if (E.RdtscPending_) {
        E.RdtscPending_ = false;
        E.SetReg(E.Kind == Arch::X64 ? UC_X86_REG_RAX : UC_X86_REG_EAX, E.RdtscValue_ & 0xFFFFFFFFu);
        E.SetReg(E.Kind == Arch::X64 ? UC_X86_REG_RDX : UC_X86_REG_EDX, E.RdtscValue_ >> 32);
      }
      break;
    case PAUSE:
      M.Advance(M.PauseCostPs);
      M.Record(Op::Cpu, 0, 0, 0, "pause");
      break;
    case PUSHF: {
      // The flags pushed are the machine's; the arithmetic flags are dead
      // across the instruction sequence that reads them.
      uint64_t Flags = M.Flags;
      // The real EFLAGS register is overwritten before pushf executes, so the value pushed is
      // M.Flags.
      uc_reg_write(uc, UC_X86_REG_EFLAGS, &Flags);
      M.Record(Op::Cpu, 0, 0, M.Flags, "pushf");
      break;
    }
    case CLI:
      M.Flags &= ~uintptr_t(FLAG_IF);
      M.Record(Op::Cpu, 0, 0, 0, "cli");
      break;
    case STI:
      M.Flags |= FLAG_IF;
      M.Record(Op::Cpu, 0, 0, 0, "sti");
      break;
    case DEAD_LOOP:
      // The stop makes uc_emu_start return, and Call then throws DeadLoopStop.
      E.DeadLoopHit_ = true;
      uc_emu_stop(uc);
      break;
  }
  (void)Address;
}

bool Emulator::OnInvalid(uc_struct *, int Type, uint64_t Address, int Size, int64_t Value, void *User) {
  auto *E = static_cast<Emulator *>(User);
  E->Fault_ = FaultInfo{true, Type, Address, Size, Value};
  // Returning false lets Unicorn end the run with an error; Call reads Fault_ to describe it.
  return false;
}

uint64_t Emulator::OnMmioRead(uc_struct *, uint64_t Offset, unsigned Size, void *User) {
  auto *W = static_cast<std::pair<Emulator *, uint64_t> *>(User);
  // The window base plus the offset gives the absolute bus address the Machine sees.
  return W->first->Machine_->MmioRead(W->second + Offset, Size);
}

void Emulator::OnMmioWrite(uc_struct *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  auto *W = static_cast<std::pair<Emulator *, uint64_t> *>(User);
  W->first->Machine_->MmioWrite(W->second + Offset, Size, Value);
}

uint32_t Emulator::OnIn(uc_struct *, uint32_t Port, int Size, void *User) {
  // The port number is narrowed to the 16 bits of the I/O space.
  return static_cast<Emulator *>(User)->Machine_->IoRead(uint16_t(Port), unsigned(Size));
}

void Emulator::OnOut(uc_struct *, uint32_t Port, int Size, uint32_t Value, void *User) {
  static_cast<Emulator *>(User)->Machine_->IoWrite(uint16_t(Port), unsigned(Size), Value);
}

}  // namespace sim::engine
