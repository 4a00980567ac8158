// The DXE core as the driver-phase module sees it: the system table with its
// configuration table, the boot services (pool, memory helpers, events and
// event groups, the protocol database with install notifications, task
// priority levels), the configuration token protocol and the platform's
// register access protocol. Every service call is recorded in the machine's
// trace, and each service can be told to fail.
//
// One core is "current" at a time (the services have no This pointer): the
// most recently constructed one that still exists.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Machine.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "Uefi/UefiBootServices.h"

namespace sim {

// What a board file sets of the driver-phase services: which of the
// platform's protocols and service models are there.
struct DxeServiceSettings {
  bool RegisterAccess = true;    // the register access protocol
  bool TokenProtocol = true;     // the configuration token protocol
  bool SetupItemControl = true;  // the setup-item service
  bool SmbiosEdit = true;        // the SMBIOS editing service
  bool SlotPruneTrigger = true;  // the slot-pruning trigger fires
};

// The boot services a board file makes fail (EFI_OUT_OF_RESOURCES, every call).
struct DxeFailureSettings {
  bool AllocatePool = false, CreateEvent = false;
};

// Makes calls of one service fail. Calls are counted from the moment the
// fault is assigned; the call after `After` matching calls and every later
// one returns Status. With a Guid, only calls naming that GUID count and fail.
struct ServiceFault {
  EFI_STATUS Status = EFI_SUCCESS;
  size_t After = 0;
  bool HasGuid = false;
  EFI_GUID Guid{};
  size_t Seen = 0;

  static ServiceFault Always(EFI_STATUS S) { return {S, 0, false, {}, 0}; }
  static ServiceFault AfterCalls(EFI_STATUS S, size_t N) { return {S, N, false, {}, 0}; }
  static ServiceFault ForGuid(EFI_STATUS S, const EFI_GUID &G) { return {S, 0, true, G, 0}; }
  // The status the next call gets (EFI_SUCCESS when it is not failed).
  EFI_STATUS Check(const EFI_GUID *Named);
};

class DxeCore {
 public:
  struct Event {
    uint32_t Id;
    uint32_t Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    void *Context;
    bool InGroup;
    EFI_GUID Group;
    bool Closed = false;
    unsigned CloseCalls = 0;
    bool Queued = false;
    bool Signaled = false;  // for events without a notification
    unsigned Notifications = 0;
  };
  struct Handle {
    uint32_t Id;
  };
  struct Interface {
    EFI_GUID Guid;
    void *Pointer;
    Handle *Owner;
  };
  struct Registration {
    EFI_GUID Guid;
    Event *Target;
    std::deque<void *> Fresh;  // installed since registering, not yet located
  };
  struct Allocation {
    void *Pointer;
    size_t Size;
    EFI_MEMORY_TYPE Type;
    unsigned Frees;  // FreePool calls that named this buffer while it was live (0 or 1)
    std::unique_ptr<uint64_t[]> Storage;  // released when the buffer is freed
  };

  // Builds the tables, the configuration table (DXE services and HOB list)
  // and installs the token protocol and the register access protocol.
  explicit DxeCore(Machine &M, bool WithTokenProtocol = true, bool WithRegisterAccess = true);
  ~DxeCore();
  DxeCore(const DxeCore &) = delete;
  DxeCore &operator=(const DxeCore &) = delete;

  // A board's driver-phase services: the token and register access
  // protocols installed or not, and the services that fail.
  DxeCore(Machine &M, const DxeServiceSettings &Services, const DxeFailureSettings &Failures)
      : DxeCore(M, Services.TokenProtocol, Services.RegisterAccess) {
    if (Failures.AllocatePool) FailAllocatePool = ServiceFault::Always(EFI_OUT_OF_RESOURCES);
    if (Failures.CreateEvent) FailCreateEvent = ServiceFault::Always(EFI_OUT_OF_RESOURCES);
  }

  static DxeCore &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &St_; }
  EFI_BOOT_SERVICES *BootServices() { return &Bs_; }
  EFI_HANDLE ImageHandle() { return &ImageHandle_; }
  void *RuntimeServices() { return &RtBlob_; }
  void *DxeServicesTable() { return &DxeBlob_; }
  void *HobList() { return &HobBlob_; }

  // Back to a freshly started platform after a reset: protocols, events,
  // registrations, pool and faults are dropped and the defaults installed
  // again. The machine (and its CMOS, clock, devices) is left as it is.
  void Reset();

  // ---- Configuration table -------------------------------------------
  void SetConfigTables(std::vector<EFI_CONFIGURATION_TABLE> Tables);
  void AddConfigTable(const EFI_GUID &Guid, void *Table);

  // ---- Protocol database (platform side: not recorded as module calls) --
  EFI_HANDLE Install(const EFI_GUID &Guid, void *Pointer, EFI_HANDLE On = nullptr);
  bool Uninstall(const EFI_GUID &Guid, void *Pointer);
  void *Find(const EFI_GUID &Guid) const;
  size_t CountInstalled(const EFI_GUID &Guid) const;
  std::vector<Interface> Installed;
  std::vector<std::unique_ptr<Registration>> Registrations;

  // ---- Events ---------------------------------------------------------
  // Signals every open event of the group, as SignalEvent on a member does.
  void SignalGroup(const EFI_GUID &Group);
  std::vector<std::unique_ptr<Event>> Events;  // in creation order, closed ones kept
  Event *EventFor(EFI_EVENT_NOTIFY Notify) const;  // the last one created with that function
  size_t OpenEvents() const;
  bool Valid(EFI_EVENT E) const;
  EFI_TPL Tpl = TPL_APPLICATION;
  // The task priority level while each notification ran, in order.
  std::vector<EFI_TPL> NotifyTpls;

  // ---- Pool -------------------------------------------------------------
  std::vector<Allocation> Pool;
  // Where a pointer lies in the pool, as a service call's argument records
  // it: the allocation's number (from 1) << 32 | the offset; 0 outside the
  // live pool.
  uint64_t PlaceOf(const void *Pointer) const;
  unsigned BadFrees = 0;  // FreePool of a pointer that was not live pool memory
  size_t Outstanding() const;
  // Every buffer handed out was freed exactly once and nothing else was freed.
  bool EveryAllocationFreedOnce() const;

  // ---- Faults -----------------------------------------------------------
  ServiceFault FailAllocatePool, FailFreePool, FailCreateEvent, FailCreateEventEx, FailSignalEvent,
      FailCloseEvent, FailInstallProtocolInterface, FailUninstallProtocolInterface, FailRegisterProtocolNotify,
      FailLocateProtocol;

  // ---- Register access protocol model ------------------------------------
  // Every descriptor the address operation was handed, copied at the call.
  std::vector<RegAccessDescriptor> RegisterAccessCalls;
  // Optional override of the address the operation returns.
  std::function<UINTN(const RegAccessDescriptor &)> ResolveRegister;
  REGISTER_ACCESS_PROTOCOL *RegisterAccess() { return &RegAccess_; }

  Machine &M;

 private:
  void Init();
  void Clear();
  Handle *FindHandle(EFI_HANDLE H) const;
  Event *FindEvent(EFI_EVENT E) const;
  EFI_STATUS InstallOn(EFI_HANDLE *HandlePtr, const EFI_GUID &Guid, void *Pointer);
  void Signal(Event *E);
  void Dispatch();
  void RemoveRegistrationsOf(Event *E);

  static EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTplService(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePoolService(VOID *Buffer);
  static EFI_STATUS EFIAPI CreateEventService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                              VOID *Context, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI CreateEventExService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                                const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SignalEventService(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEventService(EFI_EVENT Event);
  static EFI_STATUS EFIAPI InstallProtocolInterfaceService(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE Type, VOID *Interface);
  static EFI_STATUS EFIAPI UninstallProtocolInterfaceService(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);
  static EFI_STATUS EFIAPI RegisterProtocolNotifyService(EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
  static EFI_STATUS EFIAPI LocateProtocolService(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length);
  static VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value);
  static UINTN EFIAPI RegisterAccessGetAddress(RegAccessDescriptor *Descriptor);
  EFI_STATUS CreateEventCommon(const char *Name, ServiceFault &Fault, uint64_t Arg, UINT32 Type, EFI_TPL NotifyTpl,
                               EFI_EVENT_NOTIFY Notify, const VOID *Context, const EFI_GUID *Group,
                               EFI_EVENT *Out);

  bool WithTokenProtocol_;
  bool WithRegisterAccess_;
  EFI_SYSTEM_TABLE St_{};
  EFI_BOOT_SERVICES Bs_{};
  REGISTER_ACCESS_PROTOCOL RegAccess_{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables_;
  std::vector<std::unique_ptr<Handle>> Handles_;
  uint32_t NextId_ = 1;
  bool Dispatching_ = false;
  uint64_t ImageHandle_ = 0;
  uint64_t RtBlob_[16] = {};
  uint64_t DxeBlob_[16] = {};
  uint64_t HobBlob_[16] = {};
};

}  // namespace sim
