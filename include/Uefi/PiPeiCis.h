// Pre-memory (PEI) core interface of UEFI Platform Initialization:
// the services table and the PPI and notify descriptors.
#pragma once
#include "Uefi/UefiBaseType.h"

// Opaque handle of the firmware file a PEIM was loaded from; it is handed to the PEIM's entry
// point.
typedef VOID *EFI_PEI_FILE_HANDLE;
struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

// The low four bits of a descriptor's Flags; together with the bits below they form one UINTN flag
// word per descriptor.
#define EFI_PEI_PPI_DESCRIPTOR_PIC_MASK           0x0000000F
// Marks a descriptor that publishes an interface, as opposed to the two notify kinds.
#define EFI_PEI_PPI_DESCRIPTOR_PPI                0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK    0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH    0x00000040
// The union of the two notify kinds: 0x20 | 0x40 = 0x60.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES       0x00000060
// The top bit of a 32-bit flag word marks the last descriptor of a list passed to InstallPpi or
// NotifyPpi.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST     0x80000000

// A PEIM's entry point receives its file handle and a pointer to the pointer to the services
// table, the same double indirection every service below expects.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);
// Called with the notify descriptor that matched and the interface that was installed under its
// GUID.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                        VOID *Ppi);

// Three pointer-sized fields with no padding: 12 bytes on IA-32, 24 on x64, as asserted below.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
};

// Same layout as the PPI descriptor, with the callback in place of the interface pointer.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance 0 asks for the first match; PpiDescriptor may be passed as nullptr when only the
// interface is wanted, as ConfigureBoard does.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                  UINT32 *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                  UINT32 BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices,
                                                 VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                               UINT16 Length, VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices,
                                                  UINTN Size, VOID **Buffer);
// Unlike the other services, CopyMem and SetMem take no services table argument.
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
// Services this board layer never calls keep their slot with an opaque type.
typedef VOID *EFI_PEI_UNUSED_SERVICE;

// Fields are in slot order. Slot n sits at 24 + n × pointer size, after the 24-byte header, so
// reordering or removing any field moves every later slot and breaks the asserts below. With 28
// slots, x64 gives 24 + 28×8 = 248 bytes and IA-32 gives 24 + 28×4 = 136.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  // Unused services keep their place as opaque pointers so the slots that follow stay at their
  // offsets.
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  // CpuIo and PciCfg are plain pointers in slots 18 and 19, not functions.
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// Byte offset of slot n; for example, AllocatePool at slot 13 on x64 is 24 + 13×8 = 128.
#define KORVANE_PEI_SLOT(n) (24 + (n) * sizeof(VOID *))
// Spot checks of selected slots, the last being FreePages at slot 27.
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == KORVANE_PEI_SLOT(0), "");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == KORVANE_PEI_SLOT(2), "");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, NotifyPpi) == KORVANE_PEI_SLOT(3), "");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, AllocatePool) == KORVANE_PEI_SLOT(13), "");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, FreePages) == KORVANE_PEI_SLOT(27), "");
#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "IA-32 PPI descriptor is 12 bytes");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "IA-32 notify descriptor is 12 bytes");
static_assert(sizeof(EFI_PEI_SERVICES) == 136, "IA-32 PEI services table");
#else
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "x64 PPI descriptor is 24 bytes");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "x64 notify descriptor is 24 bytes");
static_assert(sizeof(EFI_PEI_SERVICES) == 248, "x64 PEI services table");
#endif

// SMBus host controller PPI of UEFI Platform Initialization (second revision).
#define EFI_PEI_SMBUS2_PPI_GUID {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}}
// One copy in an image however many files look the interface up.
inline constexpr EFI_GUID Smbus2PpiGuid = EFI_PEI_SMBUS2_PPI_GUID;

// The command byte sent with an operation; ReadCardName passes the EEPROM byte offset here.
typedef UINTN EFI_SMBUS_DEVICE_COMMAND;
struct EFI_SMBUS_DEVICE_ADDRESS {
  // ReadCardName gets this value by shifting its 8-bit bus address right by one.
  UINTN SmbusDeviceAddress;  // 7-bit address in bits 0..6
};
// The enumerators are numbered from 0 in this order, and those values cross the interface, so the
// order must not change; EfiSmbusReadByte is 4 and EfiSmbusWriteByte is 5.
enum EFI_SMBUS_OPERATION {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
};
struct EFI_PEI_SMBUS2_PPI;
// Length is in/out: it gives the byte count of Buffer on entry. For byte operations callers pass
// 1.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(
    const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
    EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
    UINTN *Length, VOID *Buffer);
// Execute must stay the first member; the three slots between it and Identifier are held as opaque
// pointers only to keep Identifier's offset.
struct EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  VOID *ArpDevice;
  VOID *GetArpMap;
  VOID *Notify;
  EFI_GUID Identifier;
};
