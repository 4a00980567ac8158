// The silicon host-data record that the platform's silicon initialisation
// fills and owns. A register descriptor may point at it: it then supplies
// the configuration base of each PCI segment (for processor registers the
// segment is the socket), the socket topology and the one-entry address
// cache of the processor register translation.
#pragma once
#include "KorvaneBase.h"

namespace KORVANE_NS {

constexpr UINT32 HOST_MAX_SOCKETS = 8;  // sockets and PCI segments the record describes
constexpr UINT32 HOST_SOCKET_BUSES = 6;  // bus 0 to bus 5 of each socket

struct HostData {
  UINT32 SegmentBaseLow[HOST_MAX_SOCKETS];
  UINT32 SegmentBaseHigh[HOST_MAX_SOCKETS];
  // Socket topology.
  UINT8 SocketBus[HOST_MAX_SOCKETS][HOST_SOCKET_BUSES];
  UINT8 CpuType;           // 0 for the processors the function table describes
  UINT32 SocketPresent;    // bit s: socket s is present
  UINT32 FpgaPresent;      // bit s: socket s carries the FPGA box
  UINT8 InstanceDivisor;   // splits box instances among devices and functions
  // One-entry address cache of the processor register translation.
  UINT8 CacheEnable;
  UINT32 CacheKey;         // CSR address AND 0xFFFFF000
  UINT32 CacheLocation;    // location word
  UINT32 CacheBase;        // translated address AND 0xFFFFF000
};

}  // namespace KORVANE_NS
