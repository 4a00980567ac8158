// The why lines: for a path the firmware did not take or that failed, the
// transactions that decided it, in words.
#include "report/WhyLines.h"

#include <string>

#include "Board/BoardIoMap.h"
#include "Board/BoardTypes.h"
#include "records/Names.h"

namespace korvane {

std::vector<WhyLine> WhyLines(const BootResult &B) {
  std::vector<WhyLine> Lines;
  const HookRun *Configure = nullptr;
  for (const HookRun &H : B.Hooks) {
    if (H.Name == HOOK_CONFIGURE && H.Ran) Configure = &H;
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
                                   " addresses tried from " + Hex(CARD_EEPROM_FIRST, 2) + ")"});
    } else {
      const std::string Known = std::string(CARD_NAME_8P6Q) + ", " + CARD_NAME_4K4_R100 + ", " + CARD_NAME_4K4;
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
