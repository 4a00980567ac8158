// GPIO pad programming and locking: the pre-memory module's part of the GPIO
// library (GpioProgram.cpp), on top of the read side both modules carry.
#pragma once
#include "Board/PadConfigRecord.h"
#include "Gpio.h"

namespace KORVANE_NS {

enum GpioLockKind : UINT32 {
  GPIO_LOCK_CONFIG = 0,
  GPIO_LOCK_OUTPUT = 1,
};

BOOLEAN GpioPadIsLocked(UINT32 Group, UINT32 PadNumber);
EFI_STATUS GpioReadGroupRegister(GpioLockKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32 *Value);
EFI_STATUS GpioLockPad(GpioLockKind Kind, GpioPadId Pad);

// The clear masks and values a pad configuration record asks for.
struct PadConfigMasks {
  UINT32 Dw0Clear;
  UINT32 Dw0Value;
  UINT32 Dw1Clear;
  UINT32 Dw1Value;
};
PadConfigMasks GpioPadConfigMasks(const PadConfigRecord *Record);

// Programs the pad from the record and applies its lock requests. A failed
// check writes nothing; a failed lock request is returned after the
// configuration registers have been written.
EFI_STATUS GpioSetPadConfig(const PadConfigRecord *Record, GpioPadId Pad);

}  // namespace KORVANE_NS
