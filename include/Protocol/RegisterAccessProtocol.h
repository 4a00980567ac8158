// The platform's driver-phase register access protocol. The board module
// calls only its address operation: it takes a register access descriptor
// and returns the memory address of that register.
#pragma once
#include "Protocol/RegisterAccessDescriptor.h"

#define REGISTER_ACCESS_PROTOCOL_GUID {0xFD480A76, 0xB134, 0x4EF7, {0xAD, 0xFE, 0xB0, 0xE0, 0x54, 0x63, 0x98, 0x07}}

typedef UINTN(EFIAPI *REG_ACCESS_GET_ADDRESS)(RegAccessDescriptor *Descriptor);

// Only the address operation is typed; the members before it keep their place.
struct REGISTER_ACCESS_PROTOCOL {
  VOID *Slot0;
  VOID *Slot1;
  VOID *Slot2;
  REG_ACCESS_GET_ADDRESS GetAddress;  // 3
};
static_assert(__builtin_offsetof(REGISTER_ACCESS_PROTOCOL, GetAddress) == 3 * sizeof(VOID *), "");

// Attribute word of a 32-bit PCI Express configuration register.
constexpr UINT32 REG_ACCESS_PCIE_32 = RegAttribute(REG_TYPE_PCIE, REG_WIDTH_32);
static_assert(REG_ACCESS_PCIE_32 == 0x200, "type 0, width code 2");
