// Board strings in the text report: control characters escaped, so a name
// or description can never start a line of its own.
#pragma once

#include <cstdio>
#include <string>

namespace korvane {

// Backslash escapes for \n, \r, \t and the backslash itself, \xNN for the
// other control characters (0x00-0x1F, 0x7F); everything else as it is.
inline std::string EscapeText(const std::string &S) {
  std::string Out;
  for (unsigned char C : S) {
    if (C == '\\') {
      Out += "\\\\";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C < 0x20 || C == 0x7F) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
      Out += Buf;
    } else {
      Out += char(C);
    }
  }
  return Out;
}

}  // namespace korvane
