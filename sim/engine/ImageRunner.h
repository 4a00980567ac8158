// The image engine: boots the shipped firmware images (KorvanePeiDriver.efi,
// IA-32, mapped read-only at a flash address; KorvaneDxeDriver.efi, x86-64)
// on emulated processors against the simulator's PEI and DXE cores.
//
// The service tables, PPIs and protocols the platform offers are built in
// emulated memory in the images' own layouts, every member a thunk that
// carries the call to the simulator's C++ implementation: arguments and the
// structures they point to are copied between emulated and host memory,
// pool buffers are emulated memory, and interfaces the images install are
// kept in the cores as their emulated addresses. Notifications the cores
// deliver call back into the image.
//
// The images are loaded once; each boot empties the per-boot memory and puts
// the driver image's writable data back as loaded.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Emulator.h"
#include "ModuleRunner.h"
#include "PeImage.h"

namespace sim::engine {

class ImageRunner : public ModuleRunner {
 public:
  // Throws ImageError for an image that cannot be loaded.
  ImageRunner(const std::string &PeiImagePath, const std::string &DxeImagePath);
  ~ImageRunner() override;

  const char *Name() const override { return "image"; }
  void StartBoot(Machine &M, PeiCore &Pei) override;
  bool PeiEntry(EFI_STATUS *Status) override;
  bool HasPeiHook(unsigned Slot) override;
  EFI_STATUS GetBoardIdentity(uint8_t *Record, uint8_t *Done) override;
  EFI_STATUS ConfigureBoard(std::vector<uint8_t> &ConfigBlock) override;
  void StartDxe(DxeCore &Core) override;
  void ResetDxeState() override;
  EFI_STATUS DxeEntry() override;
  bool HasDxeHook(unsigned Slot) override;
  EFI_STATUS GetMacAddresses(uint8_t *First, uint8_t *Second) override;
  std::vector<uint8_t> DxeState() override;

  static constexpr uint64_t PEI_IMAGE_BASE = 0xFFE00000;  // flash, below the reset vector
  static constexpr uint64_t DXE_IMAGE_BASE = 0x00400000;

  PeImage PeiImage, DxeImage;
  std::unique_ptr<Emulator> Pei, Dxe;

  // The real stack use of each call into the images during the last boot.
  std::vector<Emulator::StackUse> StackUses() const;

  // Lets go of what the last boot left (the cores' copies of what the images
  // handed them, the stack figures): a run that is done with its results
  // leaves nothing of its own behind for the next.
  void EndRun();

 private:
  void ClearBootState();
  void BuildPeiPlatform();
  void BuildDxePlatform();
  uint64_t PeiPpiToGuest(void *Host);
  uint64_t DxeInterfaceToGuest(void *Host);
  uint64_t TokenMirror(Emulator &E, void *Host, uintptr_t Token);
  const EFI_GUID *CopyGuid(Emulator &E, uint64_t Guest);
  template <typename Descriptor, typename MakeEntry>
  const Descriptor *ShadowList(Emulator &E, uint64_t List, std::deque<std::vector<Descriptor>> &Shadows,
                               uint64_t Kinds, const char *What, MakeEntry Make);
  std::pair<uint64_t, uint64_t> GuestCallback(const void *Function, const void *Context) const;
  // The core's allocation behind Length bytes at Guest of an emulated pool
  // buffer the image got from AllocatePool, or null.
  void *CorePoolBytes(uint64_t Guest, uint64_t Length);
  EFI_STATUS Run(Emulator &E, uint64_t Function, std::initializer_list<uint64_t> Args, const char *Hook);
  static EFI_STATUS EFIAPI PeiNotifyTrampoline(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor,
                                              VOID *Ppi);
  static VOID EFIAPI EventTrampoline(EFI_EVENT Event, VOID *Context);

  uint32_t DxeStateRva_ = 0;  // the module's state record, from the linker map
  Machine *M_ = nullptr;
  PeiCore *PeiCore_ = nullptr;
  DxeCore *DxeCore_ = nullptr;

  // Pre-memory platform in emulated memory.
  uint64_t PeiServicesPtr_ = 0;  // EFI_PEI_SERVICES ** as the image sees it
  uint64_t TokenPpi_ = 0, SmbusPpi_ = 0, IpmiPpi_ = 0;
  void *HostSmbus_ = nullptr, *HostIpmi_ = nullptr;

  // Driver-phase platform in emulated memory.
  uint64_t SystemTable_ = 0, ImageHandle_ = 0;
  uint64_t TokenProtocol_ = 0, RegisterAccess_ = 0, SetupItems_ = 0, Smbios_ = 0;
  void *HostSetupItems_ = nullptr, *HostSmbios_ = nullptr;

  // Per boot: what the cores hold for the images.
  struct NotifyShadow {
    uint64_t GuestDescriptor, GuestNotify;
  };
  struct EventContext {
    ImageRunner *Self;
    uint64_t GuestNotify, GuestContext;
  };
  std::deque<std::vector<EFI_PEI_PPI_DESCRIPTOR>> PpiShadows_;
  std::deque<std::vector<EFI_PEI_NOTIFY_DESCRIPTOR>> NotifyShadows_;
  std::map<const void *, uint64_t> ShadowToGuest_;
  std::map<const void *, NotifyShadow> NotifyToGuest_;
  std::deque<EFI_GUID> Guids_;
  std::deque<std::string> Names_;
  std::deque<EventContext> Events_;
  std::map<uint64_t, void *> PoolToHost_;  // emulated pool buffer -> the core's allocation
  std::map<uint64_t, uint64_t> PoolSizes_;  // emulated pool buffer from AllocatePool -> its size
  std::map<const void *, std::pair<uint64_t, size_t>> Mirrors_;  // host token data -> emulated copy
  std::map<const void *, uint64_t> Blobs_;  // member-less platform interfaces -> emulated copy
};

}  // namespace sim::engine
