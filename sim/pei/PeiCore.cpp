/*
 * Simulates the PEI core for the pre-memory module: a services table whose entries are static
 * functions that find their PeiCore through an anchor record holding the table pointer and then
 * Self. Each service records its call and arguments with the Machine first, then returns any
 * preset failure status, and only then acts on the PPI database (Ppis) and the notification list
 * (Notifies). Installing a PPI calls the callback notifications already registered for its GUID;
 * registering a notification calls it at once for each matching PPI already installed. Pool
 * allocations are owned by Pool for the core's lifetime.
 */
#include "PeiCore.h"

#include <cstring>

#include "TokenServices.h"

namespace sim {

namespace {
const EFI_GUID TokenPpiGuid = KORVANE_TOKEN_PPI_GUID;

// The descriptors of a PPI or notify list as the core walks it: flags, GUID
// and the third member (an interface, or a function to call back with the
// descriptor).
template <typename Descriptor, typename Third>
void DescribeList(ServiceArgs &Args, const Descriptor *List, uint64_t Kinds, Third Member) {
  // Records at most 64 descriptors, and none for a null list. The walk stops after a descriptor
  // that lacks the list's kind flags or carries the terminate flag; that descriptor is still
  // recorded.
  for (int I = 0; List != nullptr && I < 64; I++, List++) {
    Args.push_back(ArgValue("Flags", List->Flags));
    Args.push_back(ArgGuid("Guid", List->Guid));
    Args.push_back(Member(*List));
    if ((List->Flags & Kinds) == 0 || (List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
}
}  // namespace

PeiCore::PeiCore(Machine &Owner, bool WithTokenPpi) : M(Owner) {
  Table_.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  Table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table_.InstallPpi = InstallPpiService;
  Table_.LocatePpi = LocatePpiService;
  Table_.NotifyPpi = NotifyPpiService;
  Table_.AllocatePool = AllocatePoolService;
  // Table is the record's first member, so the address Services() hands out is also the record's
  // address; From depends on this layout.
  Anchor_.Table = &Table_;
  Anchor_.Self = this;
  M.PlantBelowIdt(reinterpret_cast<uintptr_t>(Services()));
  if (WithTokenPpi) {
    Install(TokenPpiGuid, const_cast<TOKEN_PPI *>(TokenPpi()));
  }
}

// Valid only for the pointer returned by Services(); the cast reads Self just past the table
// pointer.
PeiCore &PeiCore::From(const EFI_PEI_SERVICES **PeiServices) {
  return *reinterpret_cast<const AnchorRecord *>(PeiServices)->Self;
}

// Platform-side installs keep a null descriptor and announce the PPI to notifications already
// registered.
void PeiCore::Install(const EFI_GUID &Guid, void *Interface) {
  Ppis.push_back({Guid, Interface, nullptr});
  Announce(Ppis.back());
}

void *PeiCore::Find(const EFI_GUID &Guid, size_t Instance) const {
  for (const Ppi &P : Ppis) {
    // Instance counts matches in install order: Instance 1 returns the second PPI installed with
    // that GUID.
    if (GuidEqual(P.Guid, Guid) && Instance-- == 0) {
      return P.Interface;
    }
  }
  return nullptr;
}

// Calls the notifications registered for a PPI that has just appeared.
void PeiCore::Announce(const Ppi &Installed) {
  // Due notifications are collected before any is called, so callbacks that register notifications
  // do not change the list being walked.
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Due;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *N : Notifies) {
    if ((N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && GuidEqual(*N->Guid, Installed.Guid)) {
      Due.push_back(N);
    }
  }
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *N : Due) {
    // The callback is recorded before it runs, so anything it records follows this entry in the
    // trace.
    M.ServiceGuid("PeiNotifyCallback", N->Guid, 0, [&](ServiceArgs &Args) {
      Args.push_back(ArgGuid("Guid", N->Guid));
      Args.push_back(ArgCode("Notify", M.Callback(reinterpret_cast<const void *>(N->Notify), N).first));
    });
    N->Notify(const_cast<EFI_PEI_SERVICES **>(Services()), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(N),
              Installed.Interface);
  }
}

EFI_STATUS EFIAPI PeiCore::InstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                             const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PeiCore &Core = From(PeiServices);
  // Starts from the preset failure; a null list overrides it. The call is recorded before the
  // check, so failing calls still appear in the trace.
  EFI_STATUS Status = Core.FailInstallPpi;
  if (PpiList == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  }
  Core.M.ServiceGuid("InstallPpi", PpiList != nullptr ? PpiList->Guid : nullptr, Status, [&](ServiceArgs &Args) {
    DescribeList(Args, PpiList, EFI_PEI_PPI_DESCRIPTOR_PPI,
                 [](const EFI_PEI_PPI_DESCRIPTOR &D) { return ArgIdentity("Ppi", D.Ppi); });
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Walk the list up to the descriptor that ends it (bounded for bad lists).
  for (int I = 0; I < 64; I++, PpiList++) {
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Core.Ppis.push_back({*PpiList->Guid, PpiList->Ppi, PpiList});
    Core.Announce(Core.Ppis.back());
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
  // A list with 64 descriptors and no terminate flag is rejected, though all of them have been
  // installed.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PeiCore::LocatePpiService(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  PeiCore &Core = From(PeiServices);
  // Counts every call, including calls made to fail and searches that find nothing.
  Core.LocateCount++;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // A preset failure replaces the search entirely.
  if (EFI_ERROR(Core.FailLocatePpi)) {
    Status = Core.FailLocatePpi;
  } else {
    UINTN Seen = 0;
    for (const PeiCore::Ppi &P : Core.Ppis) {
      // Instance is 0-based: Seen counts matching PPIs until it reaches the requested one.
      if (GuidEqual(P.Guid, *Guid) && Seen++ == Instance) {
        *Ppi = P.Interface;
        // A platform-side install gives back a null descriptor.
        if (Descriptor != nullptr) {
          *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(P.Descriptor);
        }
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  Core.M.ServiceGuid("LocatePpi", Guid, Status, [&](ServiceArgs &Args) {
    Args.push_back(ArgGuid("Guid", Guid));
    Args.push_back(ArgValue("Instance", Instance));
    // Only whether each out-pointer was supplied is recorded, not its value.
    Args.push_back(ArgValue("Descriptor", Descriptor != nullptr));
    Args.push_back(ArgValue("Ppi", Ppi != nullptr));
  });
  return Status;
}

EFI_STATUS EFIAPI PeiCore::NotifyPpiService(const EFI_PEI_SERVICES **PeiServices,
                                            const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  PeiCore &Core = From(PeiServices);
  // The call is recorded before the preset failure is returned.
  EFI_STATUS Status = Core.FailNotifyPpi;
  Core.M.ServiceGuid("NotifyPpi", NotifyList != nullptr ? NotifyList->Guid : nullptr, Status, [&](ServiceArgs &Args) {
    DescribeList(Args, NotifyList, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES, [&](const EFI_PEI_NOTIFY_DESCRIPTOR &D) {
      return ArgCode("Notify", Core.M.Callback(reinterpret_cast<const void *>(D.Notify), &D).first);
    });
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (int I = 0; I < 64; I++, NotifyList++) {
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The module's descriptor is kept by pointer and called through later, when a matching PPI is
    // installed.
    Core.Notifies.push_back(NotifyList);
    // A PPI that is already there is announced at once.
    for (size_t P = 0; P < Core.Ppis.size(); P++) {
      if (GuidEqual(Core.Ppis[P].Guid, *NotifyList->Guid) &&
          (NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
        Core.M.ServiceGuid("PeiNotifyCallback", NotifyList->Guid, 0, [&](ServiceArgs &Args) {
          Args.push_back(ArgGuid("Guid", NotifyList->Guid));
          Args.push_back(
              ArgCode("Notify", Core.M.Callback(reinterpret_cast<const void *>(NotifyList->Notify), NotifyList).first));
        });
        NotifyList->Notify(const_cast<EFI_PEI_SERVICES **>(PeiServices),
                           const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(NotifyList), Core.Ppis[P].Interface);
      }
    }
    // The terminate flag ends the list with success; as with InstallPpi, descriptors registered
    // before a bad one stay registered.
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PeiCore::AllocatePoolService(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  PeiCore &Core = From(PeiServices);
  EFI_STATUS Status = Core.FailAllocatePool;
  Core.M.Service("AllocatePool", Size, Status, ServiceKind::Other, [&](ServiceArgs &Args) {
    Args.push_back(ArgValue("Size", Size));
    Args.push_back(ArgValue("Buffer", Buffer != nullptr));
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Pool memory is not cleared: fill it with a pattern so unwritten fields show.
  Allocation A{std::unique_ptr<uint64_t[]>(new uint64_t[(Size + 7) / 8 + 1]), Size};
  // Only the requested bytes are filled; the rounding slack is left as allocated.
  std::memset(A.Storage.get(), 0xAF, Size);
  *Buffer = A.Storage.get();
  // Tells the machine about the buffer's address range.
  Core.M.NoteHostMemory(*Buffer, Size);
  // The buffer is owned by its unique_ptr, so it stays put when Pool grows and lives until the
  // core is destroyed.
  Core.Pool.push_back(std::move(A));
  return EFI_SUCCESS;
}

}  // namespace sim
