// Driver-phase access to the configuration token database. The protocol is
// kept once found; a service that could not be located is never called
// through, and every read then gives 0.
#pragma once
#include "Board/ConfigTokens.h"

namespace KORVANE_NS {
TOKEN_PROTOCOL *GetTokenService();
UINT8 TokenGet8(UINTN Token);
UINT32 TokenGet32(UINTN Token);
UINT64 TokenGet64(UINTN Token);
VOID *TokenGetPtr(UINTN Token);
UINTN TokenGetSize(UINTN Token);
}
