// The platform's SMBIOS editing service over a real SMBIOS structure table.
//
// Each structure is kept as its formatted area (header included: type,
// length, 16-bit handle) and its string set. FindRecordByType counts the
// instances of a type in table order (1 for the first) and hands out a copy
// of the whole structure (formatted area, strings, double-NUL end) in pool
// memory, allocated through the DXE core's AllocatePool (so the core tracks
// its one FreePool; a failed allocation answers EFI_OUT_OF_RESOURCES);
// DeleteRecordByHandle removes one structure. Every call is recorded here
// and in the machine's trace.
//
// The service has no This pointer, so one model is "current" at a time: the
// most recently constructed one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DxeCore.h"
#include "Protocol/SmbiosEditProtocol.h"

namespace sim {

class SmbiosEditProtocol {
 public:
  struct Structure {
    std::vector<uint8_t> Formatted;  // byte 0 type, byte 1 length, bytes 2-3 handle, then the rest
    std::vector<std::string> Strings;

    uint8_t Type() const { return Formatted[0]; }
    uint16_t Handle() const { return uint16_t(Formatted[2] | (Formatted[3] << 8)); }
    // The structure as it sits in the table: formatted area, each string
    // with its NUL, and the closing NUL (two NULs when there are no strings).
    std::vector<uint8_t> Bytes() const;
  };

  struct FindCall {
    uint8_t Type;
    uint8_t Instance;
    EFI_STATUS Status;
    void *Copy;  // the pool buffer handed out, or null
  };

  // A scripted answer: the lookup of (Type, Instance) returns Status, with a
  // copy of the real instance when WithCopy is set and that instance exists,
  // else with no copy. Applies to every matching call while listed.
  struct Answer {
    uint8_t Type;
    uint8_t Instance;
    EFI_STATUS Status;
    bool WithCopy;
  };

  explicit SmbiosEditProtocol(DxeCore &Core);
  ~SmbiosEditProtocol();
  SmbiosEditProtocol(const SmbiosEditProtocol &) = delete;
  SmbiosEditProtocol &operator=(const SmbiosEditProtocol &) = delete;

  // ---- Building the table ------------------------------------------------
  // Appends a structure whose formatted area is the 4-byte header followed
  // by Body; the length byte is 4 + Body size. Handle 0 picks the next free
  // handle. Returns the handle. A handle already in the table (or 0xFFFF, or
  // 0xFFFE) is refused: the structure is not added and 0xFFFF returned.
  uint16_t Add(uint8_t Type, const std::vector<uint8_t> &Body, const std::vector<std::string> &Strings = {},
               uint16_t Handle = 0);
  // Appends a structure given as its raw formatted area (header included,
  // length byte taken as given, handle from bytes 2-3); for malformed cases.
  uint16_t AddRaw(const std::vector<uint8_t> &Formatted, const std::vector<std::string> &Strings = {});
  // A system slot structure (type 9, 17-byte formatted area of SMBIOS 2.6)
  // named by its designation string.
  uint16_t AddSlot(const std::string &Designation, uint16_t SlotId, uint16_t Handle = 0);
  // An additional information structure (type 40) with one 6-byte entry per
  // referenced handle, in the order given.
  uint16_t AddAdditionalInformation(const std::vector<uint16_t> &Referenced, uint16_t Handle = 0);

  // ---- Inspecting the table ----------------------------------------------
  std::vector<Structure> Table;
  const Structure *Find(uint16_t Handle) const;
  bool Has(uint16_t Handle) const { return Find(Handle) != nullptr; }
  // The handles of the structures of a type, in table order.
  std::vector<uint16_t> HandlesOf(uint8_t Type) const;

  // ---- Service calls -------------------------------------------------------
  std::vector<FindCall> FindCalls;
  std::vector<uint16_t> DeleteCalls;  // every handle passed, in order
  std::vector<uint16_t> Deleted;      // the handles actually removed, in order
  std::vector<Answer> Answers;

  // The interface the platform installs under SMBIOS_EDIT_PROTOCOL_GUID.
  SMBIOS_EDIT_PROTOCOL *Interface() { return &Interface_; }
  // Installs the interface on a new handle.
  EFI_HANDLE Install();

  DxeCore &Core;

 private:
  static EFI_STATUS EFIAPI DeleteRecordByHandleService(UINT16 Handle);
  static EFI_STATUS EFIAPI FindRecordByTypeService(UINT8 Type, UINT8 Instance, UINT8 **Record,
                                                   UINT16 *RecordSize);
  static SmbiosEditProtocol &Self();
  EFI_STATUS FindRecord(UINT8 Type, UINT8 Instance, UINT8 **Record, UINT16 *RecordSize, void **Made);
  const Structure *Instance(uint8_t Type, uint8_t Number) const;
  uint16_t FreeHandle();

  SMBIOS_EDIT_PROTOCOL Interface_{};
  uint16_t NextHandle_ = 0x0100;
  SmbiosEditProtocol *Previous_ = nullptr;
};

}  // namespace sim
