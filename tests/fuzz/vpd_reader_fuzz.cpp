// The VPD reader through the network-controller model: arbitrary VPD
// images, capability lists and flag timings (slow or never on a few
// addresses). The reader must end with one of its documented statuses,
// write nothing outside the caller's 240-byte text area, and keep every
// poll within its bound.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "DxeCore.h"
#include "DxeModuleState.h"
#include "FuzzBoard.h"
#include "Machine.h"
#include "NetworkController.h"
#include "VpdReader.h"

using namespace KorvaneDxe;

namespace {

constexpr uint64_t PCIE_BASE = 0x80000000;
constexpr uint32_t VPD_POLLS = 10002;  // the reader's bound on flag polls
constexpr uint32_t SLOW_POLLS[] = {VPD_POLLS - 1, VPD_POLLS, VPD_POLLS + 1, sim::VPD_NEVER_READY, 2, 100};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  sim::Machine M;
  M.Tracing = false;
  M.EcamBase = PCIE_BASE;
  M.Tokens.Set(TOKEN_PCIE_BASE, PCIE_BASE);
  sim::DxeCore Core{M};
  KorvaneDxeResetState();
  gDxe.SystemTable = Core.SystemTable();
  gDxe.BootServices = Core.BootServices();
  gDxe.RegisterAccess = Core.RegisterAccess();
  gDxe.PcieBase = PCIE_BASE;

  const uint8_t Bus = In.U8();
  auto F = std::make_shared<sim::NetworkFunction>(0x8086, 0x1572);
  // The capability list: the VPD capability somewhere, sometimes behind
  // others, sometimes missing, looping or running off.
  uint8_t Shape = In.U8();
  uint8_t VpdAt = uint8_t(0x40 + 4 * In.Below(0x30));
  if ((Shape & 1) != 0) F->AddCapability(uint8_t(0x40 + 4 * In.Below(0x30)), In.U8());
  if ((Shape & 2) == 0) F->AddVpd(VpdAt, {});
  if ((Shape & 4) != 0) F->LinkCapability(uint8_t(0x40 + 4 * In.Below(0x30)), In.U8());
  // Flag timings: a default for every read and a few addresses of their own.
  F->VpdReadyOnPoll = 1 + In.Below(4);
  for (unsigned I = In.Below(4); I > 0; I--) F->VpdReadyOnPollAt[uint16_t(In.U16() & 0x7FFC)] = In.Pick(SLOW_POLLS);
  const bool PoolFails = In.Below(32) == 0;
  if (PoolFails) Core.FailAllocatePool = sim::ServiceFault::Always(EFI_OUT_OF_RESOURCES);
  if (Bus != 0 || In.Bool()) {
    M.AddPci(Bus, 0, 0, F);
  }
  F->VpdImage = In.Rest();
  F->VpdImage.resize(std::min<size_t>(F->VpdImage.size(), 0x8000));

  // The caller's area, exactly its documented size, so that a write past it
  // is a sanitizer report.
  std::unique_ptr<uint8_t[]> Area(new uint8_t[MAC_TEXT_AREA_SIZE]);
  std::memset(Area.get(), 0xEE, MAC_TEXT_AREA_SIZE);
  EFI_STATUS Status = ReadVpdMacText(Bus, Area.get());
  fuzz::Require(Status == EFI_SUCCESS || Status == EFI_LOAD_ERROR || Status == EFI_NOT_FOUND ||
                    Status == EFI_INVALID_PARAMETER || (PoolFails && Status == EFI_OUT_OF_RESOURCES),
                "the VPD reader answered a status it does not document");
  fuzz::Require(F->VpdPolls() <= VPD_POLLS, "a VPD flag was polled more than 10,002 times");
  fuzz::Require(Core.Outstanding() == 0 && Core.BadFrees == 0, "the VPD image buffer was not freed once");
  KorvaneDxeResetState();
  return 0;
}
