// Recovery from a badly trained PCI Express link of the root port ahead of
// the onboard network controller. On board revisions 7 and 12 the link is
// checked once per boot; a bad link resets the machine so that the link
// trains again, at most five times in a row per counter. The retry counters
// live in CMOS so that they survive the reset; a good link clears them.
#include "Board/BoardIoMap.h"
#include "Board/ConfigTokens.h"
#include "DxeHooks.h"
#include "DxeModuleState.h"
#include "ConfigTokenAccess.h"
#include "HardwareAccess.h"
#include "PciAccess.h"
#include "PciConfigAccess.h"

namespace KORVANE_NS {

namespace {
constexpr UINT8 RETRY_LIMIT = 5;

constexpr UINT32 BOARD_REVISION_7 = 7;
constexpr UINT32 BOARD_REVISION_12 = 12;

constexpr UINT16 EXPECTED_SUBSYSTEM_ID = 0x091F;

UINT8 CmosRead(UINT8 Index) {
  IoWrite8(CMOS_INDEX_PORT, Index);
  return IoRead8(CMOS_DATA_PORT);
}

// The data port is read once after selecting the cell, before the write.
VOID CmosWrite(UINT8 Index, UINT8 Value) {
  IoWrite8(CMOS_INDEX_PORT, Index);
  (VOID) IoRead8(CMOS_DATA_PORT);
  IoWrite8(CMOS_DATA_PORT, Value);
}

// A good link clears the counter; a bad one counts a retry and resets the
// machine while retries are left. The counter is written before the reset
// request; should execution go on after it, the caller simply continues.
VOID CheckLink(UINT8 Counter, UINT8 Retries, UINT8 LinkStatus) {
  if (LinkStatus == ROOT_PORT_LINK_TRAINED) {
    CmosWrite(Counter, 0);
  // guard: link-retry-limit
  } else if (Retries < RETRY_LIMIT) {
    CmosWrite(Counter, static_cast<UINT8>(Retries + 1));
    IoWrite8(RESET_CONTROL_PORT, RESET_CONTROL_HARD_RESET);
  }
}

UINT8 ReadLinkStatus(UINT8 Bus, UINT32 Device) {
  return PciRead8(PciConfigAddress(Bus, Device, 0, ROOT_PORT_LINK_STATUS));
}
}  // namespace

VOID RecoverLinkTraining() {
  UINT16 Port = DecodeDeviceLocation(TokenGet32(TOKEN_DEVICE_LOC_104));
  UINT8 Bus = LocationBus(Port);
  UINT32 Device = LocationDevice(Port);
  if (gDxe.BoardRevision != BOARD_REVISION_7 && gDxe.BoardRevision != BOARD_REVISION_12) {
    return;
  }

  UINT8 Retries = CmosRead(CMOS_LINK_RETRY_COUNTER_A);
  CheckLink(CMOS_LINK_RETRY_COUNTER_A, Retries, ReadLinkStatus(Bus, Device));

  if (gDxe.BoardRevision != BOARD_REVISION_12) {
    return;
  }

  // Second check: only when the expected device answers behind the port.
  // The port forwards bus B + 1 for the look, and gets its bus numbers back
  // afterwards: later code reads this port's secondary bus.
  Retries = CmosRead(CMOS_LINK_RETRY_COUNTER_B);
  UINT8 Behind = static_cast<UINT8>(Bus + 1);
  uintptr_t BusNumbers = PciConfigAddress(Bus, Device, 0, PCI_BRIDGE_PRIMARY_BUS);
  // guard: link-bus-numbers-restored
  UINT32 Saved = PciRead32(BusNumbers);
  PciWrite32(BusNumbers, PciBridgeBusNumbers::Primary::Place(Bus) | PciBridgeBusNumbers::Secondary::Place(Behind) |
                             PciBridgeBusNumbers::Subordinate::Place(Behind));
  // Subsystem vendor in bits 15-0, subsystem in bits 31-16.
  UINT32 Subsystem = PciRead32(PciConfigAddress(Behind, 0, 0, PCI_SUBSYSTEM_VENDOR_ID));
  if (static_cast<UINT16>(Subsystem) == BOARD_VENDOR_ID && (Subsystem >> 16) == EXPECTED_SUBSYSTEM_ID) {
    // Device 0 of the port's bus, which is the port checked above when its
    // device number is 0.
    CheckLink(CMOS_LINK_RETRY_COUNTER_B, Retries, ReadLinkStatus(Bus, 0));
  }
  PciWrite32(PciConfigAddress(Bus, Device, 0, PCI_BRIDGE_PRIMARY_BUS), Saved);
}

}  // namespace KORVANE_NS
