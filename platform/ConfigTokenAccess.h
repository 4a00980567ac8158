// Access to the configuration token database, for both modules. One header,
// one instance per phase, chosen by the build's source list:
//
//   PeiTokens.cpp  the pre-memory module has no writable data, so the token
//                  PPI is located again for every access; when it cannot be
//                  located the boot stops in CpuDeadLoop.
//   DxeTokens.cpp  the driver-phase module keeps the protocol once found; a
//                  service that could not be located is never called
//                  through, and every read then gives 0.
//
// Each phase defines the operations its database service offers: reads of
// a pointer and of 64 bits in both, reads of 8 and 32 bits and of a size in
// the driver phase, writes in the pre-memory phase. A call of an operation
// the phase does not define fails at link time.
#pragma once
#include "Board/ConfigTokens.h"

namespace KORVANE_NS {

UINT8 TokenGet8(UINTN Token);
UINT32 TokenGet32(UINTN Token);
UINT64 TokenGet64(UINTN Token);
VOID *TokenGetPtr(UINTN Token);
UINTN TokenGetSize(UINTN Token);

// Token writes; the status of the write is not examined. TokenSet32
// returns the value passed in, not a status.
VOID TokenSet8(UINTN Token, UINT8 Value);
UINT32 TokenSet32(UINTN Token, UINT32 Value);
VOID TokenSet64(UINTN Token, UINT64 Value);

// The memory address of Offset (a PciConfigOffset) in PCI Express
// configuration space, whose base the platform publishes in token
// TOKEN_PCIE_BASE: the pre-memory module reads the token for every access
// and takes its low 32 bits; the driver-phase module takes the base its
// entry kept.
UINTN PcieConfigAddress(UINT32 Offset);

}  // namespace KORVANE_NS
