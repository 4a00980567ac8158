// Driver-phase (DXE) interface of UEFI: the system table,
// the boot services table and the configuration table.
#pragma once
#include "Uefi/UefiBaseType.h"

// Event type whose notify function runs when the event is signalled.
#define EVT_NOTIFY_SIGNAL 0x00000200
// Task priority levels, in rising order; a notify TPL is chosen from these.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

// Numbered from 0 in this order; the value is passed across the boot services interface, so the
// order is fixed.
enum EFI_MEMORY_TYPE {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
};

// The only interface type, value 0.
enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE };

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// RaiseTPL returns the previous level, which must later be passed to RestoreTPL.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                             EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
// Handle is in/out; under UEFI, passing a null handle makes the service create a new one.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);
// Ties an event to installs of Protocol; Registration comes back as a key for LocateProtocol.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
// With a Registration key, the lookup returns an interface installed after that registration; with
// null, any instance.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
// Like CreateEvent, but it can join the event to a group by GUID, for example the ready-to-boot
// group defined below.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);
// Services this board layer never calls keep their slot with an opaque type.
typedef VOID *EFI_UNUSED_SERVICE;

// Slot n sits at 24 + n × pointer size after the header; CreateEventEx is slot 43, so there are 44
// slots. That gives 24 + 44×8 = 376 bytes on x64 and 24 + 44×4 = 200 on IA-32. The order of the
// fields is the binary interface.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Services never called keep their slots as opaque pointers so later slots stay in place.
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_UNUSED_SERVICE HandleProtocol;
  // Slot 17 is reserved but must stay, or RegisterProtocolNotify would leave slot 18.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// A GUID plus a pointer: 16 + 8 = 24 bytes on x64, and 16 + 4 = 20 on IA-32.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

// On x64, four bytes of padding follow FirmwareRevision (32..35), so ConsoleInHandle starts at 40;
// IA-32 has no such gap.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  VOID *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // The number of entries in ConfigurationTable; an entry is identified by its VendorGuid, for
  // example the HOB list or DXE services GUID below.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

// Same slot arithmetic as the PEI services table; for example, slot 37 (LocateProtocol) is 24 +
// 37×8 = 320 on x64.
#define KORVANE_BS_SLOT(n) (24 + (n) * sizeof(VOID *))
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == KORVANE_BS_SLOT(5), "");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == KORVANE_BS_SLOT(13), "");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == KORVANE_BS_SLOT(18), "");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == KORVANE_BS_SLOT(37), "");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEventEx) == KORVANE_BS_SLOT(43), "");
#if defined(__x86_64__)
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "x64 boot services table");
// 0x170 = 368 = 24 + 43×8, the last slot.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "x64 configuration table entry");
// On x64 FirmwareVendor fills bytes 24..31, so FirmwareRevision lands at 32. The padding after it
// then puts BootServices at 96.
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104, "");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "x64 system table");
#else
static_assert(sizeof(EFI_BOOT_SERVICES) == 200, "IA-32 boot services table");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20, "IA-32 configuration table entry");
// On IA-32 every pointer is 4 bytes: FirmwareVendor at 24, FirmwareRevision at 28, BootServices at
// 60.
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 28, "");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 60, "");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68, "");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72, "IA-32 system table");
#endif

// Event group GUID for CreateEventEx. The other two identify configuration table entries.
#define EFI_EVENT_GROUP_READY_TO_BOOT {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}}
#define EFI_DXE_SERVICES_TABLE_GUID {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}}
#define EFI_HOB_LIST_GUID {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
