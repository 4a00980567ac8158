/*
 * Formats values for the reports: hex numbers, digit-grouped numbers, UEFI status names, token
 * names from the configuration token table, configuration block field names by offset, MAC
 * addresses, pad names, and the list of ports and kinds decoded from a BMC report byte. Each
 * function works on its own and holds no state beyond constant tables.
 */
#include "Names.h"

#include <cstdio>

#include "ConfigTokenTable.h"

namespace korvane {

std::string Hex(uint64_t Value, int Digits) {
  char Buf[32];
  // Digits sets a minimum width; larger values print in full, so Hex(0x1234, 2) gives "0x1234".
  std::snprintf(Buf, sizeof Buf, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

std::string Grouped(uint64_t Value) {
  std::string Digits = std::to_string(Value), Out;
  for (size_t I = 0; I < Digits.size(); I++) {
    // Puts a comma before each digit whose remaining digit count is a multiple of three, so
    // 1234567 becomes "1,234,567".
    if (I != 0 && (Digits.size() - I) % 3 == 0) Out += ',';
    Out += Digits[I];
  }
  return Out;
}

std::string StatusName(uint64_t Status) {
  static const char *const Errors[] = {nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
                                       "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",
                                       "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
                                       "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA",
                                       "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND"};
  if (Status == 0) return "EFI_SUCCESS";
  // Error codes have the top bit set, so 0x8000000000000003 maps to EFI_UNSUPPORTED. Warnings and
  // codes beyond the table print in hex.
  uint64_t Code = Status & ~(1ull << 63);
  if ((Status >> 63) != 0 && Code < sizeof Errors / sizeof Errors[0] && Errors[Code] != nullptr) return Errors[Code];
  return Hex(Status);
}

std::string TokenName(uint32_t Token) {
  const ConfigTokenInfo *Info = FindConfigToken(Token);
  // A token missing from the table prints as "token" followed by its decimal number.
  return Info != nullptr ? std::string(Info->Name) : "token " + std::to_string(Token);
}

// Field names of the configuration block, from its published layout.
std::string BlockFieldName(size_t Offset, unsigned *Width) {
  *Width = 1;
  // Ranges are checked in this order: enable bytes, port-map words, the nine 84-byte arrays, the
  // group codes, and then the named single bytes. The first match wins.
  struct PortArray {
    size_t Base;
    const char *Name;
  };
  static const PortArray Arrays[] = {{0x204, "PortSettingA"}, {0x258, "PortSettingB"}, {0x2AC, "PortSettingC"},
                                     {0x300, "PortSettingD"}, {0x3A8, "PortSettingE"}, {0x3FC, "PortSettingF"},
                                     {0x91B, "PortSettingG"}, {0x96F, "PortSettingH"}, {0x9C3, "PortSettingI"}};
  if (Offset < 0x048) return "PortMapEnable[" + std::to_string(Offset) + "]";
  if (Offset < 0x048 + 2 * 42) {
    *Width = 2;
    // Each port-map entry is two bytes, so offset 0x04B gives (0x4B - 0x48) / 2 = 1, which is
    // PortMapPort[1], with Width set to 2.
    size_t K = (Offset - 0x048) / 2;
    return "PortMapPort[" + std::to_string(K) + "]";
  }
  for (const PortArray &A : Arrays) {
    // The index is a byte index within the array, so 0x206 gives PortSettingA[2].
    if (Offset >= A.Base && Offset < A.Base + 84) return std::string(A.Name) + "[" + std::to_string(Offset - A.Base) + "]";
  }
  if (Offset >= 0x4A4 && Offset < 0x4A4 + 20) {
    // The group codes are five groups of four bytes; offset 0x4A9 gives 5 / 4 = 1 and 5 % 4 = 1,
    // which is PortGroupCode[1][1].
    size_t G = (Offset - 0x4A4) / 4, S = (Offset - 0x4A4) % 4;
    return "PortGroupCode[" + std::to_string(G) + "][" + std::to_string(S) + "]";
  }
  switch (Offset) {
    case 0x826: return "RevisionOneFlag";
    case 0x11FD: return "PortKindSelect[3]";
    case 0x11FE: return "PortKindSelect[4]";
    case 0x120B: return "PortKindSelect[26]";
    case 0x120C: return "PortKindSelect[27]";
    case 0x120D: return "PortKindSelect[28]";
    case 0x120E: return "PortKindSelect[29]";
    case 0x12CD: return "FixedEnableFlag";
    // Any offset with no name prints as at least three hex digits.
    default: return "byte " + Hex(Offset, 3);
  }
}

std::string FormatMac(const std::array<uint8_t, 6> &Mac) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%02X-%02X-%02X-%02X-%02X-%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Buf;
}

std::string PadName(uint32_t Pad) { return Hex(Pad, 8); }

std::vector<ReportBit> DecodeReport(uint8_t Report, const std::string &Branch) {
  // A set bit gives kind 3 and a clear bit gives kind 4.
  auto Kind = [&](unsigned Bit) { return (Report >> Bit) & 1 ? 3u : 4u; };
  std::vector<ReportBit> Out;
  // Branch "B" maps bits 0 and 1 to ports 4 and 3, and every other branch maps them to 26 and 27.
  // Only "A" adds bits 4 and 5, so "A" yields six entries and every other branch yields four.
  if (Branch == "B") {
    Out.push_back({0, 4, Kind(0)});
    Out.push_back({1, 3, Kind(1)});
  } else {
    Out.push_back({0, 26, Kind(0)});
    Out.push_back({1, 27, Kind(1)});
  }
  Out.push_back({2, 28, Kind(2)});
  Out.push_back({3, 29, Kind(3)});
  if (Branch == "A") {
    Out.push_back({4, 4, Kind(4)});
    Out.push_back({5, 3, Kind(5)});
  }
  return Out;
}

}  // namespace korvane
