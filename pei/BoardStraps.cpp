#include "BoardStraps.h"

#include "Gpio.h"

namespace KORVANE_NS {

// GpioReadInput hands back the pad's input-state bit where DW0 has it.
constexpr UINT32 PAD_INPUT_STATE_SHIFT = 1;

UINT8 ReadStrapLevel(GpioPadId Pad) {
  UINT32 Value = 0;
  GpioReadInput(Pad, &Value);
  return UINT8((Value >> PAD_INPUT_STATE_SHIFT) & 1);
}

UINT8 ReadBoardRevision() {
  UINT8 Level[KORVANE_ARRAY_COUNT(REVISION_STRAP_PADS)];
  for (UINTN I = 0; I < KORVANE_ARRAY_COUNT(REVISION_STRAP_PADS); I++) {
    Level[I] = ReadStrapLevel(REVISION_STRAP_PADS[I]);
  }
  return UINT8(Level[3] * 8 + Level[2] * 4 + Level[1] * 2 + Level[0]);
}

}  // namespace KORVANE_NS
