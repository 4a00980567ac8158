// The PEI core as the pre-memory module sees it: the services table, a PPI
// database with install, locate and notify, and pool allocation. Each
// service can be told to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Machine.h"
#include "Uefi/PiPeiCis.h"

namespace sim {

// What a board file sets of the PEI core: whether the platform installs the
// configuration token PPI.
struct PeiServiceSettings {
  bool TokenService = true;
};

// The PEI services a board file makes fail (EFI_OUT_OF_RESOURCES, every call).
struct PeiFailureSettings {
  bool NotifyPpi = false, AllocatePool = false, InstallPpi = false;
};

class PeiCore {
 public:
  // Builds the services table, plants its pointer below the machine's
  // interrupt descriptor table and, unless told otherwise, installs the
  // configuration token PPI.
  explicit PeiCore(Machine &M, bool WithTokenPpi = true);
  // A board's PEI core: the token PPI installed or not.
  PeiCore(Machine &M, const PeiServiceSettings &Services) : PeiCore(M, Services.TokenService) {}
  PeiCore(const PeiCore &) = delete;
  PeiCore &operator=(const PeiCore &) = delete;

  const EFI_PEI_SERVICES **Services() { return &Anchor_.Table; }

  // Platform-side installation of a PPI (no descriptor from a module).
  void Install(const EFI_GUID &Guid, void *Interface);
  void *Find(const EFI_GUID &Guid, size_t Instance = 0) const;

  // A status here makes the next and every later call of that service fail.
  EFI_STATUS FailInstallPpi = EFI_SUCCESS;
  EFI_STATUS FailNotifyPpi = EFI_SUCCESS;
  EFI_STATUS FailAllocatePool = EFI_SUCCESS;
  EFI_STATUS FailLocatePpi = EFI_SUCCESS;
  size_t LocateCount = 0;
  // A board's failing services, all at once.
  void Apply(const PeiFailureSettings &Settings) {
    if (Settings.NotifyPpi) FailNotifyPpi = EFI_OUT_OF_RESOURCES;
    if (Settings.AllocatePool) FailAllocatePool = EFI_OUT_OF_RESOURCES;
    if (Settings.InstallPpi) FailInstallPpi = EFI_OUT_OF_RESOURCES;
  }

  struct Ppi {
    EFI_GUID Guid;
    void *Interface;
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor;  // null for platform-side installs
  };
  std::vector<Ppi> Ppis;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Notifies;
  struct Allocation {
    std::unique_ptr<uint64_t[]> Storage;
    size_t Size;
  };
  std::vector<Allocation> Pool;

  Machine &M;

 private:
  struct AnchorRecord {
    const EFI_PEI_SERVICES *Table;
    PeiCore *Self;
  };
  static PeiCore &From(const EFI_PEI_SERVICES **PeiServices);
  static EFI_STATUS EFIAPI InstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                             const EFI_PEI_PPI_DESCRIPTOR *PpiList);
  static EFI_STATUS EFIAPI LocatePpiService(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
  static EFI_STATUS EFIAPI NotifyPpiService(const EFI_PEI_SERVICES **PeiServices,
                                            const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
  static EFI_STATUS EFIAPI AllocatePoolService(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
  void Announce(const Ppi &Installed);

  EFI_PEI_SERVICES Table_{};
  AnchorRecord Anchor_{};
};

}  // namespace sim
