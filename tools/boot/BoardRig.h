// One boot's simulated board and platform, built from a Board: the parts
// every board has (Platform.h) with the board's PCI topology, the PEI core with the SMBus and BMC models, and, for the driver
// phase, the DXE core with the setup-item service, the SMBIOS editing
// service and the slot-pruning trigger.
#pragma once

#include <memory>
#include <vector>

#include "BmcModel.h"
#include "boardfile/Board.h"
#include "DxeCore.h"
#include "NetworkController.h"
#include "PeiCore.h"
#include "Platform.h"
#include "SetupItemControlModel.h"
#include "SlotPruneTriggerModel.h"
#include "SmbiosEditModel.h"
#include "SmbusModel.h"

namespace korvane {

struct BootResult;

class BoardRig : public sim::Platform {
 public:
  BoardRig(const Board &B, bool Tracing);
  ~BoardRig();
  BoardRig(const BoardRig &) = delete;
  BoardRig &operator=(const BoardRig &) = delete;

  // The SMBus2 and IPMI transport PPIs, when the board has them.
  void InstallPeiPlatformServices();
  void StartDxe();
  void InstallSetupItemControl();
  void InstallSmbiosAndTrigger();

  // What the models recorded, into the boot's result.
  void CollectPeiRecords(BootResult &Boot) const;
  void CollectDxeRecords(BootResult &Boot) const;


  const Board &B;
  sim::PeiCore Pei{M, B.PeiServices};
  sim::SmbusModel Smbus{M};
  sim::BmcModel Bmc{M};
  std::vector<uint8_t> ConfigBlock;
  // Every read the network controllers answered, in order.
  std::vector<sim::AnsweredRead> NicJournal;

  std::unique_ptr<sim::DxeCore> Dxe;
  std::unique_ptr<sim::SetupItemControl> SetupItems;
  std::unique_ptr<sim::SmbiosEditProtocol> Smbios;
  std::unique_ptr<sim::SlotPruneTrigger> Trigger;

 private:
  void BuildChipset();
  void BuildPci();
  std::shared_ptr<sim::PciFunction> BuildNode(const PciNode &N);

  // The board's functions, taken from the thread's spares (BoardRig.cpp).
  std::vector<std::shared_ptr<sim::PciFunction>> Ports_;
  std::vector<std::shared_ptr<sim::NetworkFunction>> NetworkFunctions_;
};

}  // namespace korvane
