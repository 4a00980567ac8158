#include "VpdReader.h"

#include "DxeModuleState.h"
#include "PciAccess.h"
#include "PciConfigAccess.h"

namespace KORVANE_NS {

namespace {

// The capability list in configuration space.
constexpr UINT8 CAPABILITY_ID_INVALID = 0xFF;  // what an absent function answers
constexpr UINT32 CAPABILITY_WALK_LIMIT = 48;   // a 256-byte space holds no more
// The data register follows the address register.
constexpr UINT32 VPD_DATA_FROM_ADDRESS = PCI_VPD_DATA - PCI_VPD_ADDRESS;
constexpr UINT32 VPD_POLLS = 10002;

// Resource tags.
constexpr UINT8 TAG_IDENTIFIER = 0x82;
constexpr UINT8 TAG_READ_ONLY = 0x90;
constexpr UINT8 TAG_READ_WRITE = 0x91;
constexpr UINT8 TAG_END = 0x78;
constexpr UINT32 LARGE_HEADER = 3;  // tag and 16-bit length
constexpr UINT32 FIELD_HEADER = 3;  // two keyword characters and a length

constexpr CHAR8 VPD_SIGNATURE[4] = {'_', 'V', 'P', 'D'};
constexpr UINT16 VPD_RECORD_VERSION = 2;

// Reading state of one walk: VPD bytes below ReadEnd are in the image.
struct VpdCursor {
  UINTN AddressRegister;
  VpdWorkRecord *Record;
  UINT32 ReadEnd;
};

UINT8 ImageByte(const VpdCursor &C, UINT32 Position) {
  return C.Record->Image[static_cast<UINT32>(C.Record->ImageOffset) + Position];
}

UINT16 ImageWord(const VpdCursor &C, UINT32 Position) {
  return static_cast<UINT16>(ImageByte(C, Position) | (ImageByte(C, Position + 1) << 8));
}

// Reads, in address order, every dword that covers VPD bytes up to and
// including Last and has not been read yet. Nothing is read past the VPD
// address space or stored past the image.
EFI_STATUS ReadThrough(VpdCursor &C, UINT32 Last) {
  // guard: vpd-walk-bound
  if (Last >= VPD_ADDRESS_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Guard = 0; Guard < VPD_ADDRESS_LIMIT / 4 && C.ReadEnd <= Last; Guard++) {
    UINT32 Address = C.ReadEnd;
    UINT32 At = static_cast<UINT32>(C.Record->ImageOffset) + Address;
    if (At + 4 > VPD_IMAGE_SIZE) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 Value = 0;
    EFI_STATUS Status = VpdReadDword(C.AddressRegister, static_cast<UINT16>(Address), &Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINT32 I = 0; I < 4; I++) {
      C.Record->Image[At + I] = static_cast<UINT8>(Value >> (8 * I));
    }
    C.ReadEnd = Address + 4;
  }
  return EFI_SUCCESS;
}

// Copies the announced entries, starting with the "V2" field at Field and
// going on with the fields that follow it, whatever their keywords. Every
// entry is read before the first is copied, so a failed read leaves the
// area as it was.
EFI_STATUS CopyEntries(VpdCursor &C, UINT32 Field, UINT8 *Area) {
  UINT32 Count = C.Record->EntryCount;
  // guard: vpd-count-capped
  if (Count > MAC_TEXT_ENTRIES) {
    Count = MAC_TEXT_ENTRIES;
  }
  UINT32 At = Field;
  for (UINT32 K = 0; K < Count; K++) {
    EFI_STATUS Status = ReadThrough(C, At + 2);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Length = ImageByte(C, At + 2);
    Status = ReadThrough(C, At + 2 + Length);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    At += FIELD_HEADER + Length;
  }
  At = Field;
  for (UINT32 K = 0; K < Count; K++) {
    UINT32 Length = ImageByte(C, At + 2);
    // A field longer than an entry gives its first twelve characters.
    // guard: vpd-entry-cut-to-twelve
    UINT32 Copy = Length < MAC_TEXT_ENTRY_SIZE ? Length : static_cast<UINT32>(MAC_TEXT_ENTRY_SIZE);
    for (UINT32 I = 0; I < Copy; I++) {
      Area[K * MAC_TEXT_ENTRY_SIZE + I] = ImageByte(C, At + FIELD_HEADER + I);
    }
    At += FIELD_HEADER + Length;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS VpdReadDword(UINTN AddressRegister, UINT16 Address, UINT32 *Out) {
  if (Address >= VPD_ADDRESS_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  // Written with the flag clear; the device sets it once the data register
  // holds the dword. Polled back to back; no timer is involved.
  PciWrite16(AddressRegister, Address);
  // guard: vpd-flag-bound
  for (UINT32 Poll = 0; Poll < VPD_POLLS; Poll++) {
    if ((PciRead16(AddressRegister) & PCI_VPD_ADDRESS_FLAG) != 0) {
      *Out = PciRead32(AddressRegister + VPD_DATA_FROM_ADDRESS);
      return EFI_SUCCESS;
    }
  }
  return EFI_LOAD_ERROR;
}

EFI_STATUS ParseVpdMacEntries(UINTN AddressRegister, VpdWorkRecord *Record, UINT8 *Area) {
  VpdCursor C = {AddressRegister, Record, 0};

  EFI_STATUS Status = ReadThrough(C, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ImageByte(C, 0) != TAG_IDENTIFIER) {
    return EFI_NOT_FOUND;
  }
  Status = ReadThrough(C, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Position = LARGE_HEADER + ImageWord(C, 1);

  // Every resource moves the position on by at least its header, and the
  // position never passes the VPD address space, so the walk ends.
  for (UINT32 Guard = 0; Guard < VPD_ADDRESS_LIMIT; Guard++) {
    Status = ReadThrough(C, Position);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 Tag = ImageByte(C, Position);
    if (Tag == TAG_END) {
      break;
    }
    Status = ReadThrough(C, Position + 2);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Length = ImageWord(C, Position + 1);
    // guard: vpd-tag-unknown
    if (Tag != TAG_READ_ONLY && Tag != TAG_READ_WRITE) {
      return EFI_INVALID_PARAMETER;
    }
    if (Length == 0) {
      break;
    }
    // The whole resource is read, VPD-W included; only VPD-R is searched.
    Status = ReadThrough(C, Position + 2 + Length);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Tag == TAG_READ_ONLY) {
      // The search starts at the tag byte itself; a later keyword replaces
      // an earlier one.
      bool HaveV2 = false;
      UINT32 V2 = 0;
      for (UINT32 I = 0; I + 1 < Length; I++) {
        UINT8 First = ImageByte(C, Position + I);
        UINT8 Second = ImageByte(C, Position + I + 1);
        if (First == 'V' && Second == 'A') {
          Record->EntryCount = static_cast<UINT8>(ImageByte(C, Position + I + 3) - '0');
        } else if (First == 'V' && Second == '2') {
          V2 = Position + I;
          HaveV2 = true;
        }
      }
      if (!HaveV2) {
        return EFI_SUCCESS;
      }
      Status = CopyEntries(C, V2, Area);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Position += LARGE_HEADER + Length;
  }
  Record->ImageOffset = static_cast<UINT16>(Record->ImageOffset + Position + 1);
  return EFI_SUCCESS;
}

EFI_STATUS ReadVpdMacText(UINT8 Bus, UINT8 *Area) {
  EFI_BOOT_SERVICES *Bs = gDxe.BootServices;
  VOID *Buffer = nullptr;
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, VPD_IMAGE_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Bs->SetMem(Buffer, VPD_IMAGE_SIZE, 0);

  VpdWorkRecord Record = {};
  for (UINTN I = 0; I < sizeof(VPD_SIGNATURE); I++) {
    Record.Signature[I] = VPD_SIGNATURE[I];
  }
  Record.Version = VPD_RECORD_VERSION;
  Record.Image = static_cast<UINT8 *>(Buffer);

  UINTN Config = PciConfigAddress(Bus, 0, 0, 0);
  UINT8 Pointer = PciRead8(Config + PCI_CAPABILITIES_POINTER);
  UINT8 Id = 0;
  bool Found = false;
  // guard: capability-list-loop
  for (UINT32 Visited = 0; Visited < CAPABILITY_WALK_LIMIT; Visited++) {
    Pointer = static_cast<UINT8>(Pointer & PCI_CAPABILITY_POINTER_MASK);
    if (Pointer == 0 || Id == CAPABILITY_ID_INVALID) {
      break;
    }
    Id = PciRead8(Config + Pointer + PCI_CAPABILITY_ID);
    if (Id == PCI_CAP_ID_VPD) {
      Found = true;
      break;
    }
    Pointer = PciRead8(Config + Pointer + PCI_CAPABILITY_NEXT);
  }

  if (Found) {
    Status = ParseVpdMacEntries(Config + Pointer + PCI_VPD_ADDRESS, &Record, Area);
    if (!EFI_ERROR(Status)) {
      Record.TotalLength = Record.ImageOffset;
    }
  } else {
    Status = EFI_LOAD_ERROR;
  }

  Bs->FreePool(Buffer);
  return Status;
}

}  // namespace KORVANE_NS
