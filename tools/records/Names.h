// How the report names what it shows: statuses, configuration tokens,
// configuration block fields, network addresses, pads, the bits of the
// port-kind report and hexadecimal values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

std::string Hex(uint64_t Value, int Digits = 0);
// 268435455 as "268,435,455".
std::string Grouped(uint64_t Value);
std::string StatusName(uint64_t Status);
std::string TokenName(uint32_t Token);
std::string BlockFieldName(size_t Offset, unsigned *Width);
// The same name as text kept for the life of the process: each offset's name
// is formatted once.
const char *BlockFieldNameText(size_t Offset);
std::string FormatMac(const std::array<uint8_t, 6> &Mac);
std::string PadName(uint32_t Pad);

// Ports that a bit of the port-kind report describes, by card branch.
struct ReportBit {
  unsigned Bit;
  unsigned Port;
  unsigned Kind;  // 3 when the bit is set, 4 when clear
};
std::vector<ReportBit> DecodeReport(uint8_t Report, const std::string &Branch);

}  // namespace korvane
