// The simulated Korvane machine: memory-mapped bus, PCI Express
// configuration space, I/O ports, processor state, the configuration token
// database, and a trace of every hardware access and service call in order.
//
// One machine is "current" at a time; the host implementation of the
// hardware seam and the firmware services reach it through Machine::Current().
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/ConfigTokens.h"
#include "IndustryStandard/Pci.h"

namespace sim {

enum class Op : uint8_t {
  MmioRead,
  MmioWrite,
  IoRead,
  IoWrite,
  Cpu,      // processor instruction: Name says which, Value its result
  Service,  // firmware service call: Name, Address = first argument, Value = result
};

// What a service call carries, for counting: a transfer on the SMBus, a
// request to the BMC, or any other firmware service.
enum class ServiceKind : uint8_t { Other, Smbus, Ipmi };

// One argument of a service call, kept so that two boots can be compared
// call by call. Values are kept as they are; what a pointer points to is
// kept instead of the pointer: the bytes of a buffer, a name or a request,
// the place of a pool buffer (allocation number and offset). Pointers the
// caller hands over only to get them back (a function to call, a context,
// an interface, a handle) differ between builds and are compared by the
// order in which they first appear.
enum class ArgKind : uint8_t {
  Value,     // an integer as passed
  Bytes,     // what a pointer points to (GUID, buffer, descriptor, request)
  Text,      // a NUL-terminated name, without its NUL
  Place,     // a pool buffer: allocation number (from 1) << 32 | offset; 0 outside the pool
  Code,      // a function the caller gives to be called back
  Identity,  // a pointer the caller gives to have it handed back or kept
};
struct ServiceArg {
  const char *Name;
  ArgKind Kind;
  uint64_t Value = 0;            // Value, Place, Code, Identity
  std::vector<uint8_t> Bytes{};  // Bytes, Text
};
using ServiceArgs = std::vector<ServiceArg>;
std::string Describe(const ServiceArg &A);

inline ServiceArg ArgValue(const char *Name, uint64_t Value) { return {Name, ArgKind::Value, Value}; }
// What Pointer points to, Size bytes; a null pointer as a null identity.
inline ServiceArg ArgBytes(const char *Name, const void *Pointer, size_t Size) {
  if (Pointer == nullptr) return {Name, ArgKind::Identity, 0};
  const uint8_t *B = static_cast<const uint8_t *>(Pointer);
  return {Name, ArgKind::Bytes, 0, std::vector<uint8_t>(B, B + Size)};
}
inline ServiceArg ArgGuid(const char *Name, const EFI_GUID *Guid) { return ArgBytes(Name, Guid, sizeof(EFI_GUID)); }
// A NUL-terminated name, up to Limit bytes.
inline ServiceArg ArgText(const char *Name, const char *Text, size_t Limit) {
  if (Text == nullptr) return {Name, ArgKind::Identity, 0};
  ServiceArg A{Name, ArgKind::Text};
  for (size_t I = 0; I < Limit && Text[I] != '\0'; I++) A.Bytes.push_back(uint8_t(Text[I]));
  return A;
}
inline ServiceArg ArgIdentity(const char *Name, uint64_t Pointer) { return {Name, ArgKind::Identity, Pointer}; }
inline ServiceArg ArgIdentity(const char *Name, const void *Pointer) {
  return ArgIdentity(Name, uint64_t(reinterpret_cast<uintptr_t>(Pointer)));
}
inline ServiceArg ArgCode(const char *Name, uint64_t Function) { return {Name, ArgKind::Code, Function}; }

struct TraceEntry {
  Op Kind;
  uint8_t Width;  // bytes, for hardware accesses
  uint64_t Address;
  uint64_t Value;
  const char *Name;  // static text for Cpu and Service entries, else nullptr
  uint64_t Repeat = 1;  // the same read made this many times in a row (a folded poll)
  bool HasGuid = false;  // a service call naming an interface or event group
  EFI_GUID Guid{};
  ServiceKind Service = ServiceKind::Other;  // for service calls, set where they are recorded
  std::shared_ptr<const ServiceArgs> Args = nullptr;  // every argument of a service call, when recorded
};

// A hardware access as tests compare it.
struct Access {
  Op Kind;
  uint8_t Width;
  uint64_t Address;
  uint64_t Value;
  bool operator==(const Access &O) const {
    return Kind == O.Kind && Width == O.Width && Address == O.Address && Value == O.Value;
  }
};
std::string Describe(const Access &A);
std::string Describe(const TraceEntry &E);

inline Access MmioR(uint8_t Width, uint64_t Address, uint64_t Value) { return {Op::MmioRead, Width, Address, Value}; }
inline Access MmioW(uint8_t Width, uint64_t Address, uint64_t Value) { return {Op::MmioWrite, Width, Address, Value}; }
inline Access IoR(uint8_t Width, uint64_t Port, uint64_t Value) { return {Op::IoRead, Width, Port, Value}; }
inline Access IoW(uint8_t Width, uint64_t Port, uint64_t Value) { return {Op::IoWrite, Width, Port, Value}; }

// Something that answers memory-mapped accesses in a window of the bus.
class MmioHandler {
 public:
  virtual ~MmioHandler() = default;
  virtual uint64_t Read(uint64_t Address, unsigned Width) = 0;
  virtual void Write(uint64_t Address, unsigned Width, uint64_t Value) = 0;
};

// Something that answers I/O port accesses.
class IoHandler {
 public:
  virtual ~IoHandler() = default;
  virtual uint32_t In(uint16_t Port, unsigned Width) = 0;
  virtual void Out(uint16_t Port, unsigned Width, uint32_t Value) = 0;
};

// One PCI function's 4 KiB configuration space. The default behaviour is
// plain little-endian storage; models override ConfigRead/ConfigWrite for
// registers with side effects. A bridge (header type 1) routes configuration
// accesses for buses in [secondary, subordinate] to the functions behind it.
class PciFunction {
 public:
  PciFunction(uint16_t VendorId, uint16_t DeviceId);
  virtual ~PciFunction() = default;

  virtual uint32_t ConfigRead(uint16_t Offset, unsigned Width);
  virtual void ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value);
  // True when reading this register again gives the same value with no
  // side effect until something else touches the machine.
  virtual bool SteadyRead(uint16_t Offset, unsigned Width) const {
    (void)Offset;
    (void)Width;
    return false;
  }

  // Raw access to the stored bytes, for board set-up and inspection.
  uint32_t Get(uint16_t Offset, unsigned Width) const;
  void Set(uint16_t Offset, unsigned Width, uint32_t Value);

  // Changes to what routes configuration accesses (a header type, a
  // bridge's bus numbers, a function attached): counted process-wide, so
  // that a machine's remembered routes are dropped when any changes. The
  // header type and bus numbers change through Set, ConfigWrite or
  // MakeBridge, never by writing Config directly.
  static uint64_t RoutingChanges() { return RoutingChanges_; }

  bool IsBridge() const { return (Config[PCI_HEADER_TYPE] & PCI_HEADER_TYPE_LAYOUT_MASK) == PCI_HEADER_TYPE_BRIDGE; }
  void MakeBridge();  // header type 1
  uint8_t SecondaryBus() const { return Config[PCI_BRIDGE_SECONDARY_BUS]; }
  uint8_t SubordinateBus() const { return Config[PCI_BRIDGE_SUBORDINATE_BUS]; }
  // Attach a function on this bridge's secondary bus.
  void Attach(uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> Child);
  PciFunction *Child(uint8_t Device, uint8_t Function) const;
  const std::map<uint8_t, std::shared_ptr<PciFunction>> &Children() const { return Children_; }

  std::array<uint8_t, 4096> Config{};

 private:
  static inline uint64_t RoutingChanges_ = 0;
  std::map<uint8_t, std::shared_ptr<PciFunction>> Children_;  // key: device << 3 | function
};

// The configuration token database the platform keeps, served to both phases.
class TokenDatabase {
 public:
  struct Write {
    uintptr_t Token;
    unsigned Width;  // bits
    uint64_t Value;
    bool operator==(const Write &O) const { return Token == O.Token && Width == O.Width && Value == O.Value; }
  };

  void Set(uintptr_t Token, uint64_t Value);
  void SetBlock(uintptr_t Token, std::vector<uint8_t> Bytes);
  bool Has(uintptr_t Token) const { return Entries_.count(Token) != 0; }
  uint64_t Get(uintptr_t Token) const;
  std::vector<uint8_t> *Block(uintptr_t Token);

  // Module-side access, through the PPI and the protocol.
  uint64_t Read(uintptr_t Token, unsigned Width);
  void *ReadPtr(uintptr_t Token);
  uintptr_t ReadSize(uintptr_t Token);
  void ModuleWrite(uintptr_t Token, unsigned Width, uint64_t Value);

  // Every write a module made, in order.
  std::vector<Write> Writes;

 private:
  struct Entry {
    uint64_t Value = 0;
    bool IsBlock = false;
    std::vector<uint8_t> Data;
  };
  Entry &At(uintptr_t Token);
  std::map<uintptr_t, Entry> Entries_;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  static Machine *Current() {
    if (Current_ == nullptr) NoMachine();
    return Current_;
  }

  // ---- Bus -------------------------------------------------------------
  uint64_t EcamBase = 0x80000000;  // where the chipset decodes configuration space
  static constexpr uint64_t ECAM_SIZE = PCI_SEGMENT_CONFIG_SIZE;

  void MapMmio(uint64_t Base, uint64_t Size, MmioHandler *Handler);
  void UnmapMmio(MmioHandler *Handler);
  void MapIo(uint16_t First, uint16_t Count, IoHandler *Handler);

  // Functions on buses that are not behind a bridge (the root buses).
  void AddPci(uint8_t Bus, uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> F);
  PciFunction *FindPci(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  static uint64_t EcamOffset(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Reg) {
    return PciConfigOffset(Bus, Device, Function, Reg);
  }
  uint64_t EcamAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Reg) const {
    return EcamBase + EcamOffset(Bus, Device, Function, Reg);
  }

  // Accesses as the module makes them: recorded, then dispatched. A read
  // of a register whose model answers the same value until something else
  // happens (a status register that stays busy) is folded when
  // FoldSteadyPolls is on: the repeats cost only the clock and are recorded
  // as one entry with its repeat count when anything else happens.
  uint64_t MmioRead(uint64_t Address, unsigned Width) {
    if (Address == FoldAddress_ && Width == FoldWidth_) {
      CountStep(Op::MmioRead, uint8_t(Width), Address, FoldValue_, nullptr);
      FoldCount_++;
      NowPs += MmioCostPs;
      return FoldValue_;
    }
    return MmioReadAccess(Address, Width);
  }
  bool FoldSteadyPolls = false;
  // Records a folded poll now (a harness calls it where it takes stock).
  void FlushFold();
  void MmioWrite(uint64_t Address, unsigned Width, uint64_t Value);
  uint32_t IoRead(uint16_t Port, unsigned Width);
  void IoWrite(uint16_t Port, unsigned Width, uint32_t Value);

  // Hardware accesses, processor steps (time-stamp reads, pauses, ...) and
  // service calls this machine has recorded. A machine that records more
  // than AccessLimit of them (0: no limit) reports that the firmware did not
  // finish and aborts the process, so a firmware loop that does not end
  // shows as a failure instead of a program that never returns. The limit
  // is process-wide: a fuzzing harness sets it once for every boot.
  uint64_t Accesses = 0;
  static uint64_t AccessLimit;
  void CountStep(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value, const char *Name) {
    if (++Accesses > AccessLimit && AccessLimit != 0) TooManySteps(Kind, Width, Address, Value, Name);
  }
  [[noreturn]] void TooManySteps(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value, const char *Name) const;

  // ---- Processor -------------------------------------------------------
  uint64_t NowPs = 0;            // simulated time, picoseconds
  uint64_t TscHz = 2400000000;   // time-stamp counter frequency
  uintptr_t Flags = 0x202;       // interrupt flag set
  uint64_t MmioCostPs = 250000;  // how far one access moves the clock
  uint64_t IoCostPs = 1000000;
  uint64_t PauseCostPs = 10000;
  uint64_t Tsc() const;
  void Advance(uint64_t Ps) { NowPs += Ps; }

  // The interrupt descriptor table; the pointer-sized word just below its
  // base is where the PEI core keeps the services pointer.
  uintptr_t IdtBase() const { return reinterpret_cast<uintptr_t>(&Idt_[1]); }
  void PlantBelowIdt(uintptr_t Value) { Idt_[0] = Value; }

  // Runs Body; returns true when it ended in CpuDeadLoop (the stop the
  // firmware makes deliberately), false when it returned normally.
  bool StopsInDeadLoop(const std::function<void()> &Body);
  [[noreturn]] void DeadLoop();
  unsigned DeadLoops = 0;

  // ---- Platform --------------------------------------------------------
  TokenDatabase Tokens;

  // ---- Trace -----------------------------------------------------------
  bool Tracing = true;
  std::vector<TraceEntry> Trace;
  // With Tracing on, whether each entry is kept in Trace: off, the entries
  // (service calls with their arguments) go to the observers only, for a
  // harness that digests the trace as it is made.
  bool KeepTrace = true;
  void Record(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value, const char *Name = nullptr);
  void Service(const char *Name, uint64_t Arg, uint64_t Result, ServiceKind Kind = ServiceKind::Other);
  // A service call whose argument is a GUID (Address keeps its first field).
  void ServiceGuid(const char *Name, const EFI_GUID *Guid, uint64_t Result);
  // The same, with every argument of the call: Describe(Args) fills them in,
  // and is called only when the trace is kept (observers see the call
  // without its arguments).
  template <typename Fill>
  void Service(const char *Name, uint64_t Arg, uint64_t Result, ServiceKind Kind, Fill Describe) {
    FlushFold();
    CountStep(Op::Service, 0, Arg, Result, Name);
    if (!Tracing && Observers.empty()) return;
    TraceEntry E{Op::Service, 0, Arg, Result, Name, 1, false, {}, Kind};
    if (Tracing) E.Args = Described(Describe);
    Keep(std::move(E));
  }
  template <typename Fill>
  void ServiceGuid(const char *Name, const EFI_GUID *Guid, uint64_t Result, Fill Describe) {
    FlushFold();
    CountStep(Op::Service, 0, Guid != nullptr ? Guid->Data1 : 0, Result, Name);
    if (!Tracing && Observers.empty()) return;
    TraceEntry E{Op::Service, 0, Guid != nullptr ? Guid->Data1 : 0, Result, Name};
    if (Guid != nullptr) {
      E.HasGuid = true;
      E.Guid = *Guid;
    }
    if (Tracing) E.Args = Described(Describe);
    Keep(std::move(E));
  }
  // A function pointer and context a caller hands over for a callback, as
  // the caller passed them: an engine that stands a trampoline of its own in
  // for the caller's function translates it back here. Null: as they are.
  std::function<std::pair<uint64_t, uint64_t>(const void *Function, const void *Context)> CallbackOrigin;
  std::pair<uint64_t, uint64_t> Callback(const void *Function, const void *Context) const {
    if (CallbackOrigin) return CallbackOrigin(Function, Context);
    return {uint64_t(reinterpret_cast<uintptr_t>(Function)), uint64_t(reinterpret_cast<uintptr_t>(Context))};
  }

  // Host memory the firmware is handed (pool, token blocks) appears in the
  // record under emulated addresses, numbered from EMULATED_MEMORY_BASE in
  // the order the simulator first hands each block out, so the record is
  // the same from run to run. Memory never noted gets a 4 KiB-aligned
  // block of its own when first seen.
  static constexpr uint64_t EMULATED_MEMORY_BASE = 0x00100000;
  void NoteHostMemory(const void *Base, size_t Size);
  uint64_t EmulatedAddress(const void *Pointer);
  // The hardware accesses (memory-mapped and I/O) recorded since index From.
  std::vector<Access> HardwareAccesses(size_t From = 0) const;
  // How many service calls of that name were recorded.
  size_t ServiceCalls(const char *Name) const;
  // Named hooks a model or harness wants called on every recorded entry.
  std::vector<std::function<void(const TraceEntry &)>> Observers;

 private:
  struct MmioRange {
    uint64_t Base, Size;
    MmioHandler *Handler;
  };
  struct IoRange {
    uint16_t First, Count;
    IoHandler *Handler;
  };
  [[noreturn]] static void NoMachine();
  void Keep(TraceEntry &&E);
  // A service call's argument list, filled in place. A boot makes hundreds
  // (as many as it makes service calls), each living as long as the trace
  // entries holding it: the list and its shared count come from per-thread
  // stores of emptied ones (room for the arguments of any service kept), and
  // go back there emptied when the last entry holding them goes.
  static ServiceArgs *TakeArgs();
  struct GiveArgsBack {
    void operator()(ServiceArgs *Args) const;
  };
  template <typename Fill>
  static std::shared_ptr<const ServiceArgs> Described(Fill &Describe) {
    ServiceArgs *Args = TakeArgs();
    std::shared_ptr<const ServiceArgs> Held(Args, GiveArgsBack(), SharedCountStore<char>());
    Describe(*Args);
    return Held;
  }
  // The storage of a shared count (of one size: that of an argument list's
  // count with its deleter), from a per-thread store of counts gone.
  static void *TakeCount(size_t Size);
  static void GiveCountBack(void *Count, size_t Size);
  template <typename T>
  struct SharedCountStore {
    using value_type = T;
    SharedCountStore() = default;
    template <typename U>
    SharedCountStore(const SharedCountStore<U> &) {}
    T *allocate(size_t N) { return static_cast<T *>(TakeCount(N * sizeof(T))); }
    void deallocate(T *P, size_t N) { GiveCountBack(P, N * sizeof(T)); }
    template <typename U>
    bool operator==(const SharedCountStore<U> &) const { return true; }
    template <typename U>
    bool operator!=(const SharedCountStore<U> &) const { return false; }
  };
  uint64_t MmioReadAccess(uint64_t Address, unsigned Width);
  uint64_t PciConfigRead(uint64_t Offset, unsigned Width, bool *Steady);
  void PciConfigWrite(uint64_t Offset, unsigned Width, uint64_t Value);
  PciFunction *RouteBehind(const PciFunction &Bridge, uint8_t Bus, uint8_t Device, uint8_t Function,
                           int Depth) const;
  PciFunction *Route(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  void ForgetRoutes() const { RoutesOf_ = ~0ull; }

  std::vector<MmioRange> Mmio_;
  std::vector<IoRange> Io_;
  std::map<uint32_t, std::shared_ptr<PciFunction>> RootPci_;
  // The functions configuration accesses reached lately (the firmware polls
  // and walks a few functions thousands of times), by bus, device and
  // function, a miss included; valid while no route changed since
  // RoutesOf_ (a value of PciFunction::RoutingChanges, ~0: none kept).
  struct KnownRoute {
    uint32_t Key = ~0u;  // bus << 8 | device << 3 | function; ~0: empty
    PciFunction *Function = nullptr;
  };
  mutable std::array<KnownRoute, 64> Routes_{};
  mutable uint64_t RoutesOf_ = ~0ull;
  std::array<uintptr_t, 1 + 512> Idt_{};
  std::jmp_buf *DeadLoopTarget_ = nullptr;
  Machine *Previous_ = nullptr;
  static inline Machine *Current_ = nullptr;
  struct HostBlock {
    size_t Size;
    uint64_t Emulated;
  };
  std::map<uintptr_t, HostBlock> HostBlocks_;  // by host base
  uint64_t NextEmulated_ = EMULATED_MEMORY_BASE;
  // The entry Record hands the observers when nothing is traced.
  TraceEntry Scratch_{Op::MmioRead, 0, 0, 0, nullptr};
  bool InRecord_ = false;
  uint64_t FoldAddress_ = 0, FoldValue_ = 0, FoldCount_ = 0;
  unsigned FoldWidth_ = 0;  // 0: no read folded
};

// Mask of a width in bytes.
inline uint64_t WidthMask(unsigned Width) { return Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1); }

std::string FormatGuid(const EFI_GUID &Guid);

}  // namespace sim
