// The descriptor both register access services take (the pre-memory
// module's own and the platform's driver-phase protocol): which register,
// of which kind, at which width.
#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// Register access descriptor: address, location, attribute and host data.
struct RegAccessDescriptor {
  UINT32 Address;
  UINT32 Location;
  UINT32 Attribute;
  VOID *HostData;
};

// Attribute word: the target type and the width code.
namespace RegAttributeFields {
using Type = BitField<UINT32, 0, 8>;
using Width = BitField<UINT32, 8, 4>;
}  // namespace RegAttributeFields

// Target types.
enum RegAccessType : UINT32 {
  REG_TYPE_PCIE = 0,        // one PCI Express configuration register
  REG_TYPE_PCIE_BLOCK = 1,  // a run of them
  REG_TYPE_CSR = 2,         // a processor configuration register
  REG_TYPE_COUNT = 3,
};

// Width codes: element size in bits 0-1 (8, 16, 32, 64 bits). Codes 4-7 keep
// the device address fixed during a block access, codes 8-11 the buffer
// position; codes 0-3 advance both.
enum RegAccessWidth : UINT32 {
  REG_WIDTH_8 = 0,
  REG_WIDTH_16 = 1,
  REG_WIDTH_32 = 2,
  REG_WIDTH_64 = 3,
  REG_WIDTH_FIFO_8 = 4,
  REG_WIDTH_FIFO_64 = 7,
  REG_WIDTH_FILL_8 = 8,
  REG_WIDTH_FILL_64 = 11,
  REG_WIDTH_LIMIT = 12,
};

constexpr UINT32 RegAttribute(UINT32 Type, UINT32 Width) {
  return RegAttributeFields::Type::Place(Type) | RegAttributeFields::Width::Place(Width);
}

// PCI Express targets: the address word is a configuration address (Pci.h);
// the location word holds the PCI segment and, for a block, the number of
// elements.
namespace PcieLocationFields {
using Segment = BitField<UINT32, 0, 16>;
using BlockCount = BitField<UINT32, 16, 16>;
}  // namespace PcieLocationFields

// Processor configuration register (CSR) targets. Address word: the register
// offset in its function's configuration space, a bit that only takes part in
// the translation cache's key, the width code, the pseudo-offset flag, the
// functional block and the box type. Location word: box instance and socket;
// the upper half only takes part in the cache comparison.
namespace CsrAddressFields {
using Offset = BitField<UINT32, 0, 12>;
using Carried = BitFlag<UINT32, 12>;
using Width = BitField<UINT32, 13, 2>;
using PseudoOffset = BitFlag<UINT32, 15>;
using FunctionalBlock = BitField<UINT32, 16, 8>;
using BoxType = BitField<UINT32, 24, 8>;
using Page = BitField<UINT32, 12, 20>;  // everything above the offset: the cache key
}  // namespace CsrAddressFields
namespace CsrLocationFields {
using Instance = BitField<UINT32, 0, 8>;
using Socket = BitField<UINT32, 8, 8>;
using Carried = BitField<UINT32, 16, 16>;
}  // namespace CsrLocationFields

#if defined(__x86_64__)
static_assert(sizeof(RegAccessDescriptor) == 24, "");
#else
static_assert(sizeof(RegAccessDescriptor) == 16, "");
#endif
static_assert(__builtin_offsetof(RegAccessDescriptor, HostData) == (sizeof(VOID *) == 8 ? 16 : 12), "");
