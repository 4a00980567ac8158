/*
 * Simulates the DXE boot services a firmware module calls: task priority levels, pool, events with
 * notification, a protocol database with registration notifies, and the platform's token and
 * register access protocols. Each service finds its core through Current(), the last live core. It
 * then checks an injectable ServiceFault, validates its arguments, records the call with its
 * described arguments on the owning Machine, and only then acts. Installing a protocol feeds each
 * matching registration and signals its event; signalled notifications are queued, and Dispatch
 * runs those above the current Tpl. Pool buffers come from a process-wide recycler and are tracked
 * per core, so tests can check that each is freed exactly once.
 */
#include "DxeCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "IndustryStandard/Pci.h"
#include "TokenServices.h"

namespace sim {

namespace {
// Cores in construction order; the last one alive is current. A core that
// goes away out of order is simply taken out.
std::vector<DxeCore *> &LiveCores() {
  // Function-local, so the list exists before any core is built, whatever the order of static
  // initialisation.
  static std::vector<DxeCore *> Cores;
  return Cores;
}
const EFI_GUID TokenProtocolGuid = KORVANE_TOKEN_PROTOCOL_GUID;
const EFI_GUID RegisterAccessGuid = REGISTER_ACCESS_PROTOCOL_GUID;
const EFI_GUID DxeServicesGuid = EFI_DXE_SERVICES_TABLE_GUID;
const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;

// Data1 of the GUID, or 0 for null: the first argument recorded for a service naming a GUID.
uint64_t GuidArg(const EFI_GUID *Guid) { return Guid != nullptr ? Guid->Data1 : 0; }
}  // namespace

EFI_STATUS ServiceFault::Check(const EFI_GUID *Named) {
  if (HasGuid && (Named == nullptr || !GuidEqual(*Named, Guid))) {
    return EFI_SUCCESS;
  }
  // A fault naming a GUID counts only calls that name that GUID. Once Seen has reached After,
  // every such call returns Status. With After 2 and Seen starting at 0, the first two matching
  // calls pass and the third and every later one return Status.
  return Seen++ >= After ? Status : EFI_SUCCESS;
}

// ---- Construction ------------------------------------------------------------

DxeCore::DxeCore(Machine &Owner, bool WithTokenProtocol, bool WithRegisterAccess)
    : M(Owner), WithTokenProtocol_(WithTokenProtocol), WithRegisterAccess_(WithRegisterAccess) {
  // Pushed last, so this core is Current() for every service from here on, including any called
  // while Init installs protocols.
  LiveCores().push_back(this);
  Bs_.Hdr.Signature = 0x56524553544F4F42ull;  // "BOOTSERV"
  Bs_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Bs_.RaiseTPL = RaiseTplService;
  Bs_.RestoreTPL = RestoreTplService;
  Bs_.AllocatePool = AllocatePoolService;
  Bs_.FreePool = FreePoolService;
  Bs_.CreateEvent = CreateEventService;
  Bs_.SignalEvent = SignalEventService;
  Bs_.CloseEvent = CloseEventService;
  Bs_.InstallProtocolInterface = InstallProtocolInterfaceService;
  Bs_.UninstallProtocolInterface = UninstallProtocolInterfaceService;
  Bs_.RegisterProtocolNotify = RegisterProtocolNotifyService;
  Bs_.LocateProtocol = LocateProtocolService;
  Bs_.CopyMem = CopyMemService;
  Bs_.SetMem = SetMemService;
  Bs_.CreateEventEx = CreateEventExService;
  St_.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  St_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  St_.BootServices = &Bs_;
  St_.RuntimeServices = &RtBlob_;
  RegAccess_.GetAddress = RegisterAccessGetAddress;
  // Reset reruns Init after Clear, so a reset core starts from the same tables and protocols as a
  // new one.
  Init();
}

DxeCore::~DxeCore() {
  std::vector<DxeCore *> &Cores = LiveCores();
  // Removes this core wherever it stands; the core built before it becomes current again only if
  // this one was the last.
  Cores.erase(std::remove(Cores.begin(), Cores.end(), this), Cores.end());
}

DxeCore &DxeCore::Current() {
  // A service called after every core is gone aborts instead of reaching a destroyed core.
  if (LiveCores().empty()) {
    std::fprintf(stderr, "korvane sim: boot service called with no DXE core in place\n");
    std::abort();
  }
  return *LiveCores().back();
}

void DxeCore::Init() {
  // The system table points into ConfigTables_, so the list is always replaced through
  // SetConfigTables, which refreshes both the count and the pointer.
  SetConfigTables({{DxeServicesGuid, &DxeBlob_}, {HobListGuid, &HobBlob_}});
  if (WithTokenProtocol_) {
    // The protocol table is one process-wide object from TokenServices, shared by every core.
    Install(TokenProtocolGuid, const_cast<TOKEN_PROTOCOL *>(TokenProtocol()));
  }
  if (WithRegisterAccess_) {
    Install(RegisterAccessGuid, &RegAccess_);
  }
}

void DxeCore::Clear() {
  Installed.clear();
  Registrations.clear();
  Events.clear();
  Handles_.clear();
  // Outstanding pool buffers are released with their records here; only FreePool hands blocks to
  // the recycler.
  Pool.clear();
  BadFrees = 0;
  NotifyTpls.clear();
  RegisterAccessCalls.clear();
  ResolveRegister = nullptr;
  Tpl = TPL_APPLICATION;
  // Each injected fault is reset to a default ServiceFault, so a test's failures do not carry into
  // the next boot.
  for (ServiceFault *F : {&FailAllocatePool, &FailFreePool, &FailCreateEvent, &FailCreateEventEx, &FailSignalEvent,
                          &FailCloseEvent, &FailInstallProtocolInterface, &FailUninstallProtocolInterface,
                          &FailRegisterProtocolNotify, &FailLocateProtocol}) {
    *F = ServiceFault{};
  }
}

void DxeCore::Reset() {
  Clear();
  Init();
}

// ---- Configuration table -----------------------------------------------------

void DxeCore::SetConfigTables(std::vector<EFI_CONFIGURATION_TABLE> Tables) {
  ConfigTables_ = std::move(Tables);
  St_.NumberOfTableEntries = ConfigTables_.size();
  // An empty list gives a null table pointer instead of data() of an empty vector.
  St_.ConfigurationTable = ConfigTables_.empty() ? nullptr : ConfigTables_.data();
}

void DxeCore::AddConfigTable(const EFI_GUID &Guid, void *Table) {
  // The list is copied and set as a whole, so the system table's pointer follows any reallocation
  // of the vector.
  std::vector<EFI_CONFIGURATION_TABLE> Tables = ConfigTables_;
  Tables.push_back({Guid, Table});
  SetConfigTables(std::move(Tables));
}

// ---- Protocol database -------------------------------------------------------

DxeCore::Handle *DxeCore::FindHandle(EFI_HANDLE H) const {
  // A linear search over the owned handles; a handle value this core did not make gives null.
  for (const auto &Owned : Handles_) {
    if (Owned.get() == H) {
      return Owned.get();
    }
  }
  return nullptr;
}

EFI_STATUS DxeCore::InstallOn(EFI_HANDLE *HandlePtr, const EFI_GUID &Guid, void *Pointer) {
  Handle *Target = nullptr;
  // A non-null handle must be one this core made and must not already carry this GUID; a null
  // handle asks for a new one.
  if (*HandlePtr != nullptr) {
    Target = FindHandle(*HandlePtr);
    if (Target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (const Interface &I : Installed) {
      if (I.Owner == Target && GuidEqual(I.Guid, Guid)) {
        return EFI_INVALID_PARAMETER;  // one instance of a protocol per handle
      }
    }
  } else {
    // The core owns each handle, and its address is the EFI_HANDLE. Handle ids come from the same
    // counter as event ids.
    Handles_.push_back(std::make_unique<Handle>(Handle{NextId_++}));
    Target = Handles_.back().get();
    *HandlePtr = Target;
  }
  Installed.push_back({Guid, Pointer, Target});
  // Every registration on this GUID hears of it; notifications at a higher
  // level than the caller's run before the installation returns.
  std::vector<Event *> Due;
  // Targets are collected before any signal, because a notification that runs may register more
  // and change Registrations while they are walked.
  for (const auto &R : Registrations) {
    if (GuidEqual(R->Guid, Guid)) {
      // Fresh queues this interface for LocateProtocol with this registration, one entry per
      // installation.
      R->Fresh.push_back(Pointer);
      Due.push_back(R->Target);
    }
  }
  for (Event *E : Due) {
    Signal(E);
  }
  return EFI_SUCCESS;
}

EFI_HANDLE DxeCore::Install(const EFI_GUID &Guid, void *Pointer, EFI_HANDLE On) {
  EFI_HANDLE H = On;
  // A refusal (an unknown handle, or a GUID the handle already carries) gives null instead of a
  // status.
  if (EFI_ERROR(InstallOn(&H, Guid, Pointer))) {
    return nullptr;
  }
  return H;
}

// Removes only the first entry that matches both the GUID and the pointer, on any handle, and
// records no service call.
bool DxeCore::Uninstall(const EFI_GUID &Guid, void *Pointer) {
  for (auto It = Installed.begin(); It != Installed.end(); ++It) {
    if (GuidEqual(It->Guid, Guid) && It->Pointer == Pointer) {
      Installed.erase(It);
      return true;
    }
  }
  return false;
}

// When several interfaces share the GUID, the first one installed is returned, as LocateProtocol
// sees without a registration.
void *DxeCore::Find(const EFI_GUID &Guid) const {
  for (const Interface &I : Installed) {
    if (GuidEqual(I.Guid, Guid)) {
      return I.Pointer;
    }
  }
  return nullptr;
}

size_t DxeCore::CountInstalled(const EFI_GUID &Guid) const {
  return size_t(std::count_if(Installed.begin(), Installed.end(),
                              [&](const Interface &I) { return GuidEqual(I.Guid, Guid); }));
}

// ---- Events ------------------------------------------------------------------

DxeCore::Event *DxeCore::FindEvent(EFI_EVENT E) const {
  for (const auto &Owned : Events) {
    if (Owned.get() == E) {
      return Owned.get();
    }
  }
  return nullptr;
}

// Closed events stay in Events, so their pointers stay findable and their ids unique; Valid tells
// the two apart.
bool DxeCore::Valid(EFI_EVENT E) const {
  Event *Found = FindEvent(E);
  return Found != nullptr && !Found->Closed;
}

DxeCore::Event *DxeCore::EventFor(EFI_EVENT_NOTIFY Notify) const {
  // Searched from the newest, so when several events share a notify function, the most recent one
  // is returned.
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    if ((*It)->Notify == Notify) {
      return It->get();
    }
  }
  return nullptr;
}

size_t DxeCore::OpenEvents() const {
  return size_t(std::count_if(Events.begin(), Events.end(), [](const auto &E) { return !E->Closed; }));
}

void DxeCore::Signal(Event *E) {
  if (E == nullptr || E->Closed) {
    return;
  }
  // An event with no notify-signal function is only marked signalled; nothing runs.
  if ((E->Type & EVT_NOTIFY_SIGNAL) == 0 || E->Notify == nullptr) {
    E->Signaled = true;
    return;
  }
  // Queued is a flag, so a second signal before dispatch does not queue the event twice; one
  // notification covers both signals.
  if (!E->Queued) {
    E->Queued = true;
  }
  // Dispatch runs at once only what is above the current Tpl; the rest waits until RestoreTPL
  // lowers the level.
  Dispatch();
}

// Runs the queued notifications whose level is above the current one, the
// highest level first and in signalling order within a level, each at its
// own level. A notification signalled from inside one at the same level
// waits until that one has returned, as in a firmware core.
void DxeCore::Dispatch() {
  for (;;) {
    Event *Next = nullptr;
    for (const auto &Owned : Events) {
      Event *E = Owned.get();
      // Strictly greater keeps the first queued event among equals, which gives signalling order
      // within a level.
      if (E->Queued && !E->Closed && E->NotifyTpl > Tpl && (Next == nullptr || E->NotifyTpl > Next->NotifyTpl)) {
        Next = E;
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the call, so the notify function may signal its own event again; that event
    // then runs after this one returns.
    Next->Queued = false;
    EFI_TPL Saved = Tpl;
    // Raised to the event's level while it runs, so only higher levels can run inside it; Saved
    // restores the caller's level afterwards.
    Tpl = Next->NotifyTpl;
    Next->Notifications++;
    NotifyTpls.push_back(Tpl);
    M.Service("EventNotify", Next->Id, 0, ServiceKind::Other, [&](ServiceArgs &Args) {
      Args.push_back(ArgValue("Event", Next->Id));
      Args.push_back(ArgValue("Tpl", Tpl));
    });
    Next->Notify(Next, Next->Context);
    Tpl = Saved;
  }
}

void DxeCore::SignalGroup(const EFI_GUID &Group) {
  // Members are gathered first; closed events and events outside the group are skipped.
  std::vector<Event *> Members;
  for (const auto &Owned : Events) {
    if (Owned->InGroup && !Owned->Closed && GuidEqual(Owned->Group, Group)) {
      Members.push_back(Owned.get());
    }
  }
  // Queue them all first, then run them at the caller's level.
  EFI_TPL Saved = Tpl;
  // At TPL_HIGH_LEVEL no event's level is higher, because creation rejects such levels, so each
  // Signal only queues. Dispatch then runs them all together, highest level first.
  Tpl = TPL_HIGH_LEVEL;
  for (Event *E : Members) {
    Signal(E);
  }
  Tpl = Saved;
  Dispatch();
}

// Closing an event drops its registrations, so a later install neither queues for it nor signals
// it.
void DxeCore::RemoveRegistrationsOf(Event *E) {
  Registrations.erase(std::remove_if(Registrations.begin(), Registrations.end(),
                                     [&](const auto &R) { return R->Target == E; }),
                      Registrations.end());
}

// ---- Pool --------------------------------------------------------------------

namespace {

// Pool buffers the firmware freed, kept for the next request of the same size
// by any core of this process: a fuzzing run boots thousands of times, and a
// fresh block for each request (the VPD reader's is 32 KiB) cost the host
// allocator's bookkeeping and the page faults of memory never touched before.
// A kept buffer stays poisoned for AddressSanitizer until it is handed out
// again, so a use after free is still reported (as a use after poison); it
// has the bounds of a fresh block of its size.
class PoolRecycler {
 public:
  // Takes the most recently kept block of exactly this many words and unpoisons it; otherwise it
  // allocates a fresh, uninitialised one.
  std::unique_ptr<uint64_t[]> Take(size_t Words) {
    for (size_t I = Kept_.size(); I-- > 0;) {
      if (Kept_[I].Words == Words) {
        std::unique_ptr<uint64_t[]> Block = std::move(Kept_[I].Block);
        Kept_.erase(Kept_.begin() + long(I));
        ASAN_UNPOISON_MEMORY_REGION(Block.get(), Words * sizeof(uint64_t));
        return Block;
      }
    }
    return std::unique_ptr<uint64_t[]>(new uint64_t[Words]);
  }
  void Keep(std::unique_ptr<uint64_t[]> Block, size_t Words) {
    // At most 32 blocks are kept; beyond that the block is released when the unique_ptr goes out
    // of scope.
    if (Kept_.size() >= MAX_KEPT) return;  // freed here
    ASAN_POISON_MEMORY_REGION(Block.get(), Words * sizeof(uint64_t));
    Kept_.push_back({Words, std::move(Block)});
  }

 private:
  static constexpr size_t MAX_KEPT = 32;
  struct Kept {
    size_t Words;
    std::unique_ptr<uint64_t[]> Block;
  };
  std::vector<Kept> Kept_;
};

PoolRecycler &Recycler() {
  static PoolRecycler R;
  return R;
}

// Always one word more than Size / 8, so every size, zero included, gets at least one word. For
// example, 12 bytes gives 2 words (16 bytes), and 16 bytes gives 3.
size_t PoolWords(size_t Size) { return Size / 8 + 1; }

}  // namespace

// A record stays in Pool after its free with Frees set, so this counts only allocations never
// freed.
size_t DxeCore::Outstanding() const {
  return size_t(std::count_if(Pool.begin(), Pool.end(), [](const Allocation &A) { return A.Frees == 0; }));
}

uint64_t DxeCore::PlaceOf(const void *Pointer) const {
  uintptr_t At = reinterpret_cast<uintptr_t>(Pointer);
  for (size_t I = Pool.size(); I-- > 0;) {
    uintptr_t Base = reinterpret_cast<uintptr_t>(Pool[I].Pointer);
    // The newest live allocation is searched first. At - Base <= Size also admits one past the
    // end. Example: 0x10 bytes into the third allocation gives (3 << 32) | 0x10.
    if (Pool[I].Frees == 0 && At >= Base && At - Base <= Pool[I].Size) {
      return (uint64_t(I + 1) << 32) | (At - Base);
    }
  }
  return 0;
}

// BadFrees counts frees of unknown or already freed buffers. With every record freed exactly once,
// this gives the leak and double-free check.
bool DxeCore::EveryAllocationFreedOnce() const {
  return BadFrees == 0 &&
         std::all_of(Pool.begin(), Pool.end(), [](const Allocation &A) { return A.Frees == 1; });
}

// ---- Services ----------------------------------------------------------------

EFI_TPL EFIAPI DxeCore::RaiseTplService(EFI_TPL NewTpl) {
  DxeCore &Core = Current();
  EFI_TPL Old = Core.Tpl;
  Core.M.Service("RaiseTPL", NewTpl, Old);
  // Only raises: a lower NewTpl is still recorded but leaves Tpl as it is, and the old level is
  // returned either way.
  if (NewTpl > Core.Tpl) {
    Core.Tpl = NewTpl;
  }
  return Old;
}

VOID EFIAPI DxeCore::RestoreTplService(EFI_TPL OldTpl) {
  DxeCore &Core = Current();
  Core.M.Service("RestoreTPL", OldTpl, 0);
  // Only lowers the level, and then runs the notifications now above it; a higher OldTpl is
  // recorded and ignored.
  if (OldTpl <= Core.Tpl) {
    Core.Tpl = OldTpl;
    Core.Dispatch();
  }
}

EFI_STATUS EFIAPI DxeCore::AllocatePoolService(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  DxeCore &Core = Current();
  // The fault is checked before the arguments, so an injected failure wins over a null Buffer.
  EFI_STATUS Status = Core.FailAllocatePool.Check(nullptr);
  if (!EFI_ERROR(Status) && Buffer == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.Service("AllocatePool", Size, Status, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back(ArgValue("PoolType", Type));
    Args.push_back(ArgValue("Size", Size));
    // Only whether an out pointer was given is recorded, since its address differs between builds.
    Args.push_back(ArgValue("Buffer", Buffer != nullptr));
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Pool memory is not cleared: a pattern shows what the caller never wrote.
  std::unique_ptr<uint64_t[]> Storage = Recycler().Take(PoolWords(Size));
  // The whole block, rounding slack included, is filled with 0xAF, whether it is fresh or
  // recycled, so bytes never written show as a pattern.
  std::memset(Storage.get(), 0xAF, PoolWords(Size) * sizeof(uint64_t));
  *Buffer = Storage.get();
  // Noted so that emulated addresses in the record follow hand-out order.
  Core.M.NoteHostMemory(*Buffer, Size);
  Core.Pool.push_back({Storage.get(), Size, Type, 0, std::move(Storage)});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::FreePoolService(VOID *Buffer) {
  DxeCore &Core = Current();
  EFI_STATUS Status = Core.FailFreePool.Check(nullptr);
  Allocation *Live = nullptr;
  // The loop does not stop at a match, so the last live record with this pointer is taken; records
  // already freed are passed over.
  for (Allocation &A : Core.Pool) {
    if (A.Pointer == Buffer && A.Frees == 0) {
      Live = &A;
    }
  }
  if (!EFI_ERROR(Status) && Live == nullptr) {
    Status = EFI_INVALID_PARAMETER;
    Core.BadFrees++;
  }
  // PlaceOf runs inside Service, before Frees is set below, so the buffer being freed still
  // resolves to its allocation.
  Core.M.Service("FreePool", Core.M.EmulatedAddress(Buffer), Status, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back({"Buffer", ArgKind::Place, Core.PlaceOf(Buffer)});
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The record stays with Frees set, so a second free of this pointer finds no live record and
  // counts as bad.
  Live->Frees = 1;
  // A later use of the buffer is a use after free.
  Recycler().Keep(std::move(Live->Storage), PoolWords(Live->Size));
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::CreateEventCommon(const char *Name, ServiceFault &Fault, uint64_t Arg, UINT32 Type,
                                      EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                      const EFI_GUID *Group, EFI_EVENT *Out) {
  EFI_STATUS Status = Fault.Check(Group);
  if (!EFI_ERROR(Status)) {
    // Out must be given. A notify-signal event also needs a function and a level strictly between
    // TPL_APPLICATION and TPL_HIGH_LEVEL.
    if (Out == nullptr ||
        ((Type & EVT_NOTIFY_SIGNAL) != 0 &&
         (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL))) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  auto Describe = [&](ServiceArgs &Args) {
    // Callback maps an engine's trampoline back to the caller's function and context, so the
    // record is the same across engines.
    std::pair<uint64_t, uint64_t> Origin = M.Callback(reinterpret_cast<const void *>(Notify), Context);
    Args.push_back(ArgValue("Type", Type));
    Args.push_back(ArgValue("NotifyTpl", NotifyTpl));
    Args.push_back(ArgCode("NotifyFunction", Origin.first));
    Args.push_back(ArgIdentity("NotifyContext", Origin.second));
    if (Group != nullptr) Args.push_back(ArgGuid("EventGroup", Group));
    Args.push_back(ArgValue("Event", Out != nullptr));
  };
  // A grouped event is recorded as a GUID call, so its entry carries the group; otherwise Arg is
  // recorded, which is Type for CreateEvent.
  if (Group != nullptr) {
    M.ServiceGuid(Name, Group, Status, Describe);
  } else {
    M.Service(Name, Arg, Status, ServiceKind::Other, Describe);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto E = std::make_unique<Event>();
  E->Id = NextId_++;
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  E->Notify = Notify;
  // The const is cast away only to store the context, which is handed back to Notify.
  E->Context = const_cast<VOID *>(Context);
  E->InGroup = Group != nullptr;
  E->Group = Group != nullptr ? *Group : EFI_GUID{};
  *Out = E.get();
  Events.push_back(std::move(E));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::CreateEventService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                              VOID *Context, EFI_EVENT *Event) {
  DxeCore &Core = Current();
  return Core.CreateEventCommon("CreateEvent", Core.FailCreateEvent, Type, Type, NotifyTpl, Notify, Context,
                                nullptr, Event);
}

EFI_STATUS EFIAPI DxeCore::CreateEventExService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                                const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  DxeCore &Core = Current();
  return Core.CreateEventCommon("CreateEventEx", Core.FailCreateEventEx, GuidArg(Group), Type, NotifyTpl, Notify,
                                Context, Group, Event);
}

EFI_STATUS EFIAPI DxeCore::SignalEventService(EFI_EVENT Event) {
  DxeCore &Core = Current();
  DxeCore::Event *E = Core.FindEvent(Event);
  EFI_STATUS Status = Core.FailSignalEvent.Check(nullptr);
  if (!EFI_ERROR(Status) && (E == nullptr || E->Closed)) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.Service("SignalEvent", E != nullptr ? E->Id : 0, Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Signalling any member of a group signals every open member of it, this event included.
  if (E->InGroup) {
    Core.SignalGroup(E->Group);
  } else {
    Core.Signal(E);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::CloseEventService(EFI_EVENT Event) {
  DxeCore &Core = Current();
  DxeCore::Event *E = Core.FindEvent(Event);
  if (E != nullptr) {
    // CloseCalls counts every attempt on a known event, including repeats and calls that fail.
    E->CloseCalls++;
  }
  EFI_STATUS Status = Core.FailCloseEvent.Check(nullptr);
  if (!EFI_ERROR(Status) && (E == nullptr || E->Closed)) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.Service("CloseEvent", E != nullptr ? E->Id : 0, Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The event stays in Events marked closed, so its pointer stays findable and a second close
  // fails.
  E->Closed = true;
  // Unqueued, so a pending notification never runs after the close.
  E->Queued = false;
  Core.RemoveRegistrationsOf(E);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::InstallProtocolInterfaceService(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE Type, VOID *Interface) {
  DxeCore &Core = Current();
  EFI_STATUS Status = Core.FailInstallProtocolInterface.Check(Protocol);
  if (!EFI_ERROR(Status) && (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE)) {
    Status = EFI_INVALID_PARAMETER;
  }
  // Checked before the call is recorded, because InstallOn's own handle check comes only after
  // recording.
  if (!EFI_ERROR(Status) && *Handle != nullptr && Core.FindHandle(*Handle) == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.ServiceGuid("InstallProtocolInterface", Protocol, Status, [&](ServiceArgs &Args) {
    Args.push_back(ArgIdentity("Handle", Handle != nullptr ? *Handle : nullptr));
    Args.push_back(ArgGuid("Protocol", Protocol));
    Args.push_back(ArgValue("InterfaceType", Type));
    Args.push_back(ArgIdentity("Interface", Interface));
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Core.InstallOn(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI DxeCore::UninstallProtocolInterfaceService(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface) {
  DxeCore &Core = Current();
  EFI_STATUS Status = Core.FailUninstallProtocolInterface.Check(Protocol);
  auto Match = Core.Installed.end();
  if (!EFI_ERROR(Status)) {
    if (Protocol == nullptr || Handle == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      // All three must match: the handle, the exact interface pointer and the GUID.
      Match = std::find_if(Core.Installed.begin(), Core.Installed.end(), [&](const DxeCore::Interface &I) {
        return I.Owner == Handle && I.Pointer == Interface && GuidEqual(I.Guid, *Protocol);
      });
      if (Match == Core.Installed.end()) {
        Status = EFI_NOT_FOUND;
      }
    }
  }
  Core.M.ServiceGuid("UninstallProtocolInterface", Protocol, Status, [&](ServiceArgs &Args) {
    Args.push_back(ArgIdentity("Handle", Handle));
    Args.push_back(ArgGuid("Protocol", Protocol));
    Args.push_back(ArgIdentity("Interface", Interface));
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Core.Installed.erase(Match);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::RegisterProtocolNotifyService(EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration) {
  DxeCore &Core = Current();
  EFI_STATUS Status = Core.FailRegisterProtocolNotify.Check(Protocol);
  DxeCore::Event *E = Core.FindEvent(Event);
  if (!EFI_ERROR(Status) && (Protocol == nullptr || Registration == nullptr || E == nullptr || E->Closed)) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.ServiceGuid("RegisterProtocolNotify", Protocol, Status, [&](ServiceArgs &Args) {
    Args.push_back(ArgGuid("Protocol", Protocol));
    Args.push_back(ArgValue("Event", E != nullptr ? E->Id : 0));
    Args.push_back(ArgValue("Registration", Registration != nullptr));
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The registration's address is the token the caller later passes back to LocateProtocol.
  auto R = std::make_unique<DxeCore::Registration>();
  R->Guid = *Protocol;
  R->Target = E;
  *Registration = R.get();
  Core.Registrations.push_back(std::move(R));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeCore::LocateProtocolService(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  DxeCore &Core = Current();
  EFI_STATUS Status = Core.FailLocateProtocol.Check(Protocol);
  void *Found = nullptr;
  if (!EFI_ERROR(Status)) {
    if (Protocol == nullptr || Interface == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Registration != nullptr) {
      // The next interface installed since the registration, each once.
      Status = EFI_NOT_FOUND;
      // Takes the oldest interface queued for this registration and removes it, so each
      // installation is handed out once; an empty queue leaves EFI_NOT_FOUND.
      for (const auto &R : Core.Registrations) {
        if (R.get() == Registration && !R->Fresh.empty()) {
          Found = R->Fresh.front();
          R->Fresh.pop_front();
          Status = EFI_SUCCESS;
        }
      }
    } else {
      Found = Core.Find(*Protocol);
      Status = Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  Core.M.ServiceGuid("LocateProtocol", Protocol, Status, [&](ServiceArgs &Args) {
    Args.push_back(ArgGuid("Protocol", Protocol));
    Args.push_back(ArgIdentity("Registration", Registration));
    Args.push_back(ArgValue("Interface", Interface != nullptr));
  });
  // On any failure, an injected fault included, the out pointer is set to null.
  if (Interface != nullptr) {
    *Interface = EFI_ERROR(Status) ? nullptr : Found;
  }
  return Status;
}

VOID EFIAPI DxeCore::CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  DxeCore &Core = Current();
  Core.M.Service("CopyMem", Length, 0, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back({"Destination", ArgKind::Place, Core.PlaceOf(Destination)});
    // The source bytes are captured before the copy; memmove then handles overlapping ranges.
    Args.push_back(ArgBytes("Source", Source, Length));
    Args.push_back(ArgValue("Length", Length));
  });
  // A zero length touches neither pointer, so null buffers pass with no copy.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI DxeCore::SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  DxeCore &Core = Current();
  Core.M.Service("SetMem", Size, Value, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back({"Buffer", ArgKind::Place, Core.PlaceOf(Buffer)});
    Args.push_back(ArgValue("Size", Size));
    Args.push_back(ArgValue("Value", Value));
  });
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

// The platform's register access protocol: a PCI Express register of
// segment 0 resolves to its place in memory-mapped configuration space.
UINTN EFIAPI DxeCore::RegisterAccessGetAddress(RegAccessDescriptor *Descriptor) {
  DxeCore &Core = Current();
  // Every descriptor is kept, including one that resolves to 0.
  Core.RegisterAccessCalls.push_back(*Descriptor);
  UINTN Address = 0;
  // A test's ResolveRegister replaces the default rule. Otherwise only a segment 0 PCIe register
  // resolves, and anything else gives address 0.
  if (Core.ResolveRegister) {
    Address = Core.ResolveRegister(*Descriptor);
  } else if (RegAttributeFields::Type::Get(Descriptor->Attribute) == REG_TYPE_PCIE &&
             PcieLocationFields::Segment::Get(Descriptor->Location) == 0) {
    // The descriptor's Address is masked to its configuration-space offset and placed above
    // EcamBase.
    Address = UINTN(Core.M.EcamBase + (Descriptor->Address & PCI_CONFIG_ADDRESS_MASK));
  }
  Core.M.Service("RegisterAccess.GetAddress", Descriptor->Address, Address, ServiceKind::Other,
                 [&](ServiceArgs &Args) {
                   Args.push_back(ArgValue("Address", Descriptor->Address));
                   Args.push_back(ArgValue("Location", Descriptor->Location));
                   Args.push_back(ArgValue("Attribute", Descriptor->Attribute));
                   Args.push_back(ArgIdentity("HostData", Descriptor->HostData));
                 });
  return Address;
}

}  // namespace sim
