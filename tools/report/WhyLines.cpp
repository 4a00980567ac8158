// The why lines: for a path the firmware did not take or that failed, the
// transactions that decided it, in words.
#include "report/WhyLines.h"

#include <map>
#include <string>

#include "Board/BoardIoMap.h"
#include "Board/DeviceLocation.h"
#include "IndustryStandard/Pci.h"
#include "records/Names.h"
#include "report/TextEscape.h"
#include "report/VpdWalk.h"

namespace korvane {

namespace {

// The SAS controller the slot pruning looks for: vendor and device, and its
// subsystem on this board.
constexpr uint32_t SAS_CONTROLLER_ID = 0x005D1000;
// Laid out like the identifier: the low 16 bits are printed first, the high 16 bits second.
constexpr uint32_t SAS_CONTROLLER_SUBSYSTEM = (0x0809u << 16) | BOARD_VENDOR_ID;

// Both letter cases count as hexadecimal digits.
bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

// An entry as the report shows it: its characters up to its first zero,
// control characters escaped.
std::string EntryText(const std::string &Entry) {
  // An entry with no zero byte keeps all of its characters, because find returns npos and substr
  // then takes the whole string.
  return "\"" + EscapeText(Entry.substr(0, Entry.find('\0'))) + "\"";
}

// Why one port of the VPD's entries had no usable text.
std::string EntryFault(const VpdWalk &W, unsigned Port) {
  // The checks run in a fixed order: no V2 field, then a port past the copied count, then a short
  // field, then a character that is not a hexadecimal digit. The first one that applies is the
  // reason given.
  if (!W.HaveV2) return "the VPD's read-only resource has no V2 field, so it holds no address entries";
  if (Port >= W.Count) {
    // Without a VA keyword the walk's count stays 0, so every port falls into this case.
    if (!W.HaveCount) return "the VPD has no VA keyword, so its entry count is 0";
    bool Printable = W.CountByte >= 0x20 && W.CountByte < 0x7F;
    // A printable ASCII count character is shown quoted, and any other byte is shown as hex.
    std::string Digit = Printable ? "\"" + EscapeText(std::string(1, char(W.CountByte))) + "\"" : Hex(W.CountByte, 2);
    // A count of 2 reads "gives 2 entries, none for ports 2 and 3". A count of 0 reads "ports 0 to
    // 3", and the wording takes 3 as the last port.
    return "the VPD's entry count (VA " + Digit + ") gives " + std::to_string(W.Count) + " entr" +
           (W.Count == 1 ? "y" : "ies") + ", none for " + (W.Count == 3   ? std::string("port 3")
                                      : W.Count == 2 ? std::string("ports 2 and 3")
                                                     : "ports " + std::to_string(W.Count) + " to 3");
  }
  const std::string &Entry = W.Entries[Port];
  // Because the field's full length is compared, a field longer than twelve characters passes this
  // check. Only its first twelve copied characters are then tested.
  if (W.EntryLengths[Port] < VPD_ENTRY_SIZE) {
    return "its VPD entry " + EntryText(Entry) + " is " + std::to_string(W.EntryLengths[Port]) + " character" +
           (W.EntryLengths[Port] == 1 ? "" : "s") + " long, not twelve hexadecimal digits";
  }
  for (unsigned I = 0; I < VPD_ENTRY_SIZE; I++) {
    if (!IsHexDigit(Entry[I])) {
      bool Printable = Entry[I] >= 0x20 && Entry[I] < 0x7F;
      // A non-printable byte is shown as hex instead of quoted.
      std::string Char = Printable ? "\"" + EscapeText(std::string(1, Entry[I])) + "\"" : Hex(uint8_t(Entry[I]), 2);
      return "its VPD entry " + EntryText(Entry) + " is not twelve hexadecimal digits (character " +
             std::to_string(I + 1) + " is " + Char + ")";
    }
  }
  // All twelve characters are hexadecimal digits, yet the port still read its controller, so no
  // more specific reason can be given.
  return "its VPD entry " + EntryText(Entry) + " was not taken";
}

// A location token and the bus-number token it was decoded through.
std::string TokenText(const SecondaryBusRead &R) {
  // With no token the result is empty, and callers also test R.Token before using it.
  if (R.Token == 0) return "";
  std::string Text = "token " + std::to_string(R.Token) + " = " + Hex(R.TokenValue, 8);
  if (R.BusToken != 0) Text += ", its bus from token " + std::to_string(R.BusToken) + " = " + Hex(R.BusTokenValue, 16);
  return Text;
}

}  // namespace

std::vector<WhyLine> WhyLines(const BootResult &B) {
  std::vector<WhyLine> Lines;
  const HookRun *Configure = nullptr;
  for (const HookRun &H : B.Hooks) {
    // If several configure hooks ran, the last one is kept.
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
      // An EEPROM that returned no bytes counts as silent and is left out of the list.
      if (E.Bytes == 0) {
        Silent++;
        continue;
      }
      std::string What;
      // A text name is quoted as read. A FRU record is reported in one of three ways: not decoded
      // at an address other than the last, decoded to an empty name, or decoded to the name the
      // firmware got.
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
    // No EEPROM record and no SMBus transaction in the configure hook mean that nothing was tried
    // at all. This case is told apart from EEPROMs that were tried and all stayed silent.
    if (B.Eeproms.empty() && Configure->Tx.Smbus == 0) {
      Lines.push_back({"card", "no card branch: no SMBus transfer took place, so no card EEPROM was read"});
    } else if (Answered.empty()) {
      Lines.push_back({"card", "no card branch: no card EEPROM answered (" + std::to_string(Silent) +
                                   " addresses tried from " + Hex(CARD_EEPROM_FIRST, 2) + ")"});
    } else {
      // The known names are listed in the order the report gives them.
      const std::string Known = std::string(CARD_NAME_8P6Q) + ", " + CARD_NAME_4K4_R100 + ", " + CARD_NAME_4K4;
      Lines.push_back({"card", "no card branch: the card EEPROMs that answered (" + Answered +
                                   ") gave the firmware none of the known card names (" + Known + ")"});
    }
  } else if (Configure != nullptr && B.CardBranch == "B") {
    // Branch B has three explanations. The card byte was read but did not have the direct value,
    // no IPMI request was made at all, or the reads failed.
    if (B.BmcReadDone) {
      Lines.push_back({"card", "branch B, not A: the BMC card byte read " + Hex(B.BmcCardByte, 2) + ", not " +
                                   Hex(BMC_CARD_BYTE_8P6Q_DIRECT, 2)});
    } else if (B.Why.BmcReadFailures == 0 && Configure->Tx.Ipmi == 0) {
      // Not a read that failed: no request reached the BMC at all.
      Lines.push_back({"card", "branch B, not A: no IPMI transport was found, so the BMC card byte was never asked for"});
    } else {
      Lines.push_back({"card", "branch B, not A: the BMC card byte could not be read (" +
                                   std::to_string(B.Why.BmcReadFailures) + " read" +
                                   (B.Why.BmcReadFailures == 1 ? "" : "s") + " failed)"});
    }
  }

  // The network address hook.
  if (B.MacHookRan) {
    const std::vector<SecondaryBusRead> &Buses = B.Why.SecondaryBusReads;
    // NothingWritten holds only when the NIC class was not written and every port's source is
    // "none"; with no ports it depends on the NIC class alone.
    bool NothingWritten = !B.NicClassWritten;
    for (const MacPort &P : B.Macs) NothingWritten = NothingWritten && P.Source == "none";
    // A location token that names a place where no function answers.
    for (const SecondaryBusRead &R : Buses) {
      // Only reads where no device answered produce this line.
      if (R.Answered) continue;
      Lines.push_back({"addresses", "no device answers at " + R.Port.Text() +
                                        (R.Token != 0 ? " (" + TokenText(R) + ")" : std::string()) +
                                        ": its bus numbers read as all ones, so the hook took bus " +
                                        Hex(R.Secondary, 2) + " for the controllers behind it"});
    }
    // The root cause is taken from the first bus read: a secondary bus of 0 there, with nothing
    // written, is reported as leading nowhere.
    if (NothingWritten && !Buses.empty() && Buses.front().Secondary == 0) {
      const SecondaryBusRead &R = Buses.front();
      std::string Port = "root port " + R.Port.Text();
      // On board revision 1, the controllers sit two buses past the port the token names. The
      // token is shown when it was read, and "token 104" otherwise.
      if (B.DriverRevisionRead && B.DriverRevision == 1) {
        Port += " (on board revision 1 two buses past the port " + (R.Token != 0 ? TokenText(R) : std::string("token 104")) +
                " names, device 3)";
      } else if (R.Token != 0) {
        Port += " (" + TokenText(R) + ")";
      }
      // The first fitting cause wins: nothing answering, then not a bridge, then a bridge whose
      // secondary bus is 0.
      std::string What = !R.Answered  ? "no device answers there"
                         : !R.Bridge ? "it is not a bridge and its secondary bus number reads 0x00"
                                     : "its secondary bus number reads 0x00: the bridge forwards no bus";
      Lines.push_back({"addresses", "nothing written: " + Port + " leads nowhere, " + What +
                                        ", so the hook touched no controller (bus 0 holds the chipset's own devices)"});
    }
  }
  // The network address hook returned an error, marked by the top bit of its status.
  if (B.MacHookRan && (B.MacStatus >> 63) != 0) {
    std::string Lead = "network addresses returned " + StatusName(B.MacStatus) + ": ";
    const VpdHandshake *Failed = nullptr;
    for (const VpdHandshake &H : B.Why.VpdReads) {
      // The last incomplete handshake is the one reported.
      if (!H.Completed) Failed = &H;
    }
    VpdWalk Walk = WalkVpd(B.Why.VpdBytes);
    // The explanation is chosen by precedence. A VPD handshake that never completed comes first,
    // then a failed service, then no VPD read at all, then the reason the VPD walk stopped.
    // Failing all of those, the error is placed after the reads.
    if (Failed != nullptr) {
      Lines.push_back({"addresses", Lead + "the VPD read of address " + Hex(Failed->Address, 4) + " at " +
                                        Failed->Function.Text() + " (address register " + Hex(Failed->Register, 2) +
                                        ") saw no completion flag in " + Grouped(Failed->Polls) + " polls"});
    } else if (!B.Why.MacServiceFailures.empty()) {
      // Only the first failed service is named.
      const FailedService &S = B.Why.MacServiceFailures.front();
      Lines.push_back({"addresses", Lead + S.Name + " returned " + StatusName(S.Status)});
    } else if (B.Why.VpdReads.empty()) {
      std::string Walks;
      for (const CapabilityWalk &C : B.Why.CapabilityWalks) {
        std::string Ids;
        // The capability identifiers are space-separated hex bytes. An empty list prints "(no
        // list)".
        for (uint8_t Id : C.Ids) Ids += (Ids.empty() ? "" : " ") + Hex(Id, 2);
        Walks += std::string(Walks.empty() ? "" : "; ") + "the capabilities pointer of " + C.Function.Text() +
                 " read " + Hex(C.Pointer, 2) +
                 (Ids.empty() ? std::string(" (no list)") : ", capability identifiers " + Ids + " (VPD is 0x03)");
      }
      Lines.push_back({"addresses", Lead + "no VPD read was started: " +
                                        (Walks.empty() ? std::string("no capability list was read") : Walks)});
    } else if (Walk.End == VpdWalk::FirstTagNotIdentifier) {
      // The location shown is the function of the last VPD read.
      Lines.push_back({"addresses", Lead + "the VPD at " + B.Why.VpdReads.back().Function.Text() +
                                        " begins with tag " + Hex(Walk.Tag, 2) +
                                        ", not the identifier string tag 0x82, so every port read its registers"});
    } else if (Walk.End == VpdWalk::TagNotResource) {
      Lines.push_back({"addresses", Lead + "the VPD resource at address " + Hex(Walk.TagAt, 4) + " of " +
                                        B.Why.VpdReads.back().Function.Text() + " has tag " + Hex(Walk.Tag, 2) +
                                        ", not VPD-R (0x90), VPD-W (0x91) or the end tag (0x78), so every port "
                                        "read its registers"});
    } else if (Walk.End == VpdWalk::PastAddressSpace) {
      Lines.push_back({"addresses", Lead + "the VPD resource at address " + Hex(Walk.TagAt, 4) + " of " +
                                        B.Why.VpdReads.back().Function.Text() + " (tag " + Hex(Walk.Tag, 2) +
                                        ", length " + Hex(Walk.Length, 4) +
                                        ") runs past the VPD's 32 KiB address space, so every port read its "
                                        "registers"});
    } else {
      // Every read completed and the walk found nothing wrong, so the error came later.
      const VpdHandshake &Last = B.Why.VpdReads.back();
      Lines.push_back({"addresses", Lead + "all " + std::to_string(B.Why.VpdReads.size()) + " VPD reads at " +
                                        Last.Function.Text() + " completed (the last at address " +
                                        Hex(Last.Address, 4) + "); the error came after them"});
    }
  } else if (B.MacHookRan && !B.Why.VpdReads.empty()) {
    // The VPD was read: a port that still read its controller had no usable
    // entry, or the revision does not use the text.
    std::vector<unsigned> FromController;
    for (const MacPort &P : B.Macs) {
      // Any source other than "vpd-text" or "none" means the port read its controller.
      if (P.Source != "vpd-text" && P.Source != "none") FromController.push_back(P.Port);
    }
    // On board revision 1 the text is unused, so no per-port fault is given.
    if (!FromController.empty() && B.DriverRevisionRead && B.DriverRevision == 1) {
      Lines.push_back({"addresses", "every port read its controller: on board revision 1 the firmware reads the "
                                    "VPD but does not use its text"});
    } else if (!FromController.empty()) {
      VpdWalk Walk = WalkVpd(B.Why.VpdBytes);
      // Ports that share a fault (a count too short, no entries) share a line.
      std::vector<std::pair<std::string, std::vector<unsigned>>> Faults;
      // Only neighbouring ports with the same fault text are merged. With a VA count of 1, ports
      // 1, 2 and 3 share one line: "ports 1, 2, 3 read their controller instead of the VPD text:
      // …".
      for (unsigned Port : FromController) {
        std::string Fault = EntryFault(Walk, Port);
        if (!Faults.empty() && Faults.back().first == Fault) {
          Faults.back().second.push_back(Port);
        } else {
          Faults.push_back({Fault, {Port}});
        }
      }
      for (const auto &F : Faults) {
        std::string Ports;
        for (unsigned P : F.second) Ports += (Ports.empty() ? "" : ", ") + std::to_string(P);
        bool One = F.second.size() == 1;
        Lines.push_back({"addresses", (One ? "port " : "ports ") + Ports + " read " + (One ? "its" : "their") +
                                          " controller instead of the VPD text: " + F.first});
      }
    }
  }

  // The setup items a device location token marked absent.
  const HookRun *Setup = FindHook(B, HOOK_SETUP_ITEMS);
  if (Setup != nullptr && Setup->Ran) {
    for (const LocationCheck &C : B.Why.SetupLocationChecks) {
      // Only tokens that read as absent and that cover at least one item produce a line.
      if (C.Value != DEVICE_LOC_ABSENT || C.Items.empty()) continue;
      std::string Items;
      for (size_t I = 0; I < C.Items.size(); I++) {
        // The separators come out as "A", then "A and B", then "A, B and C".
        Items += (I == 0 ? "" : I + 1 == C.Items.size() ? " and " : ", ") + Hex(C.Items[I], 3);
      }
      Lines.push_back({"setup", "item" + std::string(C.Items.size() == 1 ? " " : "s ") + Items + " suppressed: token " +
                                    std::to_string(C.Token) + " reads " + Hex(C.Value, 8) +
                                    ", the location that marks its device absent"});
    }
  }

  // The SAS controller the slot pruning looked for behind the port token
  // 122 names, when it did not find it.
  const HookRun *Prune = FindHook(B, HOOK_SLOT_PRUNING);
  const SasLook &Sas = B.Why.SasCheck;
  // The line is produced only when the token, the port and the identifier were all read. The
  // controller then counts as absent unless its identifier matches and its subsystem was read and
  // matches too.
  if (Prune != nullptr && Prune->Ran && B.SmbiosServicePresent && Sas.TokenRead && Sas.PortRead && Sas.IdRead &&
      !(Sas.Id == SAS_CONTROLLER_ID && Sas.SubsystemRead && Sas.Subsystem == SAS_CONTROLLER_SUBSYSTEM)) {
    std::string Port = "token 122 = " + Hex(Sas.TokenValue, 8) + " names root port " + Sas.Port.Text() +
                       (Sas.PortAnswered ? ", secondary bus " + Hex(Sas.Secondary, 2)
                                         : ", where no device answers (its secondary bus read as " +
                                               Hex(Sas.Secondary, 2) + ")");
    std::string Found;
    // All ones in the low 16 bits mean that no function answered.
    if (uint16_t(Sas.Id) == 0xFFFF) {
      Found = "nothing answers at " + Sas.Controller.Text();
    } else if (Sas.Id != SAS_CONTROLLER_ID) {
      // Both identifiers are printed as low half, colon, high half, so the two strings compare
      // directly.
      Found = "the device at " + Sas.Controller.Text() + " is " + Hex(uint16_t(Sas.Id), 4) + ":" +
              Hex(uint16_t(Sas.Id >> 16), 4) + ", not the SAS controller " + Hex(uint16_t(SAS_CONTROLLER_ID), 4) +
              ":" + Hex(uint16_t(SAS_CONTROLLER_ID >> 16), 4);
    } else {
      Found = "the SAS controller at " + Sas.Controller.Text() + " has subsystem " + Hex(uint16_t(Sas.Subsystem), 4) +
              ":" + Hex(uint16_t(Sas.Subsystem >> 16), 4) + ", not " + Hex(uint16_t(SAS_CONTROLLER_SUBSYSTEM), 4) +
              ":" + Hex(uint16_t(SAS_CONTROLLER_SUBSYSTEM >> 16), 4);
    }
    Lines.push_back({"slots", "SAS controller taken as absent: " + Port + "; " + Found +
                                  ", so the slots were pruned as on a board without it"});
  }

  // Link-training recovery: the port whose status was read last before the
  // reset request, or a port read as untrained when no reset followed.
  const LinkStatusRead *Trigger = nullptr;
  for (const LinkStatusRead &L : B.Why.LinkReads) {
    // If a reset was written, the trigger is the last link read made before the reset. Otherwise
    // it is the last read whose value was not the trained one.
    if (B.Why.ResetWritten ? L.BeforeReset : L.Value != ROOT_PORT_LINK_TRAINED) Trigger = &L;
  }
  if (Trigger != nullptr) {
    // Each CMOS retry counter is shown as its value before the boot, an arrow, then its value
    // after.
    std::string Cmos = "CMOS " + Hex(CMOS_LINK_RETRY_COUNTER_A, 2) + " " + std::to_string(B.CmosE8Before) + " -> " + std::to_string(B.CmosE8) +
                       ", " + Hex(CMOS_LINK_RETRY_COUNTER_B, 2) + " " + std::to_string(B.CmosE9Before) + " -> " + std::to_string(B.CmosE9);
    std::string Port = "root port " + Trigger->Port.Text() + " link status " + Hex(Trigger->Value, 2) +
                       (Trigger->Answered ? " (trained: 0x43)"
                                          : " (trained: 0x43; no device answers there, so the read gave all ones)");
    // A written reset marks recovery, and without one the line reports only the untrained link.
    if (B.Why.ResetWritten) {
      Lines.push_back({"link", "link-training recovery: " + Port + "; " + Cmos + "; reset requested"});
    } else {
      Lines.push_back({"link", "link not trained, no reset: " + Port + "; " + Cmos});
    }
  }
  return Lines;
}

}  // namespace korvane
