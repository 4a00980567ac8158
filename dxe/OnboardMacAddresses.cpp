// Slot 4 of the driver-phase hook interface: the station addresses of the
// four onboard network ports and the class code of the onboard controller.
//
// The controller sits behind the root port named by configuration token
// 104 (on board revision 1 the port is two buses further on, device 3).
// Addresses come from the text entries of the controller's Vital Product
// Data where it supplies them; any port it does not supply for, and every
// port when the VPD cannot be read or the board is revision 1, is read from
// the controller itself: from the address registers in the port's memory
// space, or from its PCI Express device serial number.
//
// Where the addresses go (both areas belong to the caller):
//   first area  bytes 4-9    port 0
//   second area byte 0       class code of the first controller
//   second area bytes 1-6    port 1, 7-12 port 2, 13-18 port 3
#include "Board/ConfigTokens.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "ConfigTokenAccess.h"
#include "HardwareAccess.h"
#include "NetworkControllers.h"
#include "PciAccess.h"
#include "PciConfigAccess.h"
#include "VpdReader.h"

namespace KORVANE_NS {

namespace {

constexpr UINT32 PORTS = 4;
constexpr UINT32 MAC_SIZE = 6;
constexpr UINT32 FIRST_AREA_PORT0 = 4;
constexpr UINT32 SECOND_AREA_CLASS = 0;
constexpr UINT32 SECOND_AREA_PORT1 = 1;

// I/O space, memory space and bus master on.
constexpr UINT8 COMMAND_DECODE_AND_MASTER =
    PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER;

constexpr UINT32 SPLIT_LOW_BYTES = NIC_MAC_SPLIT_LOW_BYTES;
constexpr UINT32 SPLIT_HIGH_DISTANCE = NIC_MAC_SPLIT_HIGH_DISTANCE;
// Serial-number bytes that form address bytes 0-4; byte 5 is serial byte 0
// plus the function number.
constexpr UINT8 SERIAL_BYTE_ORDER[5] = {7, 6, 5, 2, 1};

// Board revision 1 moves the root port ahead of the controller.
constexpr UINT32 REVISION_MOVED_ROOT_PORT = 1;
constexpr UINT8 MOVED_ROOT_PORT_BUS_OFFSET = 2;
constexpr UINT8 MOVED_ROOT_PORT_DEVICE = 3;

// A layout token of 0 is taken as one controller with four functions.
constexpr UINT8 DEFAULT_LAN_LAYOUT = 4;

struct FirstController {
  BOOLEAN Split;
  UINT32 RegisterOffset;
};

UINT8 *PortPlace(UINT8 *FirstArea, UINT8 *SecondArea, UINT32 Port) {
  return Port == 0 ? FirstArea + FIRST_AREA_PORT0 : SecondArea + SECOND_AREA_PORT1 + MAC_SIZE * (Port - 1);
}

// Token whose decoded root port leads to the port's bus, or 0 when the port
// is on the same bus as the port before it.
UINTN PortBusToken(UINT8 Layout, UINT32 Port) {
  if (Layout == 1) {
    static constexpr UINTN SINGLE_PORT_TOKENS[PORTS] = {0, TOKEN_DEVICE_LOC_39, TOKEN_DEVICE_LOC_141,
                                                        TOKEN_DEVICE_LOC_140};
    return SINGLE_PORT_TOKENS[Port];
  }
  if (Layout == 2 && Port == 2) {
    return TOKEN_DEVICE_LOC_141;
  }
  return 0;
}

UINT8 SecondaryBusOfToken(UINTN Token) {
  UINT16 Location = DecodeDeviceLocation(TokenGet32(Token));
  return BridgeSecondaryBus(LocationBus(Location), LocationDevice(Location), LocationFunction(Location));
}

// Reads one port's address from its function's registers or serial number.
VOID ReadPortAddress(UINT8 Bus, UINT32 Function, const FirstController &First, UINT8 *Mac) {
  // A root port whose secondary bus reads 0 forwards nothing: bus 0 holds
  // the chipset's own devices, whose command registers must not be touched.
  UINT32 Id = Bus == 0 ? 0xFFFFFFFFu : PciRead32(EcamConfigAddress(Bus, 0, Function, PCI_VENDOR_ID));
  // guard: controller-absent
  if (static_cast<UINT16>(Id) == PCI_VENDOR_NONE) {
    // Nothing answers there: no address, and no base to read one through.
    for (UINT32 I = 0; I < MAC_SIZE; I++) {
      Mac[I] = 0xFF;
    }
    return;
  }
  const KnownController *Known = FindController(Id);
  UINT8 Flags = Known != nullptr ? Known->Flags : 0;
  BOOLEAN Serial = (Flags & NIC_SERIAL_NUMBER) != 0;

  UINTN Source;
  if (Serial) {
    Source = PciConfigAddress(Bus, 0, Function, NIC_DEVICE_SERIAL_NUMBER);
  } else {
    PciWrite8(EcamConfigAddress(Bus, 0, Function, PCI_COMMAND), COMMAND_DECODE_AND_MASTER);
    UINT32 Bar0 = PciRead32(EcamConfigAddress(Bus, 0, Function, PCI_BAR0));
    UINT64 Base = Bar0;
    // A 64-bit memory BAR goes on in the next one; the reserved type 11b is
    // taken the same way.
    if ((Bar0 & PCI_BAR_MEMORY_TYPE_64_BIT) != 0) {
      UINT32 Bar1 = PciRead32(EcamConfigAddress(Bus, 0, Function, PCI_BAR1));
      Base += static_cast<UINT64>(Bar1) << 32;
    }
    Base &= ~PCI_BAR_MEMORY_FLAGS;
    Source = static_cast<UINTN>(Base + First.RegisterOffset);
  }

  for (UINT32 I = 0; I < MAC_SIZE; I++) {
    UINT8 Byte;
    if ((Flags & NIC_NO_ADDRESS) != 0) {
      Byte = 0xFF;
    } else if (First.Split) {
      Byte = MmioRead8(Source + (I < SPLIT_LOW_BYTES ? I : SPLIT_HIGH_DISTANCE + I));
    } else if (Serial) {
      Byte = I < KORVANE_ARRAY_COUNT(SERIAL_BYTE_ORDER) ? MmioRead8(Source + SERIAL_BYTE_ORDER[I])
                                                         : static_cast<UINT8>(MmioRead8(Source) + Function);
    } else {
      Byte = MmioRead8(Source + I);
    }
    Mac[I] = Byte;
  }
}

// Fills the ports marked in FromRegisters from the controllers, in port
// order; buses behind other root ports are looked up only when a port on
// them is read.
VOID ReadAddressesFromRegisters(UINT8 Secondary, const FirstController &First, const BOOLEAN *FromRegisters,
                                UINT8 *FirstArea, UINT8 *SecondArea) {
  UINT8 Layout = TokenGet8(TOKEN_LAN_LAYOUT);
  // guard: zero-layout-token
  if (Layout == 0) {
    Layout = DEFAULT_LAN_LAYOUT;
  }
  UINT8 Bus = Secondary;
  UINTN PendingToken = 0;
  for (UINT32 Port = 0; Port < PORTS; Port++) {
    UINTN Token = PortBusToken(Layout, Port);
    if (Token != 0) {
      PendingToken = Token;
    }
    if (!FromRegisters[Port]) {
      continue;
    }
    if (PendingToken != 0) {
      Bus = SecondaryBusOfToken(PendingToken);
      PendingToken = 0;
    }
    ReadPortAddress(Bus, Port % Layout, First, PortPlace(FirstArea, SecondArea, Port));
  }
}

}  // namespace

EFI_STATUS EFIAPI GetOnboardMacAddresses(UINT8 *FirstArea, UINT8 *SecondArea) {
  ReadBoardRevision();

  UINT16 Location = DecodeDeviceLocation(TokenGet32(TOKEN_DEVICE_LOC_104));
  UINT8 Bus = LocationBus(Location);
  UINT8 Device = LocationDevice(Location);
  UINT8 Function = LocationFunction(Location);
  if (gDxe.BoardRevision == REVISION_MOVED_ROOT_PORT) {
    Bus = static_cast<UINT8>(Bus + MOVED_ROOT_PORT_BUS_OFFSET);
    Device = MOVED_ROOT_PORT_DEVICE;
    Function = 0;
  }
  UINT8 Secondary = BridgeSecondaryBus(Bus, Device, Function);
  // guard: root-port-without-secondary-bus
  if (Secondary == 0) {
    return EFI_SUCCESS;
  }

  UINT32 Id = PciRead32(EcamConfigAddress(Secondary, 0, 0, PCI_VENDOR_ID));
  UINT32 Subsystem = PciRead32(EcamConfigAddress(Secondary, 0, 0, PCI_SUBSYSTEM_VENDOR_ID));
  const KnownController *Known = FindController(Id);
  FirstController First;
  First.Split = Known != nullptr && (Known->Flags & NIC_SPLIT_REGISTERS) != 0;
  First.RegisterOffset = First.Split ? MAC_REGISTER_SPLIT : MAC_REGISTER_PLAIN;
  SecondArea[SECOND_AREA_CLASS] = NicClassOf(Id, Subsystem);

  EFI_BOOT_SERVICES *Bs = gDxe.BootServices;
  VOID *Buffer = nullptr;
  UINT8 *Text = nullptr;
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, MAC_TEXT_AREA_SIZE, &Buffer);
  // guard: address-text-pool-failure
  if (!EFI_ERROR(Status)) {
    Text = static_cast<UINT8 *>(Buffer);
    Bs->SetMem(Text, MAC_TEXT_AREA_SIZE, 0);
    Status = ReadVpdMacText(Secondary, Text);
  }

  // On revision 1 the VPD is read but its text is not used. Otherwise a
  // port takes its VPD text when the entry is twelve hexadecimal digits,
  // and its own registers when the VPD does not supply it.
  // guard: vpd-count-short
  BOOLEAN UseText = gDxe.BoardRevision != REVISION_MOVED_ROOT_PORT && !EFI_ERROR(Status);
  BOOLEAN FromRegisters[PORTS];
  BOOLEAN AnyFromRegisters = FALSE;
  for (UINT32 Port = 0; Port < PORTS; Port++) {
    FromRegisters[Port] =
        !UseText ||
        EFI_ERROR(MacFromHexText(Text + Port * MAC_TEXT_ENTRY_SIZE, PortPlace(FirstArea, SecondArea, Port)));
    AnyFromRegisters = AnyFromRegisters || FromRegisters[Port];
  }
  if (AnyFromRegisters) {
    ReadAddressesFromRegisters(Secondary, First, FromRegisters, FirstArea, SecondArea);
  }

  if (Text != nullptr) {
    Bs->FreePool(Text);
  }
  return Status;
}

}  // namespace KORVANE_NS
