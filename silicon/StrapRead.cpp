// The one way both modules read a strap code from its pads.
#include "StrapRead.h"

#include "Gpio.h"

namespace KORVANE_NS {

// GpioReadInput hands back the pad's input-state bit where DW0 has it.
constexpr UINT32 PAD_INPUT_STATE_SHIFT = 1;

UINT32 ReadStrapCode(StrapPads Straps, UINT32 *Levels) {
  UINT32 Code = 0;
  for (UINT32 N = 0; N < Straps.Bits; N++) {
    UINT32 Input = 0;  // stays 0 when the pad cannot be read
    GpioReadInput(Straps.FirstPad + N, &Input);
    UINT32 Level = (Input >> PAD_INPUT_STATE_SHIFT) & 1;
    if (Levels != nullptr) {
      Levels[N] = Level;
    }
    Code |= Level << N;
  }
  return Code;
}

}  // namespace KORVANE_NS
