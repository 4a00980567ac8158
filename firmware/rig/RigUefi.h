// The parts of UEFI the test rig uses beyond what the board modules need:
// image loading, handle lookup, protocol reinstallation, the loaded-image and
// simple file system protocols, and the firmware's own SMBIOS protocol. The
// boot-services slots the modules leave opaque are given their types here.
#pragma once
#include "Uefi/UefiBootServices.h"

namespace rig {

typedef EFI_STATUS(EFIAPI *LOAD_IMAGE)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                       VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *START_IMAGE)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS(EFIAPI *REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                         VOID *OldInterface, VOID *NewInterface);
// SearchType 2: every handle that carries the protocol.
constexpr UINTN BY_PROTOCOL = 2;
typedef EFI_STATUS(EFIAPI *LOCATE_HANDLE)(UINTN SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *BufferSize, EFI_HANDLE *Buffer);

// AllocatePages with AllocateAnyPages (0).
typedef EFI_STATUS(EFIAPI *ALLOCATE_PAGES)(UINT32 Type, UINT32 MemoryType, UINTN Pages, UINT64 *Memory);
constexpr UINT32 ALLOCATE_ANY_PAGES = 0;
inline ALLOCATE_PAGES AllocatePages(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<ALLOCATE_PAGES>(Bs->AllocatePages);
}

inline LOAD_IMAGE LoadImage(EFI_BOOT_SERVICES *Bs) { return reinterpret_cast<LOAD_IMAGE>(Bs->LoadImage); }
inline START_IMAGE StartImage(EFI_BOOT_SERVICES *Bs) { return reinterpret_cast<START_IMAGE>(Bs->StartImage); }
inline HANDLE_PROTOCOL HandleProtocol(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<HANDLE_PROTOCOL>(Bs->HandleProtocol);
}
inline REINSTALL_PROTOCOL_INTERFACE Reinstall(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<REINSTALL_PROTOCOL_INTERFACE>(Bs->ReinstallProtocolInterface);
}
inline LOCATE_HANDLE LocateHandle(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<LOCATE_HANDLE>(Bs->LocateHandle);
}

// EFI_LOADED_IMAGE_PROTOCOL (revision 0x1000), up to the members used.
#define RIG_LOADED_IMAGE_GUID {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
struct LOADED_IMAGE {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  VOID *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
};
static_assert(__builtin_offsetof(LOADED_IMAGE, DeviceHandle) == 24, "");
static_assert(__builtin_offsetof(LOADED_IMAGE, ImageBase) == 64, "");

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL.
#define RIG_SIMPLE_FILE_SYSTEM_GUID {0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
struct FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *FILE_OPEN)(FILE_PROTOCOL *This, FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                      UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *FILE_CLOSE)(FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *FILE_READ)(FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
struct FILE_PROTOCOL {
  UINT64 Revision;
  FILE_OPEN Open;
  FILE_CLOSE Close;
  VOID *Delete;
  FILE_READ Read;
};
constexpr UINT64 FILE_MODE_READ = 1;
struct SIMPLE_FILE_SYSTEM {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(SIMPLE_FILE_SYSTEM *This, FILE_PROTOCOL **Root);
};

// The firmware's SMBIOS table service (EFI_SMBIOS_PROTOCOL): add, update,
// remove and walk the structures it publishes.
#define RIG_SMBIOS_GUID {0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}}
constexpr UINT16 SMBIOS_HANDLE_START = 0xFFFE;  // GetNext from the start of the table
struct SMBIOS_PROTOCOL {
  VOID *Add;
  VOID *UpdateString;
  EFI_STATUS(EFIAPI *Remove)(SMBIOS_PROTOCOL *This, UINT16 Handle);
  EFI_STATUS(EFIAPI *GetNext)(SMBIOS_PROTOCOL *This, UINT16 *Handle, UINT8 *Type, UINT8 **Record,
                              EFI_HANDLE *ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};

// The DXE services table (system configuration table entry): the dispatcher
// and ProcessFirmwareVolume, after the thirteen memory and I/O space services.
#define RIG_DXE_SERVICES_TABLE_GUID {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}}
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *SpaceServices[13];
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  VOID *Schedule;
  VOID *Trust;
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)(const VOID *Volume, UINTN Size, EFI_HANDLE *Handle);
};
static_assert(__builtin_offsetof(DXE_SERVICES, Dispatch) == 24 + 13 * 8, "");
static_assert(__builtin_offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 24 + 16 * 8, "");

// A firmware-file node of a device path (media type 4, subtype 6): the file
// an image was loaded from, by its name GUID.
struct FV_FILE_NODE {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
  EFI_GUID File;
};
constexpr UINT8 DEVICE_PATH_MEDIA = 4;
constexpr UINT8 DEVICE_PATH_FV_FILE = 6;

// The ACPI 2.0 root pointer in the system configuration table.
#define RIG_ACPI_20_TABLE_GUID {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}

}  // namespace rig
