// Board strings in the text report: control characters escaped, so a name
// or description can never start a line of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane {

// Backslash escapes for \n, \r, \t and the backslash itself, \xNN for the
// other C0 control characters (0x00-0x1F, 0x7F) and for bytes that are not
// UTF-8, \uNNNN for the C1 control characters (U+0080-U+009F: a terminal
// takes U+009B as the start of a control sequence); every other character as
// it is.
inline std::string EscapeText(const std::string &S) {
  std::string Out;
  char Buf[16];
  for (size_t I = 0; I < S.size(); I++) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    if (C == '\\') {
      Out += "\\\\";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C < 0x20 || C == 0x7F) {
      std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
      Out += Buf;
    } else if (C < 0x80) {
      Out += char(C);
    } else {
      // A UTF-8 sequence: its length from the lead byte, each continuation
      // byte 10xxxxxx, no overlong form, no surrogate, at most U+10FFFF.
      size_t Length = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
      uint32_t Code = Length == 2 ? C & 0x1Fu : Length == 3 ? C & 0x0Fu : C & 0x07u;
      bool Valid = Length != 0 && I + Length <= S.size();
      for (size_t K = 1; Valid && K < Length; K++) {
        unsigned char Next = static_cast<unsigned char>(S[I + K]);
        Valid = (Next & 0xC0) == 0x80;
        Code = (Code << 6) | (Next & 0x3Fu);
      }
      if (Valid) {
        Valid = !(Length == 3 && (Code < 0x800 || (Code >= 0xD800 && Code <= 0xDFFF))) &&
                !(Length == 4 && (Code < 0x10000 || Code > 0x10FFFF));
      }
      if (!Valid) {
        std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
        Out += Buf;
      } else if (Code < 0xA0) {
        std::snprintf(Buf, sizeof Buf, "\\u%04X", unsigned(Code));
        Out += Buf;
        I += Length - 1;
      } else {
        Out.append(S, I, Length);
        I += Length - 1;
      }
    }
  }
  return Out;
}

}  // namespace korvane
