// The platform's configuration token PPI and protocol, served from the
// current machine's token database.
#pragma once
#include "Board/ConfigTokens.h"

namespace sim {
const TOKEN_PPI *TokenPpi();
const TOKEN_PROTOCOL *TokenProtocol();
}  // namespace sim
