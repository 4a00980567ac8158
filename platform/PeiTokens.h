// Pre-memory access to the configuration token database. The module has no
// writable data, so the token PPI is located again for every access. When
// the PPI cannot be located the boot stops in CpuDeadLoop.
#pragma once
#include "Board/ConfigTokens.h"

namespace KORVANE_NS {
const TOKEN_PPI *GetTokenService();
UINT64 TokenGet64(UINTN Token);
VOID *TokenGetPtr(UINTN Token);
// Token writes; the status of the write is not examined. TokenSet32
// returns the value passed in, not a status.
VOID TokenSet8(UINTN Token, UINT8 Value);
UINT32 TokenSet32(UINTN Token, UINT32 Value);
VOID TokenSet64(UINTN Token, UINT64 Value);
}
