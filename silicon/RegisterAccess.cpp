/*
 * Dispatches register accesses described by a RegAccessDescriptor through RegAccessTable, whose
 * column is picked by the type in the descriptor's attribute: 0 for one PCI Express register, 1
 * for a run of them, 2 for a processor configuration register. A PCI Express address is the
 * segment's base plus the masked configuration offset. The base comes from the host data record
 * when the descriptor points at one, otherwise from the platform's segment table token, otherwise
 * from the built-in table, and the PCI Express base token replaces a base of 0. Block transfers
 * pass CheckBlockAccess before any access. Modify operations read, merge byte masks and write
 * back.
 */
#include "RegisterAccess.h"

#include "Chipset/ChipsetFunctions.h"
#include "Board/ConfigTokens.h"
#include "Csr.h"
#include "HardwareAccess.h"
#include "ConfigTokenAccess.h"

namespace KORVANE_NS {

// Built-in segment table that SegmentBase falls back on when the platform token gives no table or
// one of length 0. Its header length is the size of the whole layout, so TableEntryBase sees every
// entry listed here.
const DefaultSegmentTableLayout DefaultSegmentTable = {
    {{'M', 'C', 'F', 'G'}, sizeof(DefaultSegmentTableLayout), {0x01, 0x08, 0xFF, 0x00, 0, 0, 0, 0}},
    {
        {0x80000000, 0, 0, 0, 0xFF, 0},
        {0, 0, 1, 0, 0xFF, 0},
        {0, 0, 2, 0, 0xFF, 0},
        {0, 0, 3, 0, 0xFF, 0},
        {0, 0, 4, 0, 0xFF, 0},
        {0, 0, 5, 0, 0xFF, 0},
        {0, 0, 6, 0, 0xFF, 0},
        {0, 0, 7, 0, 0xFF, 0},
    },
};

namespace {

// CheckBlockAccess keeps every element start at or below this, so a run never wraps the 32-bit
// address.
constexpr UINT32 ADDRESS_LIMIT = 0xFFFFFFFF;      // top of the module's address space
constexpr UINT32 SEGMENT_TABLE_HEADER_SIZE = sizeof(SegmentTableHeader);

UINT32 SegmentOf(const RegAccessDescriptor *Descriptor) { return PcieLocationFields::Segment::Get(Descriptor->Location); }
UINT32 BlockCountOf(const RegAccessDescriptor *Descriptor) {
  return PcieLocationFields::BlockCount::Get(Descriptor->Location);
}
UINT32 WidthOf(const RegAccessDescriptor *Descriptor) { return RegAttrWidth(Descriptor->Attribute); }

// Entry Segment of a segment table whose length field says how many entries
// follow the header; a segment the table does not hold reads as base 0.
UINT64 TableEntryBase(const SegmentTableHeader *Table, UINT32 Segment) {
  // A length not larger than the header gives no entries instead of underflowing; a header
  // followed by two entries' worth of bytes gives 2.
  UINT32 Entries = Table->Length <= SEGMENT_TABLE_HEADER_SIZE
                       ? 0
                       : (Table->Length - SEGMENT_TABLE_HEADER_SIZE) / sizeof(SegmentTableEntry);
  if (Segment >= Entries) {
    return 0;
  }
  // Entries start right after the header.
  const SegmentTableEntry *Entry = reinterpret_cast<const SegmentTableEntry *>(Table + 1) + Segment;
  return (static_cast<UINT64>(Entry->BaseHigh) << 32) | Entry->BaseLow;
}

// Only the low 32 bits of the token are used.
UINT32 PcieBaseToken() { return static_cast<UINT32>(TokenGet64(TOKEN_PCIE_BASE)); }

// One element between a register and a buffer position. 64-bit elements move
// as two 32-bit accesses, the lower address first.
VOID ReadElement(uintptr_t Address, UINT32 Size, UINT8 *Buffer) {
  switch (Size) {
    case 0: {
      UINT8 V = MmioRead8(Address);
      __builtin_memcpy(Buffer, &V, sizeof V);
      break;
    }
    case 1: {
      UINT16 V = MmioRead16(Address);
      __builtin_memcpy(Buffer, &V, sizeof V);
      break;
    }
    case 2: {
      UINT32 V = MmioRead32(Address);
      __builtin_memcpy(Buffer, &V, sizeof V);
      break;
    }
    default: {
      UINT32 Low = MmioRead32(Address);
      UINT32 High = MmioRead32(Address + 4);
      __builtin_memcpy(Buffer, &Low, sizeof Low);
      __builtin_memcpy(Buffer + 4, &High, sizeof High);
      break;
    }
  }
}

// Mirror of ReadElement with the same size codes and the same lower-address-first order for 64-bit
// elements.
VOID WriteElement(uintptr_t Address, UINT32 Size, const UINT8 *Buffer) {
  switch (Size) {
    case 0: {
      UINT8 V;
      __builtin_memcpy(&V, Buffer, sizeof V);
      MmioWrite8(Address, V);
      break;
    }
    case 1: {
      UINT16 V;
      __builtin_memcpy(&V, Buffer, sizeof V);
      MmioWrite16(Address, V);
      break;
    }
    case 2: {
      UINT32 V;
      __builtin_memcpy(&V, Buffer, sizeof V);
      MmioWrite32(Address, V);
      break;
    }
    default: {
      UINT32 Low;
      UINT32 High;
      __builtin_memcpy(&Low, Buffer, sizeof Low);
      __builtin_memcpy(&High, Buffer + 4, sizeof High);
      MmioWrite32(Address, Low);
      MmioWrite32(Address + 4, High);
      break;
    }
  }
}

// A single access moves 8, 16 or 32 bits for width codes 0, 1, 2 and 64 bits
// for every other code.
UINT32 SingleElementSize(UINT32 Width) { return Width <= REG_WIDTH_32 ? Width : REG_WIDTH_64; }

// ---- PCI Express, single register (type 0) --------------------------------

EFI_STATUS EFIAPI PcieGetAddress(RegAccessDescriptor *Descriptor, UINTN *Address) {
  *Address = static_cast<UINTN>(static_cast<UINT32>(SegmentBase(Descriptor) + (Descriptor->Address & PCI_CONFIG_ADDRESS_MASK)));
  // Always succeeds. The sum is cut to 32 bits before it is widened, so the address stays within
  // the module's 32-bit space.
  return EFI_SUCCESS;
}

// Moves one element and ignores any block count in the location word.
EFI_STATUS EFIAPI PcieRead(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  UINTN Address = 0;
  PcieGetAddress(Descriptor, &Address);
  ReadElement(Address, SingleElementSize(WidthOf(Descriptor)), static_cast<UINT8 *>(Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcieWrite(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  UINTN Address = 0;
  PcieGetAddress(Descriptor, &Address);
  WriteElement(Address, SingleElementSize(WidthOf(Descriptor)), static_cast<const UINT8 *>(Buffer));
  return EFI_SUCCESS;
}

// Read, merge, write back. A block descriptor is modified as one element at
// its start address.
EFI_STATUS EFIAPI PcieModify(RegAccessDescriptor *Descriptor, const UINT8 *AndMask, const UINT8 *OrMask) {
  UINT32 Width = WidthOf(Descriptor);
  // Codes above 64 bits, such as the FIFO and fill codes, are refused before anything is read.
  // Value holds up to 8 bytes, and 1 << Width gives the byte count: code 2 merges 4 bytes.
  if (Width > REG_WIDTH_64) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Value[8] = {};
  PcieRead(Descriptor, Value);
  MergeBytes(Value, AndMask, OrMask, 1u << Width);
  PcieWrite(Descriptor, Value);
  return EFI_SUCCESS;
}

// ---- PCI Express, run of registers (type 1) -------------------------------

struct BlockSteps {
  UINT32 Size;         // element size code 0-3
  UINT32 DeviceStep;   // bytes the register address advances
  UINT32 BufferStep;   // bytes the buffer position advances
};

// The low two bits of the width give the element size. Fill codes advance only the device address,
// so one buffer element goes to each register. FIFO codes advance only the buffer, so one register
// is read or written repeatedly. All lower codes advance both.
BlockSteps StepsOf(UINT32 Width) {
  UINT32 Size = Width & 3;
  UINT32 Bytes = 1u << Size;
  if (Width >= REG_WIDTH_FILL_8) {
    return {Size, Bytes, 0};
  }
  if (Width >= REG_WIDTH_FIFO_8) {
    return {Size, 0, Bytes};
  }
  return {Size, Bytes, Bytes};
}

// Every check runs before the first access. A count of 0 passes the checks and moves nothing.
EFI_STATUS PcieBlockTransfer(RegAccessDescriptor *Descriptor, UINT8 *Buffer, BOOLEAN Write) {
  UINT32 Count = BlockCountOf(Descriptor);
  UINT32 Width = WidthOf(Descriptor);
  UINTN Start = 0;
  PcieGetAddress(Descriptor, &Start);
  EFI_STATUS Status = CheckBlockAccess(Count, Width, static_cast<UINT32>(Start), Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BlockSteps Steps = StepsOf(Width);
  UINT32 Address = static_cast<UINT32>(Start);
  for (UINT32 I = 0; I < Count; I++) {
    if (Write) {
      WriteElement(Address, Steps.Size, Buffer);
    } else {
      ReadElement(Address, Steps.Size, Buffer);
    }
    // CheckBlockAccess has bounded the last start address, so this 32-bit sum cannot wrap inside
    // the loop.
    Address += Steps.DeviceStep;
    Buffer += Steps.BufferStep;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcieBlockRead(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  return PcieBlockTransfer(Descriptor, static_cast<UINT8 *>(Buffer), FALSE);
}

EFI_STATUS EFIAPI PcieBlockWrite(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  return PcieBlockTransfer(Descriptor, static_cast<UINT8 *>(Buffer), TRUE);
}

// ---- Processor configuration registers (type 2) ---------------------------

EFI_STATUS EFIAPI CsrRead(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  UINTN Address = 0;
  CsrGetAddress(Descriptor, &Address);
  ReadElement(Address, SingleElementSize(WidthOf(Descriptor)), static_cast<UINT8 *>(Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CsrWrite(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  UINTN Address = 0;
  CsrGetAddress(Descriptor, &Address);
  WriteElement(Address, SingleElementSize(WidthOf(Descriptor)), static_cast<const UINT8 *>(Buffer));
  return EFI_SUCCESS;
}

// The address is translated once; the width code comes from the CSR address.
EFI_STATUS EFIAPI CsrModify(RegAccessDescriptor *Descriptor, const UINT8 *AndMask, const UINT8 *OrMask) {
  UINTN Address = 0;
  CsrGetAddress(Descriptor, &Address);
  // Only the low two bits of the width are used, so no code is refused here; 1 << Size bytes are
  // merged.
  UINT32 Size = WidthOf(Descriptor) & 3;
  UINT8 Value[8] = {};
  ReadElement(Address, Size, Value);
  MergeBytes(Value, AndMask, OrMask, 1u << Size);
  WriteElement(Address, Size, Value);
  return EFI_SUCCESS;
}

// Fills the type-2 GetAddress slot of the table by forwarding to CsrGetAddress.
EFI_STATUS EFIAPI CsrGetAddressSlot(RegAccessDescriptor *Descriptor, UINTN *Address) {
  return CsrGetAddress(Descriptor, Address);
}

// The type indexes each row of RegAccessTable, so any type at or above REG_TYPE_COUNT is refused
// by every public entry point.
BOOLEAN TypeKnown(const RegAccessDescriptor *Descriptor) {
  return RegAttrType(Descriptor->Attribute) < REG_TYPE_COUNT;
}

}  // namespace

// Rows are GetAddress, Read, Write and Modify; columns are types 0, 1 and 2. Type 1 shares the
// single-register GetAddress and Modify.
const RegAccessOperations RegAccessTable = {
    {PcieGetAddress, PcieGetAddress, CsrGetAddressSlot},
    {PcieRead, PcieBlockRead, CsrRead},
    {PcieWrite, PcieBlockWrite, CsrWrite},
    {PcieModify, PcieModify, CsrModify},
};

// With host data, segment s uses that record's two halves, and a segment of 8 or more reads as 0.
// Either 0 falls through to the base token. The result keeps only the low 32 bits.
UINT32 SegmentBase(const RegAccessDescriptor *Descriptor) {
  UINT32 Segment = SegmentOf(Descriptor);
  UINT64 Base = 0;
  if (Descriptor->HostData != nullptr) {
    const HostData *Host = static_cast<const HostData *>(Descriptor->HostData);
    if (Segment < HOST_MAX_SOCKETS) {
      Base = (static_cast<UINT64>(Host->SegmentBaseHigh[Segment]) << 32) | Host->SegmentBaseLow[Segment];
    }
  } else {
    const SegmentTableHeader *Platform =
        static_cast<const SegmentTableHeader *>(TokenGetPtr(TOKEN_PCIE_SEGMENT_TABLE));
    // A platform table whose length is 0 counts as absent.
    if (Platform != nullptr && Platform->Length != 0) {
      Base = TableEntryBase(Platform, Segment);
    } else {
      Base = TableEntryBase(&DefaultSegmentTable.Header, Segment);
    }
  }
  if (Base == 0) {
    Base = PcieBaseToken();
  }
  return static_cast<UINT32>(Base);
}

// Example: a 32-bit width (Size 2) and Count 4 give MaxIndex 0x3FFFFFFF, and the highest accepted
// start is (0x3FFFFFFF - 3) << 2 = 0xFFFFFFF0, whose four elements end at 0xFFFFFFFF.
EFI_STATUS CheckBlockAccess(UINT32 Count, UINT32 Width, UINT64 Address, const VOID *Buffer) {
  // guard: register-descriptor-refused
  if (Buffer == nullptr || Width >= REG_WIDTH_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  if (Width >= REG_WIDTH_FIFO_8 && Width <= REG_WIDTH_FIFO_64) {
    Count = 1;  // the device address stays put: one element's worth of range
  }
  UINT32 Size = Width & 3;
  UINT64 Stride = 1ull << Size;
  // The start address must be a multiple of the element size.
  if ((Address & (Stride - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // With no elements, only the start itself is bounded.
  if (Count == 0) {
    if (Address > ADDRESS_LIMIT) {
      return EFI_UNSUPPORTED;
    }
  } else {
    UINT64 MaxIndex = ADDRESS_LIMIT >> Size;
    // Rejects runs longer than the address space before MaxIndex - Count + 1 could underflow.
    if (MaxIndex < static_cast<UINT64>(Count) - 1) {
      return EFI_UNSUPPORTED;
    }
    if (Address > ((MaxIndex - Count + 1) << Size)) {
      return EFI_UNSUPPORTED;
    }
  }
  // Buffer alignment stops at 4, because 64-bit elements move as two 32-bit parts.
  UINTN BufferAlign = Stride < 4 ? static_cast<UINTN>(Stride) : 4;
  if ((reinterpret_cast<UINTN>(Buffer) & (BufferAlign - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// A null AND mask keeps every bit, and a null OR mask sets none. At most 8 bytes are merged.
// Example: value 0x5A with AND 0xF0 and OR 0x03 gives 0x53.
VOID MergeBytes(UINT8 *Value, const UINT8 *AndMask, const UINT8 *OrMask, UINT32 Count) {
  for (UINT32 I = 0; I < Count && I < 8; I++) {
    UINT8 And = AndMask != nullptr ? AndMask[I] : 0xFF;
    UINT8 Or = OrMask != nullptr ? OrMask[I] : 0;
    Value[I] = static_cast<UINT8>((Value[I] & And) | Or);
  }
}

EFI_STATUS RegGetAddress(RegAccessDescriptor *Descriptor, UINTN *Address) {
  if (!TypeKnown(Descriptor)) {
    return EFI_INVALID_PARAMETER;
  }
  // Each public entry point checks the type first and then calls the function in the table row's
  // column for that type.
  return RegAccessTable.GetAddress[RegAttrType(Descriptor->Attribute)](Descriptor, Address);
}

EFI_STATUS RegRead(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  if (!TypeKnown(Descriptor)) {
    return EFI_INVALID_PARAMETER;
  }
  return RegAccessTable.Read[RegAttrType(Descriptor->Attribute)](Descriptor, Buffer);
}

EFI_STATUS RegWrite(RegAccessDescriptor *Descriptor, VOID *Buffer) {
  if (!TypeKnown(Descriptor)) {
    return EFI_INVALID_PARAMETER;
  }
  return RegAccessTable.Write[RegAttrType(Descriptor->Attribute)](Descriptor, Buffer);
}

EFI_STATUS RegModify(RegAccessDescriptor *Descriptor, const UINT8 *AndMask, const UINT8 *OrMask) {
  if (!TypeKnown(Descriptor)) {
    return EFI_INVALID_PARAMETER;
  }
  return RegAccessTable.Modify[RegAttrType(Descriptor->Attribute)](Descriptor, AndMask, OrMask);
}

// Returns 0 whenever RegGetAddress fails, including for an unknown type.
UINTN RegGetAddressByType(RegAccessDescriptor *Descriptor) {
  UINTN Address = 0;
  if (EFI_ERROR(RegGetAddress(Descriptor, &Address))) {
    return 0;
  }
  return Address;
}

// The chipset's functions are plain PCI Express registers: their address is
// computed here directly, so a module that needs only this carries none of
// the service's other targets.
UINTN ChipsetConfigAddress(UINT32 Function) {
  // The descriptor has both location arguments 0 and no host data, so SegmentBase takes the base
  // from the segment tables or the base token.
  RegAccessDescriptor Descriptor = {PciConfigOffset(CHIPSET_BUS, CHIPSET_DEVICE, Function, 0), PcieLocationWord(0, 0),
                                    RegAttribute(REG_TYPE_PCIE, REG_WIDTH_32), nullptr};
  UINTN Address = 0;
  PcieGetAddress(&Descriptor, &Address);
  return Address;
}

}  // namespace KORVANE_NS
