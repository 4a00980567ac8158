// The read side of the GPIO pad access, carried by both modules: chipset
// identification, the group table, pad ownership and the input state.
#include "Gpio.h"

#include "HardwareAccess.h"
#include "IndustryStandard/Pci.h"

namespace KORVANE_NS {

namespace {

// Each ownership register holds 8 pads in 4-bit slots, and the low 2 bits of each slot are the
// code: pad 10 reads offset + 4, shift 8.
constexpr UINT32 PADS_PER_OWNERSHIP_REGISTER = 8;
constexpr UINT32 OWNERSHIP_CODE_MASK = 3;
constexpr UINT32 OWNERSHIP_HOST = 0;

BOOLEAN InRange(UINT16 Id, UINT16 First, UINT16 Last) { return Id >= First && Id <= Last; }

// Both ChipsetSeriesOf and ChipsetClassOf test this first, so a server-class identifier yields the
// server series and the server class together.
BOOLEAN IsServerClass(UINT16 Id) { return InRange(Id, 0xA1C0, 0xA1CF) || InRange(Id, 0xA240, 0xA24F); }

// The row of the pad's group, or none when the group or the pad number lies
// outside the table.
const GpioGroupRow *PadRow(GpioPadId Pad) {
  UINTN Count = 0;
  const GpioGroupRow *Table = GpioGroupTable(&Count);
  // A chipset outside the server class gives a count of 0, so every pad is refused.
  if (GpioPadGroup(Pad) >= Count) {
    return nullptr;
  }
  const GpioGroupRow *Row = &Table[GpioPadGroup(Pad)];
  return GpioPadNumber(Pad) < Row->PadCount ? Row : nullptr;
}

}  // namespace

UINT16 ChipsetDeviceId() { return MmioRead16(LpcBridgeConfigAddress() + PCI_DEVICE_ID); }

// Identifiers that are neither server class nor listed give CHIPSET_SERIES_UNKNOWN, which makes
// GpioPadIdValid refuse every pad.
UINT32 ChipsetSeriesOf(UINT16 Id) {
  if (IsServerClass(Id)) {
    return CHIPSET_SERIES_SERVER;
  }
  switch (Id) {
    case 0x9D40:
    case 0x9D41:
    case 0x9D42:
    case 0x9D43:
    case 0x9D46:
    case 0x9D48:
      return CHIPSET_SERIES_LOW_POWER;
    default:
      return CHIPSET_SERIES_UNKNOWN;
  }
}

UINT32 ChipsetClassOf(UINT16 Id) { return IsServerClass(Id) ? CHIPSET_CLASS_SERVER : CHIPSET_CLASS_OTHER; }

const GpioGroupRow *GpioGroupTable(UINTN *Count) {
  // ChipsetClass may identify the chipset again on each call, depending on the module.
  if (ChipsetClass() != CHIPSET_CLASS_SERVER) {
    *Count = 0;
    return nullptr;
  }
  *Count = GPIO_GROUP_COUNT;
  return GPIO_GROUPS;
}

// The series encoded in the pad identifier must equal the chipset's series.
BOOLEAN GpioPadIdValid(GpioPadId Pad) {
  UINT32 Series = ChipsetSeries();
  if (Series == CHIPSET_SERIES_UNKNOWN) {
    return FALSE;
  }
  return GpioPadSeries(Pad) == Series;
}

EFI_STATUS GpioPadOwnership(GpioPadId Pad, UINT32 *Ownership) {
  // Does not check the pad's series. Ownership is written only when the row is found.
  const GpioGroupRow *Row = PadRow(Pad);
  if (Row == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Number = GpioPadNumber(Pad);
  UINT32 Offset = Row->PadOwnershipOffset + 4 * (Number / PADS_PER_OWNERSHIP_REGISTER);
  UINT32 Value = MmioRead32(GpioRegisterAddress(Row->PortId, Offset));
  *Ownership = (Value >> (4 * (Number % PADS_PER_OWNERSHIP_REGISTER))) & OWNERSHIP_CODE_MASK;
  return EFI_SUCCESS;
}

EFI_STATUS GpioReadInput(GpioPadId Pad, UINT32 *Value) {
  // Checks run in order: series, then group and pad number, then host ownership. Any failure
  // leaves Value unwritten.
  if (!GpioPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  const GpioGroupRow *Row = PadRow(Pad);
  if (Row == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ownership = 0;
  if (EFI_ERROR(GpioPadOwnership(Pad, &Ownership)) || Ownership != OWNERSHIP_HOST) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Dw0 = MmioRead32(GpioRegisterAddress(Row->PortId, Row->PadConfigOffset + 8 * GpioPadNumber(Pad)));
  *Value = Dw0 & PadDw0Fields::RxState::MASK;
  return EFI_SUCCESS;
}

}  // namespace KORVANE_NS
