// The slot-record pruning trigger: a protocol with no members of its own.
// Each installation of an interface under this GUID asks the board layer to
// remove the SMBIOS slot records of slots that are not present.
#pragma once
#include "Uefi/UefiBaseType.h"

#define SLOT_PRUNE_TRIGGER_GUID {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}}
