/*
 * Turns the values the report shows into text: hexadecimal and grouped numbers, UEFI status names,
 * token and configuration block field names, network addresses and port-kind report bits. Names
 * come from the board's token table and the block's field layout, and BlockFieldNameText keeps
 * each block name for the life of the process.
 */
#include "records/Names.h"

#include <cstdio>
#include <map>

#include "Board/BoardIoMap.h"
#include "Board/ConfigTokenTable.h"
#include "Board/PlatformConfigBlock.h"

namespace korvane {

std::string Hex(uint64_t Value, int Digits) {
  char Buf[32];
  // %0*llX pads to Digits hex digits, and 0 means no padding, so Hex(10) is "0xA" and Hex(10, 4)
  // is "0x000A".
  std::snprintf(Buf, sizeof Buf, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

std::string Grouped(uint64_t Value) {
  std::string Digits = std::to_string(Value), Out;
  for (size_t I = 0; I < Digits.size(); I++) {
    // A comma goes before a digit when the digits left are a multiple of three: for 1234567 it
    // goes before the 2 (six left) and the 5 (three left).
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
  uint64_t Code = Status & ~(1ull << 63);
  // An error status has bit 63 set and the rest is its index into Errors, so 0x8000000000000003
  // gives EFI_UNSUPPORTED; a code past the table, or a status with bit 63 clear, prints as hex.
  if ((Status >> 63) != 0 && Code < sizeof Errors / sizeof Errors[0] && Errors[Code] != nullptr) return Errors[Code];
  return Hex(Status);
}

std::string TokenName(uint32_t Token) {
  const ConfigTokenInfo *Info = FindConfigToken(Token);
  return Info != nullptr ? std::string(Info->Name) : "token " + std::to_string(Token);
}

// Field names of the configuration block, from its layout.
std::string BlockFieldName(size_t Offset, unsigned *Width) {
  *Width = 1;
  for (const PlatformConfigBlock::Field &F : PlatformConfigBlock::FIELDS) {
    size_t Elements = F.Count == 0 ? 1 : F.Count;
    // An array field covers Width times Count bytes; a field with Count 0 is a single value.
    if (Offset < F.Offset || Offset >= F.Offset + F.Width * Elements) continue;
    *Width = F.Width;
    if (F.Count == 0) return F.Name;
    size_t I = (Offset - F.Offset) / F.Width;
    char Buf[96];
    if (F.Row != 0) {
      // Row splits the element index in two (Row 4, element 6 gives [1][2]); without Row the index
      // is shifted by First.
      std::snprintf(Buf, sizeof Buf, "%s[%zu][%zu]", F.Name, I / F.Row, I % F.Row);
    } else {
      std::snprintf(Buf, sizeof Buf, "%s[%zu]", F.Name, size_t(F.First + I));
    }
    return Buf;
  }
  return "byte " + Hex(Offset, 3);
}

const char *BlockFieldNameText(size_t Offset) {
  // A node per offset met: its text does not move when others are added.
  static std::map<size_t, std::string> Names;
  auto It = Names.find(Offset);
  if (It == Names.end()) {
    unsigned Width = 1;
    It = Names.emplace(Offset, BlockFieldName(Offset, &Width)).first;
  }
  return It->second.c_str();
}

std::string FormatMac(const std::array<uint8_t, 6> &Mac) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%02X-%02X-%02X-%02X-%02X-%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Buf;
}

std::string PadName(uint32_t Pad) { return Hex(Pad, 8); }

std::vector<ReportBit> DecodeReport(uint8_t Report, const std::string &Branch) {
  auto Row = [&](const PortReportBit &R) { return ReportBit{R.Bit, R.Port, (Report >> R.Bit) & 1 ? 3u : 4u}; };
  std::vector<ReportBit> Out;
  // On the card's shared branch (B) the card's ports take the bits of the
  // first onboard ports.
  for (const PortReportBit &R : ONBOARD_PORT_REPORT_BITS) {
    const PortReportBit *Card = nullptr;
    for (const PortReportBit &C : CARD_SHARED_REPORT_BITS) {
      // Only on branch B does a card-shared bit of the same number replace the onboard row; branch
      // A appends the card's direct bits instead.
      if (Branch == "B" && C.Bit == R.Bit) Card = &C;
    }
    Out.push_back(Row(Card != nullptr ? *Card : R));
  }
  if (Branch == "A") {
    for (const PortReportBit &C : CARD_DIRECT_REPORT_BITS) Out.push_back(Row(C));
  }
  return Out;
}

}  // namespace korvane
