/*
 * Implements the simulated machine: PCI functions with their configuration bytes and bridge
 * children, the token database, and the Machine that dispatches every MMIO and I/O access. Each
 * access advances a picosecond clock by a fixed cost and is recorded, as are processor steps and
 * service calls. MMIO inside the ECAM window goes to PCI routing, which caches lookups and drops
 * the cache whenever any function's routing changes. Other addresses go to the first mapped range
 * that holds them. Each record flushes a pending folded poll, counts as a step, then goes to the
 * kept trace and the observers, and per-thread stores reuse trace storage and argument lists from
 * one machine to the next.
 */
#include "Machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

uint64_t Machine::AccessLimit = 0;

// ---- PciFunction -----------------------------------------------------------

PciFunction::PciFunction(uint16_t VendorId, uint16_t DeviceId) {
  // Goes through Set, not ConfigWrite, because ConfigWrite refuses the identifier bytes.
  Set(PCI_VENDOR_ID, 2, VendorId);
  Set(PCI_DEVICE_ID, 2, DeviceId);
}

// Bytes are assembled little-endian, and bytes past the end read as 0. Bytes 0x86 and 0x80 at
// offset 0 give Get(0, 2) = 0x8086.
uint32_t PciFunction::Get(uint16_t Offset, unsigned Width) const {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width && Offset + I < Config.size(); I++) {
    Value |= uint32_t(Config[Offset + I]) << (8 * I);
  }
  return Value;
}

void PciFunction::Set(uint16_t Offset, unsigned Width, uint32_t Value) {
  // The header type (0x0E) and a bridge's primary, secondary and subordinate
  // bus numbers (0x18-0x1A) decide where configuration accesses go.
  if ((Offset <= PCI_HEADER_TYPE && Offset + Width > PCI_HEADER_TYPE) ||
      (Offset <= PCI_BRIDGE_SUBORDINATE_BUS && Offset + Width > PCI_BRIDGE_PRIMARY_BUS)) {
    RoutingChanges_++;
  }
  // Bytes past the end of configuration space are dropped.
  for (unsigned I = 0; I < Width && Offset + I < Config.size(); I++) {
    Config[Offset + I] = uint8_t(Value >> (8 * I));
  }
}

uint32_t PciFunction::ConfigRead(uint16_t Offset, unsigned Width) { return Get(Offset, Width); }

void PciFunction::ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) {
  // Identifiers are read-only in every function.
  for (unsigned I = 0; I < Width; I++) {
    // The write goes byte by byte, so a 4-byte write at 0x02 leaves bytes 2 and 3 alone and sets
    // bytes 4 and 5.
    if (Offset + I >= 4) {
      Set(uint16_t(Offset + I), 1, Value >> (8 * I));
    }
  }
}

void PciFunction::MakeBridge() {
  RoutingChanges_++;
  // Keeps only the multi-function bit of the old header type.
  Config[PCI_HEADER_TYPE] =
      uint8_t((Config[PCI_HEADER_TYPE] & PCI_HEADER_TYPE_MULTI_FUNCTION) | PCI_HEADER_TYPE_BRIDGE);
}

void PciFunction::Attach(uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> Child) {
  RoutingChanges_++;
  // The key is device << 3 | function, the same layout FindPci uses within a bus. A child at an
  // existing key replaces the old one.
  Children_[uint8_t((Device << 3) | (Function & 7))] = std::move(Child);
}

PciFunction *PciFunction::Child(uint8_t Device, uint8_t Function) const {
  auto It = Children_.find(uint8_t((Device << 3) | (Function & 7)));
  return It == Children_.end() ? nullptr : It->second.get();
}

// ---- TokenDatabase ---------------------------------------------------------

TokenDatabase::Entry &TokenDatabase::At(uintptr_t Token) { return Entries_[Token]; }

void TokenDatabase::Set(uintptr_t Token, uint64_t Value) {
  // At creates a default entry for a token that has none yet.
  Entry &E = At(Token);
  E.IsBlock = false;
  E.Value = Value;
}

void TokenDatabase::SetBlock(uintptr_t Token, std::vector<uint8_t> Bytes) {
  Entry &E = At(Token);
  E.IsBlock = true;
  E.Data = std::move(Bytes);
}

uint64_t TokenDatabase::Get(uintptr_t Token) const {
  auto It = Entries_.find(Token);
  // A missing token reads 0.
  return It == Entries_.end() ? 0 : It->second.Value;
}

std::vector<uint8_t> *TokenDatabase::Block(uintptr_t Token) {
  auto It = Entries_.find(Token);
  return It == Entries_.end() || !It->second.IsBlock ? nullptr : &It->second.Data;
}

// Width is in bits. Read(Token, 16) of 0x12345 gives 0x2345.
uint64_t TokenDatabase::Read(uintptr_t Token, unsigned Width) { return Get(Token) & WidthMask(Width / 8); }

void *TokenDatabase::ReadPtr(uintptr_t Token) {
  // Creates the entry when missing. A scalar hands out its 8-byte Value, and an empty block gives
  // nullptr.
  Entry &E = At(Token);
  if (E.IsBlock) {
    return E.Data.empty() ? nullptr : E.Data.data();
  }
  return &E.Value;
}

uintptr_t TokenDatabase::ReadSize(uintptr_t Token) {
  auto It = Entries_.find(Token);
  if (It == Entries_.end()) {
    return 0;
  }
  // A scalar always reports 8 bytes.
  return It->second.IsBlock ? It->second.Data.size() : sizeof(uint64_t);
}

// The value is masked, logged in Writes, then stored as a scalar. This turns a block token into a
// scalar.
void TokenDatabase::ModuleWrite(uintptr_t Token, unsigned Width, uint64_t Value) {
  Value &= WidthMask(Width / 8);
  Writes.push_back({Token, Width, Value});
  Set(Token, Value);
}

// ---- Machine ---------------------------------------------------------------

namespace {
// The storage of the traces of machines gone: a program that boots board
// after board (a sweep, a fuzz target) records each boot into the room the
// boots before it grew, instead of growing a fresh trace, copying it each
// time it doubles and handing it back at the end. Only empty storage is
// kept; what a trace holds always starts with its own boot.
thread_local std::vector<std::vector<TraceEntry>> SpareTraces;
// Each thread keeps at most this many emptied traces.
constexpr size_t SPARE_TRACES = 4;

// The emptied argument lists and shared counts of service calls gone (see
// Machine::Described), up to what a few whole traces hold. A list or count
// let go after its thread's store is gone (a trace destroyed as the program
// ends) is freed.
constexpr size_t SPARE_ARGS = 8192;
// Set by the store's destructor, so lists and counts given back after that are freed instead of
// being kept.
thread_local bool ArgStoresGone = false;
struct ArgStores {
  std::vector<ServiceArgs *> Lists;
  std::vector<void *> Counts;
  size_t CountSize = 0;  // the size of every count kept
  ~ArgStores() {
    ArgStoresGone = true;
    for (ServiceArgs *L : Lists) delete L;
    for (void *C : Counts) ::operator delete(C);
  }
};
thread_local ArgStores SpareArgs;
}  // namespace

// Takes a kept list when there is one; a new list reserves room for 8 arguments.
ServiceArgs *Machine::TakeArgs() {
  if (!ArgStoresGone && !SpareArgs.Lists.empty()) {
    ServiceArgs *Args = SpareArgs.Lists.back();
    SpareArgs.Lists.pop_back();
    return Args;
  }
  auto *Args = new ServiceArgs();
  Args->reserve(8);  // room for the arguments of any service
  return Args;
}

void Machine::GiveArgsBack::operator()(ServiceArgs *Args) const {
  // Lists are emptied before they are kept, and at most SPARE_ARGS are kept.
  if (ArgStoresGone || SpareArgs.Lists.size() >= SPARE_ARGS) {
    delete Args;
    return;
  }
  Args->clear();
  SpareArgs.Lists.push_back(Args);
}

void *Machine::TakeCount(size_t Size) {
  // A count is reused only when its size matches the size the store holds now.
  if (!ArgStoresGone && Size == SpareArgs.CountSize && !SpareArgs.Counts.empty()) {
    void *Count = SpareArgs.Counts.back();
    SpareArgs.Counts.pop_back();
    return Count;
  }
  return ::operator new(Size);
}

void Machine::GiveCountBack(void *Count, size_t Size) {
  if (ArgStoresGone || SpareArgs.Counts.size() >= SPARE_ARGS) {
    ::operator delete(Count);
    return;
  }
  // If the store holds 24-byte counts and a 32-byte count comes back, the 24-byte ones are freed
  // and the store switches to 32.
  if (Size != SpareArgs.CountSize) {
    // Counts of another size: keep only those of the latest size.
    for (void *C : SpareArgs.Counts) ::operator delete(C);
    SpareArgs.Counts.clear();
    SpareArgs.CountSize = Size;
  }
  SpareArgs.Counts.push_back(Count);
}

// The new machine becomes the current one and remembers the one before it, so machines nest. A
// kept trace storage, if any, becomes its trace.
Machine::Machine() {
  Previous_ = Current_;
  Current_ = this;
  if (!SpareTraces.empty()) {
    Trace.swap(SpareTraces.back());
    SpareTraces.pop_back();
  }
}

Machine::~Machine() {
  // Current_ is restored only if this machine is still the current one.
  if (Current_ == this) {
    Current_ = Previous_;
  }
  // The trace storage is kept only if it has ever grown and the store has room for it.
  if (Trace.capacity() != 0 && SpareTraces.size() < SPARE_TRACES) {
    Trace.clear();
    SpareTraces.push_back(std::move(Trace));
  }
}

void Machine::NoMachine() {
  std::fprintf(stderr, "korvane sim: hardware accessed with no machine in place\n");
  std::abort();
}

void Machine::MapMmio(uint64_t Base, uint64_t Size, MmioHandler *Handler) {
  // Lookups take the first matching range, so on an overlap the earlier mapping wins.
  Mmio_.push_back({Base, Size, Handler});
}

void Machine::UnmapMmio(MmioHandler *Handler) {
  // Removes every range that uses this handler.
  for (size_t I = 0; I < Mmio_.size();) {
    if (Mmio_[I].Handler == Handler) {
      Mmio_.erase(Mmio_.begin() + long(I));
    } else {
      I++;
    }
  }
}

void Machine::MapIo(uint16_t First, uint16_t Count, IoHandler *Handler) { Io_.push_back({First, Count, Handler}); }

void Machine::AddPci(uint8_t Bus, uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> F) {
  // Root functions are keyed by bus, device and function, taken from the ECAM offset above bit 12.
  // Adding at a used key replaces the function there.
  RootPci_[uint32_t(EcamOffset(Bus, Device, Function, 0) >> 12)] = std::move(F);
  ForgetRoutes();
}

PciFunction *Machine::RouteBehind(const PciFunction &Bridge, uint8_t Bus, uint8_t Device, uint8_t Function,
                                  int Depth) const {
  uint8_t Secondary = Bridge.SecondaryBus();
  uint8_t Subordinate = Bridge.SubordinateBus();
  // A bridge whose bus numbers are not programmed forwards nothing.
  if (Depth > 8 || Secondary == 0 || Bus < Secondary || Bus > Subordinate) {
    return nullptr;
  }
  if (Bus == Secondary) {
    return Bridge.Child(Device, Function);
  }
  // Child bridges are searched depth first in key order, and the first match wins.
  for (const auto &Entry : Bridge.Children()) {
    if (Entry.second->IsBridge()) {
      if (PciFunction *Found = RouteBehind(*Entry.second, Bus, Device, Function, Depth + 1)) {
        return Found;
      }
    }
  }
  return nullptr;
}

PciFunction *Machine::FindPci(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  // Any routing change anywhere empties the whole cache.
  if (RoutesOf_ != PciFunction::RoutingChanges()) {
    Routes_.fill(KnownRoute{});
    RoutesOf_ = PciFunction::RoutingChanges();
  }
  uint32_t Key = (uint32_t(Bus) << 8) | (uint32_t(Device & 31) << 3) | (Function & 7u);
  // The top 6 bits of a multiplicative hash pick one of 64 slots. A collision overwrites the slot,
  // and "no function" is cached too. Bus 1, device 2, function 3 gives key 0x113.
  KnownRoute &Known = Routes_[(Key * 0x9E3779B1u) >> 26];  // 64 places
  if (Known.Key != Key) {
    Known.Key = Key;
    Known.Function = Route(Bus, Device, Function);
  }
  return Known.Function;
}

PciFunction *Machine::Route(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  // A function at the exact key wins over anything behind a bridge.
  auto It = RootPci_.find(uint32_t(EcamOffset(Bus, Device, Function, 0) >> 12));
  if (It != RootPci_.end()) {
    return It->second.get();
  }
  for (const auto &Entry : RootPci_) {
    if (Entry.second->IsBridge()) {
      if (PciFunction *Found = RouteBehind(*Entry.second, Bus, Device, Function, 0)) {
        return Found;
      }
    }
  }
  return nullptr;
}

uint64_t Machine::PciConfigRead(uint64_t Offset, unsigned Width, bool *Steady) {
  PciFunction *F = FindPci(uint8_t(PciConfigAddressFields::Bus::Get(uint32_t(Offset))),
                           uint8_t(PciConfigAddressFields::Device::Get(uint32_t(Offset))),
                           uint8_t(PciConfigAddressFields::Function::Get(uint32_t(Offset))));
  if (F == nullptr) {
    // Width 1 reads 0xFF, and width 4 reads 0xFFFFFFFF.
    return WidthMask(Width);  // no function answers: all ones
  }
  uint16_t Reg = uint16_t(PciConfigAddressFields::Register::Get(uint32_t(Offset)));
  if (Width == 8) {
    // An 8-byte read is two 4-byte reads, low half first. Steady keeps the caller's value.
    return F->ConfigRead(Reg, 4) | (uint64_t(F->ConfigRead(uint16_t(Reg + 4), 4)) << 32);
  }
  uint64_t Value = F->ConfigRead(Reg, Width);
  *Steady = F->SteadyRead(Reg, Width);
  return Value;
}

void Machine::PciConfigWrite(uint64_t Offset, unsigned Width, uint64_t Value) {
  PciFunction *F = FindPci(uint8_t(PciConfigAddressFields::Bus::Get(uint32_t(Offset))),
                           uint8_t(PciConfigAddressFields::Device::Get(uint32_t(Offset))),
                           uint8_t(PciConfigAddressFields::Function::Get(uint32_t(Offset))));
  if (F != nullptr) {
    F->ConfigWrite(uint16_t(PciConfigAddressFields::Register::Get(uint32_t(Offset))), Width, uint32_t(Value));
  }
}

uint64_t Machine::MmioReadAccess(uint64_t Address, unsigned Width) {
  // The clock advances before decoding, so a handler sees the time that includes this access.
  Advance(MmioCostPs);
  uint64_t Value = WidthMask(Width);
  if (Address >= EcamBase && Address < EcamBase + ECAM_SIZE) {
    bool Steady = false;
    Value = PciConfigRead(Address - EcamBase, Width, &Steady);
    // A steady read flushes any pending fold and becomes the pending one. FlushFold records it
    // later, instead of Record doing it now.
    if (Steady && FoldSteadyPolls) {
      FlushFold();
      FoldAddress_ = Address;
      FoldWidth_ = Width;
      FoldValue_ = Value;
      FoldCount_ = 1;
      return Value;
    }
  } else {
    for (const MmioRange &R : Mmio_) {
      if (Address >= R.Base && Address - R.Base < R.Size) {
        // Handler values are masked to the width; an unmapped address reads all ones.
        Value = R.Handler->Read(Address, Width) & WidthMask(Width);
        break;
      }
    }
  }
  Record(Op::MmioRead, uint8_t(Width), Address, Value);
  return Value;
}

void Machine::MmioWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  Advance(MmioCostPs);
  // A write is recorded before dispatch, so it appears in the trace ahead of anything its handler
  // records.
  Record(Op::MmioWrite, uint8_t(Width), Address, Value);
  if (Address >= EcamBase && Address < EcamBase + ECAM_SIZE) {
    PciConfigWrite(Address - EcamBase, Width, Value);
    return;
  }
  for (const MmioRange &R : Mmio_) {
    if (Address >= R.Base && Address - R.Base < R.Size) {
      R.Handler->Write(Address, Width, Value);
      return;
    }
  }
}

uint32_t Machine::IoRead(uint16_t Port, unsigned Width) {
  Advance(IoCostPs);
  // Unmapped ports read all ones, for example 0xFF for width 1.
  uint32_t Value = uint32_t(WidthMask(Width));
  for (const IoRange &R : Io_) {
    if (Port >= R.First && Port - R.First < R.Count) {
      Value = R.Handler->In(Port, Width) & uint32_t(WidthMask(Width));
      break;
    }
  }
  Record(Op::IoRead, uint8_t(Width), Port, Value);
  return Value;
}

void Machine::IoWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  Advance(IoCostPs);
  Record(Op::IoWrite, uint8_t(Width), Port, Value);
  for (const IoRange &R : Io_) {
    if (Port >= R.First && Port - R.First < R.Count) {
      R.Handler->Out(Port, Width, Value);
      return;
    }
  }
}

// long double keeps the product NowPs × TscHz from overflowing 64 bits. 1e12 ps at 2.4 GHz gives
// 2.4e9.
uint64_t Machine::Tsc() const { return uint64_t((long double)NowPs * (long double)TscHz / 1e12L); }

bool Machine::StopsInDeadLoop(const std::function<void()> &Body) {
  std::jmp_buf Target;
  std::jmp_buf *Saved = DeadLoopTarget_;
  DeadLoopTarget_ = &Target;
  // DeadLoop jumps back here. The saved target is restored on both paths, so nested calls return
  // to their own caller.
  if (setjmp(Target) != 0) {
    DeadLoopTarget_ = Saved;
    return true;
  }
  // Body must leave no object with a non-trivial destructor between here and DeadLoop, because
  // longjmp skips destructors.
  Body();
  DeadLoopTarget_ = Saved;
  return false;
}

void Machine::DeadLoop() {
  DeadLoops++;
  Record(Op::Cpu, 0, 0, 0, "CpuDeadLoop");
  if (DeadLoopTarget_ == nullptr) {
    std::fprintf(stderr, "korvane sim: the firmware stopped the boot in CpuDeadLoop\n");
    // With no StopsInDeadLoop in force, the process ends with status 3.
    std::exit(3);
  }
  std::longjmp(*DeadLoopTarget_, 1);
}

void Machine::ServiceGuid(const char *Name, const EFI_GUID *Guid, uint64_t Result) {
  FlushFold();
  // The GUID's Data1 is the argument used for counting and for Describe, and the entry also
  // carries the whole GUID.
  CountStep(Op::Service, 0, Guid != nullptr ? Guid->Data1 : 0, Result, Name);
  if (!Tracing && Observers.empty()) {
    return;
  }
  TraceEntry E{Op::Service, 0, Guid != nullptr ? Guid->Data1 : 0, Result, Name};
  if (Guid != nullptr) {
    E.HasGuid = true;
    E.Guid = *Guid;
  }
  if (Tracing && KeepTrace) {
    Trace.push_back(E);
  }
  for (auto &Observer : Observers) {
    Observer(E);
  }
}

// Maps host blocks into an emulated address space in page steps. Size 0x1801 advances the next
// address by 0x2000, and size 0 counts as 1 byte and advances it by 0x1000.
void Machine::NoteHostMemory(const void *Base, size_t Size) {
  uintptr_t At = reinterpret_cast<uintptr_t>(Base);
  if (Base == nullptr) {
    return;
  }
  // A block handed out again at a host address freed before replaces it.
  // A block noted again at the same base (a token block the firmware asks
  // for once more) keeps its entry, renumbered: no node freed and made anew.
  auto It = HostBlocks_.lower_bound(At);
  auto Same = HostBlocks_.end();
  if (It != HostBlocks_.end() && It->first == At) Same = It++;
  // Blocks that start inside the new range are dropped, since the host address has been reused.
  while (It != HostBlocks_.end() && It->first < At + (Size == 0 ? 1 : Size)) {
    It = HostBlocks_.erase(It);
  }
  HostBlock Block{Size == 0 ? 1 : Size, NextEmulated_};
  if (Same != HostBlocks_.end()) {
    Same->second = Block;
  } else {
    HostBlocks_.emplace(At, Block);
  }
  NextEmulated_ += (uint64_t(Size) + 0xFFF) & ~0xFFFull;
  if (Size == 0) NextEmulated_ += 0x1000;
}

uint64_t Machine::EmulatedAddress(const void *Pointer) {
  if (Pointer == nullptr) {
    return 0;
  }
  uintptr_t At = reinterpret_cast<uintptr_t>(Pointer);
  // Finds the block that starts at or below the pointer and checks that the pointer falls inside
  // it. If a block at host H of size 0x100 is emulated at 0x5000, then H+0x20 gives 0x5020.
  auto It = HostBlocks_.upper_bound(At);
  if (It != HostBlocks_.begin()) {
    --It;
    if (At - It->first < It->second.Size) {
      return It->second.Emulated + (At - It->first);
    }
  }
  // An unknown pointer is noted as a new 1-byte block.
  NoteHostMemory(Pointer, 1);
  return HostBlocks_[At].Emulated;
}

void Machine::FlushFold() {
  // A FoldWidth_ of 0 means no fold is pending.
  if (FoldWidth_ == 0) {
    return;
  }
  // The pending reads go out as one entry, with Repeat set to FoldCount_.
  TraceEntry E{Op::MmioRead, uint8_t(FoldWidth_), FoldAddress_, FoldValue_, nullptr, FoldCount_};
  FoldWidth_ = 0;
  FoldCount_ = 0;
  if (Tracing && KeepTrace) {
    Trace.push_back(E);
  }
  for (auto &Observer : Observers) {
    Observer(E);
  }
}

void Machine::TooManySteps(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value, const char *Name) const {
  // The entry is built only so the message can reuse Describe.
  TraceEntry E{};
  E.Kind = Kind;
  E.Width = Width;
  E.Address = Address;
  E.Value = Value;
  E.Name = Name;
  std::fprintf(stderr,
               "korvane sim: more than %llu hardware accesses, processor steps and service calls in one "
               "boot (the last: %s): the firmware does not finish\n",
               (unsigned long long)AccessLimit, Describe(E).c_str());
  std::abort();
}

void Machine::Service(const char *Name, uint64_t Arg, uint64_t Result, ServiceKind Kind) {
  // A pending fold is flushed first, so the trace keeps the order of accesses.
  FlushFold();
  CountStep(Op::Service, 0, Arg, Result, Name);
  if (!Tracing && Observers.empty()) {
    return;
  }
  TraceEntry E{Op::Service, 0, Arg, Result, Name};
  E.Service = Kind;
  if (Tracing && KeepTrace) {
    Trace.push_back(E);
  }
  for (auto &Observer : Observers) {
    Observer(E);
  }
}

void Machine::Keep(TraceEntry &&E) {
  // When the entry is kept, observers see the stored copy, because E has been moved from.
  const TraceEntry *Kept = &E;
  if (Tracing && KeepTrace) {
    Trace.push_back(std::move(E));
    Kept = &Trace.back();
  }
  for (auto &Observer : Observers) {
    Observer(*Kept);
  }
}

void Machine::Record(Op Kind, uint8_t Width, uint64_t Address, uint64_t Value, const char *Name) {
  FlushFold();
  CountStep(Kind, Width, Address, Value, Name);
  if (!Tracing && Observers.empty()) {
    return;
  }
  // InRecord_ makes a Record made from inside an observer use a local entry, so Scratch_ is not
  // overwritten while it is being read.
  if (!Tracing && !InRecord_) {
    // Only the observers see the entry: the one kept for them is filled in
    // place (its other members stay as made: no arguments, no GUID).
    InRecord_ = true;
    Scratch_.Kind = Kind;
    Scratch_.Width = Width;
    Scratch_.Address = Address;
    Scratch_.Value = Value;
    Scratch_.Name = Name;
    for (auto &Observer : Observers) {
      Observer(Scratch_);
    }
    InRecord_ = false;
    return;
  }
  TraceEntry E{Kind, Width, Address, Value, Name};
  if (Tracing && KeepTrace) {
    Trace.push_back(E);
  }
  for (auto &Observer : Observers) {
    Observer(E);
  }
}

std::vector<Access> Machine::HardwareAccesses(size_t From) const {
  std::vector<Access> Out;
  // Starts at trace index From. A folded poll counts as one access.
  for (size_t I = From; I < Trace.size(); I++) {
    const TraceEntry &E = Trace[I];
    if (E.Kind != Op::Cpu && E.Kind != Op::Service) {
      Out.push_back({E.Kind, E.Width, E.Address, E.Value});
    }
  }
  return Out;
}

size_t Machine::ServiceCalls(const char *Name) const {
  size_t Count = 0;
  for (const TraceEntry &E : Trace) {
    // Names are compared as text, so equal names from different pointers count together.
    if (E.Kind == Op::Service && std::strcmp(E.Name, Name) == 0) {
      Count++;
    }
  }
  return Count;
}

// ---- Formatting ------------------------------------------------------------

std::string Describe(const Access &A) {
  char Buf[96];
  const char *Kind = A.Kind == Op::MmioRead ? "MmioRead" : A.Kind == Op::MmioWrite ? "MmioWrite"
                   : A.Kind == Op::IoRead   ? "IoRead"   : "IoWrite";
  // Width is in bytes and prints in bits, so width 4 prints "MmioRead32".
  std::snprintf(Buf, sizeof Buf, "%s%u(0x%llX) = 0x%llX", Kind, unsigned(A.Width) * 8,
                (unsigned long long)A.Address, (unsigned long long)A.Value);
  return Buf;
}

std::string Describe(const TraceEntry &E) {
  char Buf[128];
  if (E.Kind == Op::Service) {
    std::snprintf(Buf, sizeof Buf, "call %s(0x%llX) -> 0x%llX", E.Name, (unsigned long long)E.Address,
                  (unsigned long long)E.Value);
    return Buf;
  }
  if (E.Kind == Op::Cpu) {
    std::snprintf(Buf, sizeof Buf, "cpu  %s -> 0x%llX", E.Name, (unsigned long long)E.Value);
    return Buf;
  }
  std::string Text = Describe(Access{E.Kind, E.Width, E.Address, E.Value});
  // The repeat count is shown only for folded reads.
  if (E.Repeat > 1) {
    std::snprintf(Buf, sizeof Buf, " (the same read %llu times)", (unsigned long long)E.Repeat);
    Text += Buf;
  }
  return Text;
}

std::string Describe(const ServiceArg &A) {
  char Buf[48];
  std::string Out = std::string(A.Name != nullptr ? A.Name : "?") + "=";
  switch (A.Kind) {
    case ArgKind::Value:
      std::snprintf(Buf, sizeof Buf, "0x%llX", (unsigned long long)A.Value);
      return Out + Buf;
    case ArgKind::Place:
      if (A.Value == 0) return Out + "(not pool memory)";
      // The high 32 bits are the pool number and the low 32 bits the offset. 0x0000000300000010
      // prints "pool#3+0x10".
      std::snprintf(Buf, sizeof Buf, "pool#%llu+0x%llX", (unsigned long long)(A.Value >> 32),
                    (unsigned long long)(A.Value & 0xFFFFFFFFu));
      return Out + Buf;
    case ArgKind::Code:
    case ArgKind::Identity:
      if (A.Value == 0) return Out + "null";
      std::snprintf(Buf, sizeof Buf, "%s#%llu", A.Kind == ArgKind::Code ? "function" : "pointer",
                    (unsigned long long)A.Value);
      return Out + Buf;
    case ArgKind::Text:
      Out += "\"";
      for (uint8_t C : A.Bytes) {
        // Quotes, backslashes and bytes outside 0x20 to 0x7E print as \xNN.
        if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
          Out.push_back(char(C));
        } else {
          std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
          Out += Buf;
        }
      }
      return Out + "\"";
    case ArgKind::Bytes:
      Out += "[";
      for (size_t I = 0; I < A.Bytes.size(); I++) {
        std::snprintf(Buf, sizeof Buf, I == 0 ? "%02X" : " %02X", A.Bytes[I]);
        Out += Buf;
      }
      return Out + "]";
  }
  return Out;
}

std::string FormatGuid(const EFI_GUID &G) {
  char Buf[40];
  // Data1 to Data3 print as numbers, then the Data4 bytes print in stored order.
  std::snprintf(Buf, sizeof Buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buf;
}

}  // namespace sim
