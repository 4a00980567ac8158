// Register access service of the pre-memory module: turns a register
// descriptor into a memory address and reads, writes or modifies the
// register there. Targets are a PCI Express configuration register, a run of
// them (block access) and a processor configuration register (CSR).
#pragma once
#include "Protocol/RegisterAccessDescriptor.h"
#include "HostData.h"
#include "IndustryStandard/Pci.h"

namespace KORVANE_NS {

// The descriptor's words are laid out in Protocol/RegisterAccessDescriptor.h
// (attribute, location, processor register address) and Pci.h
// (configuration address).
constexpr UINT32 RegAttrType(UINT32 Attribute) { return RegAttributeFields::Type::Get(Attribute); }
constexpr UINT32 RegAttrWidth(UINT32 Attribute) { return RegAttributeFields::Width::Get(Attribute); }

constexpr UINT32 PcieLocationWord(UINT32 Segment, UINT32 Count) {
  return PcieLocationFields::Segment::Place(Segment) | PcieLocationFields::BlockCount::Place(Count);
}

// The service's operations, one slot per operation and target type.
typedef EFI_STATUS(EFIAPI *REG_GET_ADDRESS)(RegAccessDescriptor *Descriptor, UINTN *Address);
typedef EFI_STATUS(EFIAPI *REG_READ)(RegAccessDescriptor *Descriptor, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *REG_WRITE)(RegAccessDescriptor *Descriptor, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *REG_MODIFY)(RegAccessDescriptor *Descriptor, const UINT8 *AndMask, const UINT8 *OrMask);

// Slot = 3 x operation + type, operations in the order get-address, read,
// write, modify.
struct RegAccessOperations {
  REG_GET_ADDRESS GetAddress[REG_TYPE_COUNT];
  REG_READ Read[REG_TYPE_COUNT];
  REG_WRITE Write[REG_TYPE_COUNT];
  REG_MODIFY Modify[REG_TYPE_COUNT];
};
static_assert(sizeof(RegAccessOperations) == 12 * sizeof(VOID *), "twelve operation slots");

extern const RegAccessOperations RegAccessTable;

// Dispatch by the descriptor's type. A type above 2 is refused with
// EFI_INVALID_PARAMETER (RegGetAddressByType gives 0) and nothing is touched.
EFI_STATUS RegGetAddress(RegAccessDescriptor *Descriptor, UINTN *Address);
EFI_STATUS RegRead(RegAccessDescriptor *Descriptor, VOID *Buffer);
EFI_STATUS RegWrite(RegAccessDescriptor *Descriptor, VOID *Buffer);
EFI_STATUS RegModify(RegAccessDescriptor *Descriptor, const UINT8 *AndMask, const UINT8 *OrMask);
UINTN RegGetAddressByType(RegAccessDescriptor *Descriptor);

// Configuration space of bus 0, device 31, function n (0 to 7) of the chipset.
UINTN ChipsetConfigAddress(UINT32 Function);

// 32-bit configuration base of the descriptor's segment.
UINT32 SegmentBase(const RegAccessDescriptor *Descriptor);

EFI_STATUS CheckBlockAccess(UINT32 Count, UINT32 Width, UINT64 Address, const VOID *Buffer);

// Value byte i := (byte i AND mask byte i) OR or-mask byte i, for i < Count.
// A missing mask leaves its side neutral (AND 0xFF, OR 0).
VOID MergeBytes(UINT8 *Value, const UINT8 *AndMask, const UINT8 *OrMask, UINT32 Count);

// PCI segment configuration bases, laid out as the ACPI MCFG table: a
// 16-byte header with the table length at byte 4, then 16-byte entries.
struct SegmentTableEntry {
  UINT32 BaseLow;
  UINT32 BaseHigh;
  UINT16 SegmentGroup;
  UINT8 StartBus;
  UINT8 EndBus;
  UINT32 Reserved;
};
static_assert(sizeof(SegmentTableEntry) == 16, "");

struct SegmentTableHeader {
  CHAR8 Signature[4];
  UINT32 Length;
  UINT8 Other[8];
};
static_assert(sizeof(SegmentTableHeader) == 16, "");

constexpr UINT32 DEFAULT_SEGMENT_COUNT = 8;
struct DefaultSegmentTableLayout {
  SegmentTableHeader Header;
  SegmentTableEntry Entries[DEFAULT_SEGMENT_COUNT];
};
static_assert(sizeof(DefaultSegmentTableLayout) == 144, "");

extern const DefaultSegmentTableLayout DefaultSegmentTable;

}  // namespace KORVANE_NS
