// The VPD as the network address hook read it, walked by the firmware's
// rules: what the why lines and the guard marks tell about a VPD whose text
// a port could not use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane {

// The walk: the
// identifier string (tag 0x82) first, then VPD-R (0x90) and VPD-W (0x91)
// resources up to the end tag (0x78); in VPD-R the last "VA" gives the entry
// count as one ASCII digit, and the entries are the "V2" field and the
// fields after it, each cut to twelve characters in a zero-filled area.
constexpr unsigned VPD_ENTRY_SIZE = 12;    // characters of an address entry
constexpr unsigned VPD_AREA_ENTRIES = 20;  // entries the firmware's text area holds

struct VpdWalk {
  enum Stop { Ended, FirstTagNotIdentifier, TagNotResource, PastAddressSpace } End = Ended;
  uint32_t TagAt = 0;  // where the walk stopped
  uint8_t Tag = 0;
  uint32_t Length = 0;
  bool HaveCount = false;  // a "VA" keyword
  uint8_t CountByte = 0;   // its character
  unsigned Announced = 0;  // entries the count announces (its character less '0')
  unsigned Count = 0;      // entries copied (the count, at most the area's)
  bool HaveV2 = false;
  std::vector<std::string> Entries;  // as copied, twelve bytes each
  std::vector<uint32_t> EntryLengths;
};

// Bytes: the VPD bytes read, by VPD address (records/Evidence.h).
VpdWalk WalkVpd(const std::map<uint16_t, uint8_t> &Bytes);

}  // namespace korvane
