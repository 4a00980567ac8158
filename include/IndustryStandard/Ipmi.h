// IPMI 2.0: the network functions and commands this board uses, and the bus
// byte of a Master Write-Read request.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINT8 IPMI_NETFN_APP = 0x06;
constexpr UINT8 IPMI_NETFN_OEM = 0x30;
constexpr UINT8 IPMI_APP_MASTER_WRITE_READ = 0x52;

// Master Write-Read request bytes (IPMI 2.0, "Master Write-Read" command).
// Bus byte: channel in bits 7..4, bus ID in bits 3..1, 1 in bit 0 for a
// private bus. Slave address in 8-bit form (7-bit address << 1).
constexpr UINT8 IpmiPrivateBus(UINT8 Channel, UINT8 BusId) {
  return UINT8((Channel << 4) | (BusId << 1) | 1);
}
