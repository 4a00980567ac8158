// Setup item suppression: once the platform's setup-item service appears,
// hide the setup-menu items that do not apply to this board population.
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "ConfigTokenAccess.h"
#include "PciAccess.h"
#include "PciConfigAccess.h"
#include "Protocol/SetupItemControl.h"

namespace KORVANE_NS {

namespace {

constexpr EFI_GUID SetupItemControlGuid = SETUP_ITEM_CONTROL_GUID;

// The form set whose items are hidden, as an 8-bit string.
static constexpr CHAR8 SETUP_NAME[] = "Setup";

// Items hidden on every population of the board.
static constexpr UINTN ALWAYS_HIDDEN[] = {0x5E1, 0x5E3, 0x5E5, 0x5E7, 0x5E9, 0x5EB,
                                          0x5ED, 0x5EF, 0x5B3, 0x5B5, 0x5B7, 0x5B9};
static constexpr UINTN ITEM_AFTER_PORT_LOOKUP = 0x5C4;

// Items chosen by the onboard network controller behind the port.
static constexpr UINTN I350_ITEMS[] = {0x5AD, 0x5AF};
static constexpr UINTN I350_SUBSYSTEM_ITEMS[] = {0x5C8, 0x5CA};
static constexpr UINTN I210_ITEM = 0x5AD;
static constexpr UINTN OTHER_CONTROLLER_ITEM = 0x5C3;
static constexpr UINTN NOT_I350_ITEMS[] = {0x5C6, 0x5C8, 0x5CA};

// Items of the two device pairs the pre-memory module may mark absent.
static constexpr UINTN TOKEN_45_ABSENT_ITEMS[] = {0x5DD, 0x5DE};
static constexpr UINTN TOKEN_96_ABSENT_ITEMS[] = {0x5DF, 0x5E0};

constexpr UINT16 DEVICE_ID_I350 = 0x1521;
constexpr UINT16 DEVICE_ID_I210 = 0x1533;
constexpr UINT16 SUBSYSTEM_ID_I350_BOARD = 0x0912;

void Suppress(SETUP_ITEM_CONTROL *Control, UINTN Item) {
  // A refused item does not stop the rest.
  Control->SuppressSetupItem(SETUP_NAME, Item);
}

template <UINTN N>
void SuppressAll(SETUP_ITEM_CONTROL *Control, const UINTN (&Items)[N]) {
  for (UINTN I = 0; I < N; I++) {
    Suppress(Control, Items[I]);
  }
}

// Reads the onboard network controller behind the port on bus B (which
// forwards bus B + 1 while this runs) and hides the items that do not
// apply to it.
void SuppressNetworkItems(SETUP_ITEM_CONTROL *Control, UINT8 PortBus) {
  UINT8 Secondary = PciRead8(PciConfigAddress(PortBus, 0, 0, PCI_BRIDGE_SECONDARY_BUS));
  // Nothing behind the port reads as all ones and counts as another controller.
  UINT16 DeviceId = PciRead16(PciConfigAddress(Secondary, 0, 0, PCI_DEVICE_ID));
  if (DeviceId == DEVICE_ID_I350) {
    SuppressAll(Control, I350_ITEMS);
    UINT16 SubsystemId = PciRead16(PciConfigAddress(Secondary, 0, 0, PCI_SUBSYSTEM_ID));
    if (SubsystemId == SUBSYSTEM_ID_I350_BOARD) {
      SuppressAll(Control, I350_SUBSYSTEM_ITEMS);
    }
    return;
  }
  Suppress(Control, DeviceId == DEVICE_ID_I210 ? I210_ITEM : OTHER_CONTROLLER_ITEM);
  SuppressAll(Control, NOT_I350_ITEMS);
}

}  // namespace

VOID EFIAPI SuppressSetupItems(EFI_EVENT Event, VOID *) {
  // Runs once: the event goes before anything else, so a missing service is
  // not looked for again.
  gDxe.BootServices->CloseEvent(Event);

  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gDxe.BootServices->LocateProtocol(const_cast<EFI_GUID *>(&SetupItemControlGuid), nullptr, &Interface);
  // An interface installed without members cannot be called through.
  // guard: setup-service-unusable
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return;
  }
  auto *Control = static_cast<SETUP_ITEM_CONTROL *>(Interface);

  SuppressAll(Control, ALWAYS_HIDDEN);

  // The port is device 0, function 0 of the bus the token's location names.
  UINT8 PortBus = LocationBus(DecodeDeviceLocation(TokenGet32(TOKEN_DEVICE_LOC_104)));
  Suppress(Control, ITEM_AFTER_PORT_LOOKUP);

  // Open the port's bus window: the port forwards bus B + 1 until its
  // earlier bus numbers are put back at the end.
  UINT8 NextBus = static_cast<UINT8>(PortBus + 1);
  UINT32 SavedBusNumbers = PciRead32(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_PRIMARY_BUS));
  PciWrite8(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_PRIMARY_BUS), PortBus);
  PciWrite8(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_SECONDARY_BUS), NextBus);
  PciWrite8(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_SUBORDINATE_BUS), NextBus);
  UINT8 Secondary = static_cast<UINT8>(
      PciBridgeBusNumbers::Secondary::Get(PciRead32(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_PRIMARY_BUS))));
  // One read of the vendor and device identifiers behind the port once the
  // window is open.
  (VOID) PciRead32(EcamConfigAddress(Secondary, 0, 0, PCI_VENDOR_ID));

  SuppressNetworkItems(Control, PortBus);

  if (TokenGet32(TOKEN_DEVICE_LOC_45) == DEVICE_LOC_ABSENT) {
    SuppressAll(Control, TOKEN_45_ABSENT_ITEMS);
  }
  if (TokenGet32(TOKEN_DEVICE_LOC_96) == DEVICE_LOC_ABSENT) {
    SuppressAll(Control, TOKEN_96_ABSENT_ITEMS);
  }

  PciWrite32(EcamConfigAddress(PortBus, 0, 0, PCI_BRIDGE_PRIMARY_BUS), SavedBusNumbers);
}

}  // namespace KORVANE_NS
