#include "records/Evidence.h"

#include <cstdio>

#include "Board/BoardIoMap.h"
#include "Board/BoardTypes.h"
#include "Board/BoardIoMap.h"
#include "Machine.h"
#include "IndustryStandard/Pci.h"
#include "report/Report.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"

namespace korvane {

namespace {


// Services whose result is an EFI status (others return values).
bool ReturnsStatus(const char *Name) {
  if (Name == nullptr) return false;
  std::string N = Name;
  return N.find("Allocate") != std::string::npos || N.find("Locate") != std::string::npos ||
         N.find("FreePool") != std::string::npos;
}

}  // namespace

std::string PciPlace::Text() const {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02X:%02X.%u", Bus, Device, Function);
  return Buf;
}

EvidenceRecorder::EvidenceRecorder(sim::Machine &M, BootResult &Boot) : M_(M), Boot_(Boot) {
  M.Observers.push_back([this](const sim::TraceEntry &E) { Observe(E); });
}

void EvidenceRecorder::Observe(const sim::TraceEntry &E) {
  if (Boot_.Hooks.size() != HooksSeen_) {
    HooksSeen_ = Boot_.Hooks.size();
    const std::string Hook = Boot_.Hooks.empty() ? std::string() : Boot_.Hooks.back().Name;
    Watched_ = Hook == "dxe-entry"       ? Watched::DriverEntry
               : Hook == "mac-addresses" ? Watched::MacAddresses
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
  if (Watched_ == Watched::DriverEntry) {
    if (Ecam && E.Kind == sim::Op::MmioRead && E.Width == 1 && Reg == ROOT_PORT_LINK_STATUS) {
      W.LinkReads.push_back({Place, uint8_t(E.Value), !W.ResetWritten});
    } else if (E.Kind == sim::Op::IoWrite && E.Address == RESET_CONTROL_PORT && (E.Value & 0xFF) == RESET_CONTROL_HARD_RESET) {
      W.ResetWritten = true;
    }
  } else {
    // The VPD handshake: a 16-bit write of the address, then 16-bit reads of
    // the same register until the flag shows.
    // The capability walk: the pointer at 0x34, then each capability's
    // identifier and the pointer to the next.
    if (Ecam && E.Width == 1 && E.Kind == sim::Op::MmioRead) {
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
    if (Ecam && E.Width == 2 && E.Kind == sim::Op::MmioWrite) {
      W.VpdReads.push_back({Place, Reg, uint16_t(E.Value & (PCI_VPD_ADDRESS_LIMIT - 1)), 0, false});
    } else if (Ecam && E.Width == 2 && E.Kind == sim::Op::MmioRead && !W.VpdReads.empty()) {
      VpdHandshake &H = W.VpdReads.back();
      bool Same = H.Function.Bus == Place.Bus && H.Function.Device == Place.Device &&
                  H.Function.Function == Place.Function && H.Register == Reg;
      if (Same && !H.Completed) {
        H.Polls++;
        H.Completed = (E.Value & PCI_VPD_ADDRESS_FLAG) != 0;
      }
    } else if (E.Kind == sim::Op::Service && ReturnsStatus(E.Name) && (E.Value >> 63) != 0) {
      W.MacServiceFailures.push_back({E.Name != nullptr ? E.Name : "service", E.Value});
    }
  }
}

std::vector<WhyLine> WhyLines(const BootResult &B) {
  std::vector<WhyLine> Lines;
  const HookRun *Configure = nullptr;
  for (const HookRun &H : B.Hooks) {
    if (H.Name == "configure" && H.Ran) Configure = &H;
  }

  // The card branch.
  if (Configure != nullptr && B.CardBranch == "none") {
    // What the firmware did with each EEPROM that answered: a text name is
    // compared; the FRU form is decoded only from the last address.
    std::string Answered;
    size_t Silent = 0;
    const uint8_t Last = CARD_EEPROM_LAST;
    for (const auto &E : B.Eeproms) {
      if (E.Bytes == 0) {
        Silent++;
        continue;
      }
      std::string What;
      if (!E.Fru) {
        What = Hex(E.Address, 2) + " \"" + E.Text + "\"";
      } else if (E.Address != Last) {
        What = Hex(E.Address, 2) + " FRU product \"" + E.FruProduct +
               "\", not decoded (the firmware decodes the FRU form only from the last address, " + Hex(Last, 2) + ")";
      } else if (E.FirmwareFruName.empty() && !E.FruProduct.empty()) {
        What = Hex(E.Address, 2) + " FRU product \"" + E.FruProduct +
               "\", decoded by the firmware as an empty name (it takes the field's length byte whole, type bits "
               "included)";
      } else {
        What = Hex(E.Address, 2) + " FRU product \"" + E.FruProduct + "\", decoded by the firmware as \"" +
               E.FirmwareFruName + "\"";
      }
      Answered += (Answered.empty() ? "" : ", ") + What;
    }
    if (B.Eeproms.empty() && Configure->Tx.Smbus == 0) {
      Lines.push_back({"card", "no card branch: no SMBus transfer took place, so no card EEPROM was read"});
    } else if (Answered.empty()) {
      Lines.push_back({"card", "no card branch: no card EEPROM answered (" + std::to_string(Silent) +
                                   " addresses tried from 0x50)"});
    } else {
      std::string Known;
      for (size_t I = 1; I < SWEEP_CARDS.size(); I++) Known += std::string(I > 1 ? ", " : "") + SWEEP_CARDS[I];
      Lines.push_back({"card", "no card branch: the card EEPROMs that answered (" + Answered +
                                   ") gave the firmware none of the known card names (" + Known + ")"});
    }
  } else if (Configure != nullptr && B.CardBranch == "B") {
    if (B.BmcReadDone) {
      Lines.push_back({"card", "branch B, not A: the BMC card byte read " + Hex(B.BmcCardByte, 2) + ", not 0x3B"});
    } else if (B.Why.BmcReadFailures == 0 && Configure->Tx.Ipmi == 0) {
      // Not a read that failed: no request reached the BMC at all.
      Lines.push_back({"card", "branch B, not A: no IPMI transport was found, so the BMC card byte was never asked for"});
    } else {
      Lines.push_back({"card", "branch B, not A: the BMC card byte could not be read (" +
                                   std::to_string(B.Why.BmcReadFailures) + " read" +
                                   (B.Why.BmcReadFailures == 1 ? "" : "s") + " failed)"});
    }
  }

  // The network address hook's error.
  if (B.MacHookRan && (B.MacStatus >> 63) != 0) {
    std::string Lead = "network addresses returned " + StatusName(B.MacStatus) + ": ";
    const VpdHandshake *Failed = nullptr;
    for (const VpdHandshake &H : B.Why.VpdReads) {
      if (!H.Completed) Failed = &H;
    }
    if (Failed != nullptr) {
      Lines.push_back({"addresses", Lead + "the VPD read of address " + Hex(Failed->Address, 4) + " at " +
                                        Failed->Function.Text() + " (address register " + Hex(Failed->Register, 2) +
                                        ") saw no completion flag in " + Grouped(Failed->Polls) + " polls"});
    } else if (!B.Why.MacServiceFailures.empty()) {
      const FailedService &S = B.Why.MacServiceFailures.front();
      Lines.push_back({"addresses", Lead + S.Name + " returned " + StatusName(S.Status)});
    } else if (B.Why.VpdReads.empty()) {
      std::string Walks;
      for (const CapabilityWalk &C : B.Why.CapabilityWalks) {
        std::string Ids;
        for (uint8_t Id : C.Ids) Ids += (Ids.empty() ? "" : " ") + Hex(Id, 2);
        Walks += std::string(Walks.empty() ? "" : "; ") + "the capabilities pointer of " + C.Function.Text() +
                 " read " + Hex(C.Pointer, 2) +
                 (Ids.empty() ? std::string(" (no list)") : ", capability identifiers " + Ids + " (VPD is 0x03)");
      }
      Lines.push_back({"addresses", Lead + "no VPD read was started: " +
                                        (Walks.empty() ? std::string("no capability list was read") : Walks)});
    } else {
      const VpdHandshake &Last = B.Why.VpdReads.back();
      Lines.push_back({"addresses", Lead + "all " + std::to_string(B.Why.VpdReads.size()) + " VPD reads at " +
                                        Last.Function.Text() + " completed (the last at address " +
                                        Hex(Last.Address, 4) + "); the error came after them"});
    }
  }

  // Link-training recovery: the port whose status was read last before the
  // reset request, or a port read as untrained when no reset followed.
  const LinkStatusRead *Trigger = nullptr;
  for (const LinkStatusRead &L : B.Why.LinkReads) {
    if (B.Why.ResetWritten ? L.BeforeReset : L.Value != ROOT_PORT_LINK_TRAINED) Trigger = &L;
  }
  if (Trigger != nullptr) {
    std::string Cmos = "CMOS " + Hex(CMOS_LINK_RETRY_COUNTER_A, 2) + " " + std::to_string(B.CmosE8Before) + " -> " + std::to_string(B.CmosE8) +
                       ", " + Hex(CMOS_LINK_RETRY_COUNTER_B, 2) + " " + std::to_string(B.CmosE9Before) + " -> " + std::to_string(B.CmosE9);
    std::string Port = "root port " + Trigger->Port.Text() + " link status " + Hex(Trigger->Value, 2) +
                       " (trained: 0x43)";
    if (B.Why.ResetWritten) {
      Lines.push_back({"link", "link-training recovery: " + Port + "; " + Cmos + "; reset requested"});
    } else {
      Lines.push_back({"link", "link not trained, no reset: " + Port + "; " + Cmos});
    }
  }
  return Lines;
}

}  // namespace korvane
