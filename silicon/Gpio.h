// Chipset identification and GPIO pad access.
//
// Both modules carry this read side (identification, group table,
// ownership, input state); only the pre-memory module programs and locks
// pads (GpioProgram.h).
#pragma once
#include "Chipset/GpioPads.h"
#include "Chipset/PrivateConfigSpace.h"
#include "Chipset/GpioGroups.h"

namespace KORVANE_NS {

// Memory address of the configuration space of the chipset's LPC bridge
// (bus 0, device 31, function 0). The pre-memory module forms it with the
// register access service; the driver-phase module asks the platform's
// register access protocol.
UINTN LpcBridgeConfigAddress();

// Chipset series from the LPC bridge's device identifier.
enum : UINT32 {
  CHIPSET_SERIES_SERVER = GPIO_SERIES_SERVER,
  CHIPSET_SERIES_LOW_POWER = 2,
  CHIPSET_SERIES_UNKNOWN = 3,  // also the "not identified yet" value
};
// Chipset class: the server class has the GPIO group table.
enum : UINT32 {
  CHIPSET_CLASS_SERVER = 1,
  CHIPSET_CLASS_OTHER = 2,  // also the "not identified yet" value
};

// The codes of the chipset this runs on. The pre-memory module runs from
// flash and identifies the chipset at every call (LpcBridgePei.cpp); the
// driver-phase module keeps each code once it is known (LpcBridgeDxe.cpp).
UINT32 ChipsetSeries();
UINT32 ChipsetClass();

// The LPC bridge's device identifier, read now, and the codes it stands for.
UINT16 ChipsetDeviceId();
UINT32 ChipsetSeriesOf(UINT16 DeviceId);
UINT32 ChipsetClassOf(UINT16 DeviceId);

// The group table and its row count when the chipset is of the server
// class; no table and a count of 0 otherwise.
const GpioGroupRow *GpioGroupTable(UINTN *Count);

constexpr UINT32 GpioPadSeries(GpioPadId Pad) { return GpioPadFields::Series::Get(Pad); }
constexpr UINT32 GpioPadGroup(GpioPadId Pad) { return GpioPadFields::Group::Get(Pad); }
constexpr UINT32 GpioPadNumber(GpioPadId Pad) { return GpioPadFields::Pad::Get(Pad); }

// Memory address of the register at Offset (16 bits used) of a sideband port
// in the chipset's private configuration space.
constexpr UINT32 GpioRegisterAddress(UINT32 PortId, UINT32 Offset) { return PrivateRegisterAddress(PortId, Offset); }

BOOLEAN GpioPadIdValid(GpioPadId Pad);
EFI_STATUS GpioPadOwnership(GpioPadId Pad, UINT32 *Ownership);

// Stores DW0 AND 2 of the pad: 2 when its input is high, 0 when low. The
// output is written only on success.
EFI_STATUS GpioReadInput(GpioPadId Pad, UINT32 *Value);

}  // namespace KORVANE_NS
