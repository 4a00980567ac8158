/*
 * Defines the driver phase's single state record; host builds also get hooks that reset it and
 * read it.
 */
#include "DxeModuleState.h"

namespace KORVANE_NS {
DxeModuleState gDxe;
}

#if !defined(KORVANE_FIRMWARE)
extern "C" void KorvaneDxeResetState(void) { KORVANE_NS::gDxe = KORVANE_NS::DxeModuleState{}; }
extern "C" const void *KorvaneDxeState(void) { return &KORVANE_NS::gDxe; }
#endif
