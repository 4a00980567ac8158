/*
 * Derives explanatory evidence for a boot from the machine's record as each entry arrives, filling
 * Boot.Why. The recorder registers itself as a machine observer. On each entry it works out which
 * hook is running from the last entry pushed onto Boot.Hooks, so hooks must be pushed before their
 * traffic is recorded. Each watched hook has its own decoder, and the member state carries
 * sequences across entries: scan instances, the capability pointer being followed, and the tokens
 * read before a bus-number read.
 */
#include "records/Evidence.h"

#include <cstdio>
#include <cstring>

#include "Board/BoardIoMap.h"
#include "Board/ConfigTokens.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "Machine.h"
#include "IndustryStandard/Pci.h"
#include "IndustryStandard/SmBios.h"
#include "records/Names.h"
#include "records/BootResult.h"

namespace korvane {

namespace {

// The GUIDs are held as constants so that they can be compared byte for byte against an entry's
// GUID with memcmp.
constexpr EFI_GUID REGISTER_ACCESS_GUID = REGISTER_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID TOKEN_PPI_GUID = KORVANE_TOKEN_PPI_GUID;


// Services whose result is an EFI status (others return values).
bool ReturnsStatus(const char *Name) {
  // A nameless service is treated as returning a value, not a status.
  if (Name == nullptr) return false;
  std::string N = Name;
  return N.find("Allocate") != std::string::npos || N.find("Locate") != std::string::npos ||
         N.find("FreePool") != std::string::npos;
}

}  // namespace

// Formats the place as two hex digits for bus and device and a decimal function, e.g. bus 3,
// device 0x1C, function 2 gives "03:1C.2".
std::string PciPlace::Text() const {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02X:%02X.%u", Bus, Device, Function);
  return Buf;
}

// The observer captures this, so the recorder must outlive every call the machine makes to its
// observers.
EvidenceRecorder::EvidenceRecorder(sim::Machine &M, BootResult &Boot) : M_(M), Boot_(Boot) {
  M.Observers.push_back([this](const sim::TraceEntry &E) { Observe(E); });
}

void EvidenceRecorder::Observe(const sim::TraceEntry &E) {
  // The watched hook is re-chosen only when the number of hooks changes. A hook outside the five
  // listed makes every entry be ignored until the next hook starts.
  if (Boot_.Hooks.size() != HooksSeen_) {
    HooksSeen_ = Boot_.Hooks.size();
    const std::string Hook = Boot_.Hooks.empty() ? std::string() : Boot_.Hooks.back().Name;
    Watched_ = Hook == HOOK_PEI_ENTRY       ? Watched::PeiEntry
               : Hook == HOOK_DXE_ENTRY     ? Watched::DriverEntry
               : Hook == HOOK_MAC_ADDRESSES ? Watched::MacAddresses
               : Hook == HOOK_SETUP_ITEMS   ? Watched::SetupItems
               : Hook == HOOK_SLOT_PRUNING  ? Watched::SlotPruning
                                            : Watched::None;
  }
  if (Watched_ == Watched::None) return;
  Evidence &W = Boot_.Why;
  bool Ecam = (E.Kind == sim::Op::MmioRead || E.Kind == sim::Op::MmioWrite) && E.Address >= M_.EcamBase &&
              E.Address - M_.EcamBase < sim::Machine::ECAM_SIZE;
  PciPlace Place;
  uint16_t Reg = 0;
  if (Ecam) {
    uint64_t Offset = E.Address - M_.EcamBase;
    Place = {uint8_t(PciConfigAddressFields::Bus::Get(uint32_t(Offset))),
             uint8_t(PciConfigAddressFields::Device::Get(uint32_t(Offset))),
             uint8_t(PciConfigAddressFields::Function::Get(uint32_t(Offset)))};
    Reg = uint16_t(PciConfigAddressFields::Register::Get(uint32_t(Offset)));
  }
  bool Service = E.Kind == sim::Op::Service && E.Name != nullptr;
  if (Watched_ == Watched::PeiEntry) {
    // A top bit set in the returned status marks a UEFI error, so a failed lookup of the token PPI
    // is what gets recorded.
    if (Service && E.HasGuid && std::strcmp(E.Name, "LocatePpi") == 0 && (E.Value >> 63) != 0 &&
        std::memcmp(&E.Guid, &TOKEN_PPI_GUID, sizeof(EFI_GUID)) == 0) {
      W.PeiTokenServiceMissing = true;
    }
    return;
  }
  if (Watched_ == Watched::SetupItems) {
    if (Service && std::strncmp(E.Name, "Token.", 6) == 0) {
      // Every token call resets the flag, and only a read of one of the two location tokens sets
      // it. Suppressions that follow such a read are added to that check's Items; suppressions
      // after any other token read are dropped.
      SetupItemsAfterToken_ = E.Address == TOKEN_DEVICE_LOC_45 || E.Address == TOKEN_DEVICE_LOC_96;
      if (SetupItemsAfterToken_) W.SetupLocationChecks.push_back({uint32_t(E.Address), uint32_t(E.Value), {}});
    } else if (Service && std::strcmp(E.Name, "SuppressSetupItem") == 0 && SetupItemsAfterToken_) {
      W.SetupLocationChecks.back().Items.push_back(E.Address);
    }
    return;
  }
  if (Watched_ == Watched::SlotPruning) {
    SasLook &S = W.SasCheck;
    // A scan starts at the lookup of the slot it prunes (type 9).
    if (Service && std::strcmp(E.Name, "FindRecordByType") == 0) {
      unsigned Type = unsigned(E.Address >> 8), Instance = unsigned(E.Address & 0xFF);
      if (Type == SMBIOS_TYPE_ADDITIONAL_INFORMATION) {
        if (ScanInstance_ != 0 && Instance <= ScanInstance_) ScanStepBacks_++;
        ScanInstance_ = Instance;
        if (ScanStepBacks_ > W.SlotScanStepBacks) W.SlotScanStepBacks = ScanStepBacks_;
      } else {
        ScanInstance_ = 0;
        ScanStepBacks_ = 0;
      }
    }
    // Each step of the check is taken once and only after the one before it: the token, then the
    // first one-byte secondary bus read, then the first dword vendor ID read, then the subsystem
    // read.
    if (Service && std::strcmp(E.Name, "Token.Get32") == 0 && E.Address == TOKEN_DEVICE_LOC_122) {
      S.TokenRead = true;
      S.TokenValue = uint32_t(E.Value);
    } else if (S.TokenRead && !S.PortRead && Ecam && E.Kind == sim::Op::MmioRead && E.Width == 1 &&
               Reg == PCI_BRIDGE_SECONDARY_BUS) {
      S.PortRead = true;
      S.Port = Place;
      S.PortAnswered = M_.FindPci(Place.Bus, Place.Device, Place.Function) != nullptr;
      S.Secondary = uint8_t(E.Value);
    } else if (S.PortRead && Ecam && E.Kind == sim::Op::MmioRead && E.Width == 4 && Reg == PCI_VENDOR_ID &&
               !S.IdRead) {
      S.IdRead = true;
      S.Controller = Place;
      S.Id = uint32_t(E.Value);
    } else if (S.IdRead && Ecam && E.Kind == sim::Op::MmioRead && E.Width == 4 && Reg == PCI_SUBSYSTEM_VENDOR_ID &&
               !S.SubsystemRead) {
      S.SubsystemRead = true;
      S.Subsystem = uint32_t(E.Value);
    }
    return;
  }
  if (Watched_ == Watched::DriverEntry) {
    // Each link status read notes whether it came before the hard reset write, and whether a
    // modelled function answers at that place.
    if (Ecam && E.Kind == sim::Op::MmioRead && E.Width == 1 && Reg == ROOT_PORT_LINK_STATUS) {
      W.LinkReads.push_back({Place, uint8_t(E.Value), !W.ResetWritten,
                             M_.FindPci(Place.Bus, Place.Device, Place.Function) != nullptr});
    } else if (E.Kind == sim::Op::IoWrite && E.Address == RESET_CONTROL_PORT && (E.Value & 0xFF) == RESET_CONTROL_HARD_RESET) {
      W.ResetWritten = true;
    } else if (E.Kind == sim::Op::Service && E.HasGuid && E.Name != nullptr &&
               std::strcmp(E.Name, "LocateProtocol") == 0 && (E.Value >> 63) != 0 &&
               std::memcmp(&E.Guid, &REGISTER_ACCESS_GUID, sizeof(EFI_GUID)) == 0) {
      W.RegisterAccessMissing = true;
    } else if (Ecam && E.Width == 4 && Reg == PCI_BRIDGE_PRIMARY_BUS) {
      W.EntryBusNumbers.push_back({Place, E.Kind == sim::Op::MmioWrite, uint32_t(E.Value),
                                   M_.FindPci(Place.Bus, Place.Device, Place.Function) != nullptr});
    } else if (E.Kind == sim::Op::Service && E.Name != nullptr && std::strcmp(E.Name, "Token.GetSize") == 0 &&
               E.Address == TOKEN_STARTUP_BLOCK) {
      W.StartupBlockSizeRead = true;
      W.StartupBlockSize = E.Value;
    }
  } else {
    // The VPD handshake: a 16-bit write of the address, then 16-bit reads of
    // the same register until the flag shows.
    // The capability walk: the pointer at 0x34, then each capability's
    // identifier and the pointer to the next.
    if (Ecam && E.Width == 1 && E.Kind == sim::Op::MmioRead) {
      // The pointer's low two bits are masked off. The byte at the pointer is the capability's
      // identifier and the byte after it is the next pointer; a pointer of 0 ends the walk. Reads
      // of other functions do not advance it.
      if (Reg == PCI_CAPABILITIES_POINTER) {
        W.CapabilityWalks.push_back({Place, uint8_t(E.Value), {}});
        NextCapability_ = uint16_t(E.Value & 0xFC);
      } else if (!W.CapabilityWalks.empty() && NextCapability_ != 0) {
        CapabilityWalk &C = W.CapabilityWalks.back();
        bool Same = C.Function.Bus == Place.Bus && C.Function.Device == Place.Device &&
                    C.Function.Function == Place.Function;
        if (Same && Reg == NextCapability_) {
          C.Ids.push_back(uint8_t(E.Value));
        } else if (Same && Reg == NextCapability_ + 1) {
          NextCapability_ = uint16_t(E.Value & 0xFC);
        }
      }
    }
    // The location token read last, and the bridge whose bus numbers the
    // hook reads after it.
    if (E.Kind == sim::Op::Service && E.Name != nullptr && std::strcmp(E.Name, "Token.Get32") == 0) {
      // A 32-bit token read replaces the location and clears the bus token, and a 64-bit read sets
      // the bus token. Both are cleared by the next bridge bus number read, so each such read
      // records only the tokens read since the previous one.
      LocationToken_ = uint32_t(E.Address);
      LocationValue_ = uint32_t(E.Value);
      BusToken_ = 0;
      BusValue_ = 0;
    } else if (E.Kind == sim::Op::Service && E.Name != nullptr && std::strcmp(E.Name, "Token.Get64") == 0) {
      BusToken_ = uint32_t(E.Address);
      BusValue_ = E.Value;
    } else if (E.Kind == sim::Op::Service && E.Name != nullptr && std::strcmp(E.Name, "Token.Get8") == 0 &&
               E.Address == TOKEN_LAN_LAYOUT) {
      W.LayoutTokenRead = true;
      W.LayoutToken = uint8_t(E.Value);
    }
    if (Ecam && E.Width == 4 && E.Kind == sim::Op::MmioRead && Reg == PCI_BRIDGE_PRIMARY_BUS) {
      const sim::PciFunction *F = M_.FindPci(Place.Bus, Place.Device, Place.Function);
      W.SecondaryBusReads.push_back({Place, uint8_t(PciBridgeBusNumbers::Secondary::Get(uint32_t(E.Value))),
                                     F != nullptr, F != nullptr && F->IsBridge(), LocationToken_, LocationValue_,
                                     BusToken_, BusValue_});
      LocationToken_ = 0;
      LocationValue_ = 0;
      BusToken_ = 0;
      BusValue_ = 0;
    }
    if (Ecam && E.Width == 4 && E.Kind == sim::Op::MmioRead && Reg == PCI_VENDOR_ID) {
      // Because of the post-increment, the first vendor ID read this recorder sees is never
      // counted as silent; later reads returning 0xFFFF are.
      if (IdentifierReads_++ > 0 && uint16_t(E.Value) == 0xFFFF) W.SilentFunctions.push_back(Place);
    }
    if (Ecam && E.Width == 4 && E.Kind == sim::Op::MmioRead && !W.VpdReads.empty()) {
      const VpdHandshake &H = W.VpdReads.back();
      bool Same = H.Function.Bus == Place.Bus && H.Function.Device == Place.Device &&
                  H.Function.Function == Place.Function;
      // Once a handshake has completed, a dword read of the data register stores four bytes
      // little-endian from the handshake's address. For example, address 0x10 with value
      // 0x44434241 stores 0x41 at 0x10 and 0x44 at 0x13.
      if (Same && H.Completed && Reg == H.Register + (PCI_VPD_DATA - PCI_VPD_ADDRESS)) {
        for (unsigned I = 0; I < 4; I++) W.VpdBytes[uint16_t(H.Address + I)] = uint8_t(E.Value >> (8 * I));
      }
    }
    if (Ecam && E.Width == 2 && E.Kind == sim::Op::MmioWrite) {
      // Any 16-bit configuration write opens a new handshake, with the address kept below
      // PCI_VPD_ADDRESS_LIMIT.
      W.VpdReads.push_back({Place, Reg, uint16_t(E.Value & (PCI_VPD_ADDRESS_LIMIT - 1)), 0, false});
    } else if (Ecam && E.Width == 2 && E.Kind == sim::Op::MmioRead && !W.VpdReads.empty()) {
      VpdHandshake &H = W.VpdReads.back();
      bool Same = H.Function.Bus == Place.Bus && H.Function.Device == Place.Device &&
                  H.Function.Function == Place.Function && H.Register == Reg;
      // Polls are counted only until the flag first shows; later reads of the same register leave
      // the handshake as it is.
      if (Same && !H.Completed) {
        H.Polls++;
        H.Completed = (E.Value & PCI_VPD_ADDRESS_FLAG) != 0;
      }
    } else if (E.Kind == sim::Op::Service && ReturnsStatus(E.Name) && (E.Value >> 63) != 0) {
      W.MacServiceFailures.push_back({E.Name != nullptr ? E.Name : "service", E.Value, E.Address});
    }
  }
}

}  // namespace korvane
