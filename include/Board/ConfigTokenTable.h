// The configuration tokens as a table of number, name and width, for the
// programs that show or check token traffic (the simulator's report, tests).
// Module code needs only the numbers in ConfigTokens.h.
#pragma once
#include "Board/ConfigTokens.h"

struct ConfigTokenInfo {
  UINTN Number;
  const char *Name;
  UINT32 Width;  // bits; TOKEN_WIDTH_DATA for a token read as data
};

#define KORVANE_TOKEN_INFO(Name, Number, Width) {Number, #Name, Width},
inline constexpr ConfigTokenInfo CONFIG_TOKENS[] = {KORVANE_CONFIG_TOKENS(KORVANE_TOKEN_INFO)};
#undef KORVANE_TOKEN_INFO

inline constexpr const ConfigTokenInfo *FindConfigToken(UINTN Number) {
  for (const ConfigTokenInfo &Info : CONFIG_TOKENS) {
    if (Info.Number == Number) return &Info;
  }
  return nullptr;
}
