/*
 * Keeps an SMBIOS structure table that tests build with Add, AddRaw, AddSlot and
 * AddAdditionalInformation, and serves it through two static EFIAPI functions placed in the
 * interface. Those functions reach the object through a file-level current pointer, which the
 * constructor and destructor stack the same way as in the setup-item model. FindRecord resolves a
 * type and a 1-based instance, lets a matching scripted Answer override the status and the copy,
 * and copies the structure into pool memory from the core's AllocatePool. Every call is appended
 * to FindCalls or DeleteCalls and reported to the machine's trace.
 */
#include "SmbiosEditModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
SmbiosEditProtocol *CurrentSmbios = nullptr;
const EFI_GUID SmbiosEditGuid = SMBIOS_EDIT_PROTOCOL_GUID;
// Handles at and above this value are reserved by the SMBIOS standard.
constexpr uint16_t FIRST_RESERVED_HANDLE = 0xFFFE;
}  // namespace

// Example: Formatted {9,4,0x00,0x01} with Strings {"A"} gives 09 04 00 01 'A' 00 00. With no
// strings it gives 09 04 00 01 00 00.
std::vector<uint8_t> SmbiosEditProtocol::Structure::Bytes() const {
  std::vector<uint8_t> Out = Formatted;
  for (const std::string &S : Strings) {
    Out.insert(Out.end(), S.begin(), S.end());
    Out.push_back(0);
  }
  if (Strings.empty()) {
    Out.push_back(0);
  }
  Out.push_back(0);
  return Out;
}

SmbiosEditProtocol::SmbiosEditProtocol(DxeCore &Owner) : Core(Owner) {
  Interface_.DeleteRecordByHandle = DeleteRecordByHandleService;
  Interface_.FindRecordByType = FindRecordByTypeService;
  Previous_ = CurrentSmbios;
  CurrentSmbios = this;
}

SmbiosEditProtocol::~SmbiosEditProtocol() {
  if (CurrentSmbios == this) {
    CurrentSmbios = Previous_;
  }
}

EFI_HANDLE SmbiosEditProtocol::Install() { return Core.Install(SmbiosEditGuid, &Interface_); }

// Tries handles from NextHandle_ upward, wrapping from 0xFFFD to 0, and returns the first one not
// in the table. If all 0xFFFE candidates are taken, it returns SMBIOS_HANDLE_NONE. NextHandle_
// also moves past handles that are taken, so the next call resumes after the last candidate tried.
uint16_t SmbiosEditProtocol::FreeHandle() {
  for (uint32_t Tries = 0; Tries < FIRST_RESERVED_HANDLE; Tries++) {
    uint16_t Candidate = NextHandle_;
    NextHandle_ = uint16_t(NextHandle_ + 1 >= FIRST_RESERVED_HANDLE ? 0 : NextHandle_ + 1);
    if (!Has(Candidate)) {
      return Candidate;
    }
  }
  return SMBIOS_HANDLE_NONE;
}

uint16_t SmbiosEditProtocol::AddRaw(const std::vector<uint8_t> &Formatted, const std::vector<std::string> &Strings) {
  // A formatted area shorter than the header has no type or handle bytes, so it is refused before
  // Structure reads them.
  if (Formatted.size() < SMBIOS_HEADER_SIZE) {
    return SMBIOS_HANDLE_NONE;
  }
  Structure S{Formatted, Strings};
  uint16_t Handle = S.Handle();
  // Handles 0xFFFE and above are reserved. A handle already present is refused, so each structure
  // added through here has a handle of its own.
  if (Handle >= FIRST_RESERVED_HANDLE || Has(Handle)) {
    return SMBIOS_HANDLE_NONE;
  }
  Table.push_back(std::move(S));
  return Handle;
}

uint16_t SmbiosEditProtocol::Add(uint8_t Type, const std::vector<uint8_t> &Body, const std::vector<std::string> &Strings,
                                 uint16_t Handle) {
  // Handle 0 asks for an allocated handle. When FreeHandle finds none, it yields
  // SMBIOS_HANDLE_NONE (0xFFFF), which AddRaw refuses as reserved.
  if (Handle == 0) {
    Handle = FreeHandle();
  }
  // The length lives in one byte: a 252-byte body plus the 4-byte header makes 256 and would wrap
  // to 0, so any body over 251 bytes is refused.
  if (SMBIOS_HEADER_SIZE + Body.size() > 0xFF) {
    return SMBIOS_HANDLE_NONE;
  }
  std::vector<uint8_t> Formatted{Type, uint8_t(SMBIOS_HEADER_SIZE + Body.size()), uint8_t(Handle),
                                 uint8_t(Handle >> 8)};
  Formatted.insert(Formatted.end(), Body.begin(), Body.end());
  return AddRaw(Formatted, Strings);
}

uint16_t SmbiosEditProtocol::AddSlot(const std::string &Designation, uint16_t SlotId, uint16_t Handle) {
  // The thirteen body bytes after the 4-byte header make the 17-byte formatted area. The
  // designation byte 1 refers to the single string passed.
  const std::vector<uint8_t> Body{
      1,                                     // designation: string 1
      0xB6,                                  // slot type: PCI Express Gen 3
      0x0D,                                  // data bus width: x16
      0x04,                                  // current usage: available
      0x04,                                  // slot length: long
      uint8_t(SlotId), uint8_t(SlotId >> 8),  // slot ID
      0x04,                                  // characteristics 1: 3.3 V
      0x01,                                  // characteristics 2: PME
      0x00, 0x00,                            // segment group
      0xFF,                                  // bus number: not known
      0xFF,                                  // device and function: not known
  };
  return Add(SMBIOS_TYPE_SYSTEM_SLOTS, Body, {Designation}, Handle);
}

uint16_t SmbiosEditProtocol::AddAdditionalInformation(const std::vector<uint16_t> &Referenced, uint16_t Handle) {
  // Example: referencing handles 0x0100 and 0x0102 gives a count byte of 2 followed by two 6-byte
  // entries, 13 body bytes in all.
  std::vector<uint8_t> Body{uint8_t(Referenced.size())};
  for (uint16_t Target : Referenced) {
    // Entry: length, referenced handle, referenced offset, string, one value byte.
    const uint8_t Entry[] = {6, uint8_t(Target), uint8_t(Target >> 8), 4, 0, 0};
    Body.insert(Body.end(), std::begin(Entry), std::end(Entry));
  }
  return Add(SMBIOS_TYPE_ADDITIONAL_INFORMATION, Body, {}, Handle);
}

const SmbiosEditProtocol::Structure *SmbiosEditProtocol::Find(uint16_t Handle) const {
  for (const Structure &S : Table) {
    if (S.Handle() == Handle) {
      return &S;
    }
  }
  return nullptr;
}

std::vector<uint16_t> SmbiosEditProtocol::HandlesOf(uint8_t Type) const {
  std::vector<uint16_t> Out;
  for (const Structure &S : Table) {
    if (S.Type() == Type) {
      Out.push_back(S.Handle());
    }
  }
  return Out;
}

// Number counts from 1 in table order, so 0 matches nothing.
const SmbiosEditProtocol::Structure *SmbiosEditProtocol::Instance(uint8_t Type, uint8_t Number) const {
  if (Number == 0) {
    return nullptr;
  }
  unsigned Seen = 0;
  for (const Structure &S : Table) {
    if (S.Type() == Type && ++Seen == Number) {
      return &S;
    }
  }
  return nullptr;
}

SmbiosEditProtocol &SmbiosEditProtocol::Self() {
  if (CurrentSmbios == nullptr) {
    std::fprintf(stderr, "SMBIOS editing service called with no model in place\n");
    std::abort();
  }
  return *CurrentSmbios;
}

EFI_STATUS SmbiosEditProtocol::FindRecord(UINT8 Type, UINT8 Number, UINT8 **Record, UINT16 *RecordSize,
                                          void **Made) {
  *Made = nullptr;
  // Made is cleared first, so the caller records null whenever no buffer is handed out, including
  // this early return.
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Structure *Found = Instance(Type, Number);
  EFI_STATUS Status = Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  bool WithCopy = Found != nullptr;
  // Only the first Answer listed for this type and instance applies. It can turn a found instance
  // into an error, or a missing one into success with no copy, but a copy is made only when the
  // instance really exists.
  for (const Answer &A : Answers) {
    if (A.Type == Type && A.Instance == Number) {
      Status = A.Status;
      WithCopy = A.WithCopy && Found != nullptr;
      break;
    }
  }
  // Without a copy, Record and RecordSize are left untouched.
  if (!WithCopy) {
    return Status;
  }
  std::vector<uint8_t> Bytes = Found->Bytes();
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Core.BootServices()->AllocatePool(EfiBootServicesData, Bytes.size(), &Buffer)) ||
      Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  *Record = static_cast<UINT8 *>(Buffer);
  *Made = Buffer;
  // RecordSize is optional; the copy is still handed out through Record without it.
  if (RecordSize != nullptr) {
    *RecordSize = UINT16(Bytes.size());
  }
  return Status;
}

EFI_STATUS EFIAPI SmbiosEditProtocol::FindRecordByTypeService(UINT8 Type, UINT8 Instance, UINT8 **Record,
                                                              UINT16 *RecordSize) {
  SmbiosEditProtocol &S = Self();
  void *Copy = nullptr;
  EFI_STATUS Status = S.FindRecord(Type, Instance, Record, RecordSize, &Copy);
  // The call is recorded whatever the status, including refused calls and failed allocations.
  S.FindCalls.push_back({Type, Instance, Status, Copy});
  // The trace value puts the type in the high byte and the instance in the low byte: type 9,
  // instance 2 gives 0x0902.
  S.Core.M.Service("FindRecordByType", uint64_t(Type) << 8 | Instance, Status, ServiceKind::Other,
                   [&](ServiceArgs &Args) {
                     Args.push_back(ArgValue("Type", Type));
                     Args.push_back(ArgValue("Instance", Instance));
                     Args.push_back(ArgValue("Record", Record != nullptr));
                     Args.push_back(ArgValue("RecordSize", RecordSize != nullptr));
                   });
  return Status;
}

EFI_STATUS EFIAPI SmbiosEditProtocol::DeleteRecordByHandleService(UINT16 Handle) {
  SmbiosEditProtocol &S = Self();
  EFI_STATUS Status = EFI_NOT_FOUND;
  // Only the first structure with the handle is removed. An unknown handle answers EFI_NOT_FOUND
  // and appears in DeleteCalls but not in Deleted.
  for (auto It = S.Table.begin(); It != S.Table.end(); ++It) {
    if (It->Handle() == Handle) {
      S.Table.erase(It);
      S.Deleted.push_back(Handle);
      Status = EFI_SUCCESS;
      break;
    }
  }
  S.DeleteCalls.push_back(Handle);
  S.Core.M.Service("DeleteRecordByHandle", Handle, Status);
  return Status;
}

}  // namespace sim
