#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// The chipset's private configuration space: 64 KiB of registers for each
// sideband port, at a fixed place in memory.
constexpr UINT32 CHIPSET_PRIVATE_BASE = 0xFD000000;
constexpr UINT32 CHIPSET_PRIVATE_SIZE = 0x01000000;
namespace PrivateAddressFields {
using Offset = BitField<UINT32, 0, 16>;
using Port = BitField<UINT32, 16, 8>;
}  // namespace PrivateAddressFields

constexpr UINT32 PrivateRegisterAddress(UINT32 Port, UINT32 Offset) {
  return CHIPSET_PRIVATE_BASE | PrivateAddressFields::Port::Place(Port) | PrivateAddressFields::Offset::Place(Offset);
}
