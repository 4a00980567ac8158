// Test rig: a UEFI application that OVMF boots as \EFI\BOOT\BOOTX64.EFI on
// QEMU's q35 machine. It plays the board platform's part around the shipped
// driver image \korvane\KorvaneDxeDriver.efi, following the script
// \korvane\scenario.txt, and prints what happened as one line of JSON per
// step on the first serial port ("korvane-rig: {...}"). At the end it stops
// the machine through QEMU's isa-debug-exit port.
//
// Script lines (numbers in hexadecimal):
//   state RVA                 where the driver's module state lies in its image
//   token N VALUE             a value of the rig's token service ("ecam": the
//                             configuration base from the ACPI MCFG table)
//   load NAME notoken|timer|notimer
//                             load and start the driver: with no token service
//                             at all, or with the rig's token service in front of
//                             the firmware's, and the power-management timer
//                             moved to 0x508 while the entry runs (or not)
//   dispatch NAME             the driver's firmware file (\korvane\KorvaneDxe.fv)
//                             dispatched by the firmware's DXE core, token
//                             service and timer as for "load NAME timer"
//   slot4 NAME                call slot 4 of BoardHooksDxe
//   items NAME                install SetupItemControl, report the items
//   prune NAME                install SmbiosEditProtocol and SlotPruneTrigger,
//                             report the deletions; then signal ready-to-boot
//   exit
#include "Protocol/BoardHooks.h"
#include "Board/ConfigTokens.h"
#include "DxeModuleState.h"
#include "HardwareAccess.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "RigUefi.h"
#include "Protocol/SetupItemControl.h"
#include "Protocol/SlotPruneTrigger.h"
#include "Protocol/SmbiosEditProtocol.h"

using namespace rig;

namespace {

// ---- Machine ----------------------------------------------------------------

constexpr UINT16 SERIAL_PORT = 0x3F8;
constexpr UINT16 SERIAL_LINE_STATUS = SERIAL_PORT + 5;
constexpr UINT8 SERIAL_TRANSMIT_EMPTY = 0x20;
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
// q35: the LPC bridge holds the ACPI I/O base (register 0x40, base in bits
// 15:7); the disk controller sits at 00:1f.2, where the board's chipset has
// its power-management function.
constexpr UINT32 LPC_BRIDGE = (31u << 15) | (0u << 12);
// Offsets into the ECAM window for bus 0, with the device in bits 19:15 and the function in bits
// 14:12. For example, 31 << 15 | 2 << 12 = 0xFA000 here, and the LPC bridge is 0xF8000. These are
// the same addresses the low-memory range starts at when the base is 0.
constexpr UINT32 DISK_CONTROLLER = (31u << 15) | (2u << 12);
constexpr UINT32 ACPI_BASE_REGISTER = 0x40;
// Keeps bits 15:7 of the register. BOARD_ACPI_BASE 0x500 already fits this mask, so the moved
// timer sits at 0x500 + PM_TIMER_OFFSET = 0x508.
constexpr UINT32 ACPI_BASE_MASK = 0xFF80;
constexpr UINT32 BOARD_ACPI_BASE = 0x500;
constexpr UINT16 PM_TIMER_OFFSET = 8;
// The power-management timer counts at 3.579545 MHz in 24 bits. It wraps every 2^24 ticks, about
// 4.69 s, so elapsed ticks must be taken modulo PM_TIMER_MASK.
constexpr UINT32 PM_TIMER_HZ = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0xFFFFFF;
// Configuration accesses through a base of 0 would land in low memory: bus
// 0, device 31 at 0xF8000-0xFFFFF. Under OVMF that range is not memory (q35's
// memory controller decodes it elsewhere: reads give 0xFF, writes vanish),
// so the rig makes it memory while a driver instance runs: PAM0 (register
// 0x90 of 00:00.0), bits 5:4 = 11b, reads and writes to RAM.
constexpr uintptr_t LOW_CONFIG_START = 0xF8000;
// Eight functions of device 31 at 4 KiB each: 8 * 0x1000 = 0x8000, ending at 0xFFFFF.
constexpr UINTN LOW_CONFIG_SIZE = 0x8000;
constexpr UINT32 HOST_BRIDGE_PAM0 = 0x90;
// PAM0's upper field is bits 5:4 of the byte. The rig only changes that field and gives the whole
// byte back afterwards.
constexpr UINT8 PAM_HIGH_MASK = 0x30;
constexpr UINT8 PAM_HIGH_READ_WRITE = 0x30;

// Set once by RigMain before any step runs. Every configuration access goes through gEcam, and
// every firmware call goes through gBs.
EFI_SYSTEM_TABLE *gSt;
EFI_BOOT_SERVICES *gBs;
EFI_HANDLE gImage;
UINT64 gEcam;
UINT64 gTscHz;

VOID SerialByte(UINT8 C) {
  // Polls the line status for transmit-holding-empty at most a million times, then writes the byte
  // anyway. A UART that never reports empty slows the rig down but cannot stop it.
  for (UINT32 I = 0; I < 1000000 && (IoRead8(SERIAL_LINE_STATUS) & SERIAL_TRANSMIT_EMPTY) == 0; I++) {
    CpuPause();
  }
  IoWrite8(SERIAL_PORT, C);
}

VOID Print(const char *S) {
  for (; *S != 0; S++) {
    SerialByte(static_cast<UINT8>(*S));
  }
}

[[noreturn]] VOID ExitQemu(UINT8 Code) {
  // QEMU's isa-debug-exit device ends the machine with host status (Code << 1) | 1, so ExitQemu(0)
  // yields 1 and ExitQemu(1) yields 3. CpuDeadLoop is reached only if no such device answers the
  // port.
  IoWrite8(DEBUG_EXIT_PORT, Code);
  CpuDeadLoop();
}

// The top byte is widened before shifting, so a value of 0x80 or more is not shifted into the sign
// of an int. P needs no alignment.
UINT32 ReadUnaligned32(const UINT8 *P) { return P[0] | P[1] << 8 | P[2] << 16 | UINT32(P[3]) << 24; }
UINT64 ReadUnaligned64(const UINT8 *P) { return ReadUnaligned32(P) | UINT64(ReadUnaligned32(P + 4)) << 32; }

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(&B);
  for (int I = 0; I < 16; I++) {
    if (X[I] != Y[I]) return false;
  }
  return true;
}

// Walks until both strings end, so a length difference shows up as a mismatch against the shorter
// string's NUL. For example, Is("timer", "timers") compares 0 with 's' at index 5 and fails.
bool Is(const char *A, const char *B) {
  for (; *A != 0 || *B != 0; A++, B++) {
    if (*A != *B) return false;
  }
  return true;
}

// Strips const for service prototypes that take a non-const GUID pointer. The GUID itself is only
// read.
EFI_GUID *Guid(const EFI_GUID &G) { return const_cast<EFI_GUID *>(&G); }

// Plain addition to the MCFG base. With a base of 0, every offset lands in low physical memory,
// which is why the PAM0 range is opened while a driver instance runs.
uintptr_t Config(UINT32 Offset) { return static_cast<uintptr_t>(gEcam + Offset); }

// ---- JSON line ----------------------------------------------------------------

class Line {
 public:
  // Opens the JSON object with two members already written. Callers scope each Line in braces or
  // end the function, so the destructor closes the object before anything else is printed.
  explicit Line(const char *Scenario, const char *Step) {
    Print("korvane-rig: {\"scenario\":\"");
    Print(Scenario);
    Print("\",\"step\":\"");
    Print(Step);
    Print("\"");
  }
  // Closes the object and ends the serial line. Raw Print calls made while a Line is alive
  // therefore land inside its object, as the services and items arrays do.
  ~Line() { Print("}\r\n"); }
  // Always writes a leading comma, which is valid because the constructor has already written the
  // scenario and step members.
  VOID Key(const char *K) {
    Print(",\"");
    Print(K);
    Print("\":");
  }
  VOID Dec(const char *K, UINT64 V) {
    Key(K);
    PrintDec(V);
  }
  // Hex values are quoted because JSON has no hexadecimal numbers.
  VOID Hex(const char *K, UINT64 V) {
    Key(K);
    Print("\"");
    PrintHex(V, 1);
    Print("\"");
  }
  VOID Bool(const char *K, bool V) {
    Key(K);
    Print(V ? "true" : "false");
  }
  // Collects digits least significant first and sends them back in reverse; for example, 305 is
  // stored as "503" and printed as "305". The do-while prints "0" for zero, and 24 bytes hold the
  // 20 digits of the largest UINT64.
  static VOID PrintDec(UINT64 V) {
    char Buf[24];
    int N = 0;
    do {
      Buf[N++] = char('0' + V % 10);
      V /= 10;
    } while (V != 0);
    while (N > 0) SerialByte(static_cast<UINT8>(Buf[--N]));
  }
  // Skips leading zero nibbles until the first nonzero one or until the last MinDigits nibbles are
  // reached. For example, 0x2A with MinDigits 3 prints "0x02A", and 0 with MinDigits 1 prints
  // "0x0".
  static VOID PrintHex(UINT64 V, int MinDigits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    Print("0x");
    bool Started = false;
    for (int Shift = 60; Shift >= 0; Shift -= 4) {
      UINT8 D = (V >> Shift) & 0xF;
      if (D != 0 || Started || Shift < 4 * MinDigits) {
        SerialByte(static_cast<UINT8>(DIGITS[D]));
        Started = true;
      }
    }
  }
  // Always two digits, as GUID and MAC text need.
  static VOID PrintByte(UINT8 V) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    SerialByte(static_cast<UINT8>(DIGITS[V >> 4]));
    SerialByte(static_cast<UINT8>(DIGITS[V & 0xF]));
  }
};

// ---- Files ----------------------------------------------------------------------

// Reads a file of the rig's own drive into pool memory; 0 bytes when absent.
UINTN ReadFile(const CHAR16 *Path, UINT8 **Data) {
  *Data = nullptr;
  LOADED_IMAGE *Self = nullptr;
  constexpr EFI_GUID LoadedImageGuid = RIG_LOADED_IMAGE_GUID;
  constexpr EFI_GUID FileSystemGuid = RIG_SIMPLE_FILE_SYSTEM_GUID;
  // The rig's own loaded image names the device it was loaded from; the file system on that device
  // holds the \korvane files.
  if (EFI_ERROR(HandleProtocol(gBs)(gImage, &LoadedImageGuid, reinterpret_cast<VOID **>(&Self)))) return 0;
  SIMPLE_FILE_SYSTEM *Fs = nullptr;
  if (EFI_ERROR(HandleProtocol(gBs)(Self->DeviceHandle, &FileSystemGuid, reinterpret_cast<VOID **>(&Fs)))) return 0;
  FILE_PROTOCOL *Root = nullptr;
  FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(Fs->OpenVolume(Fs, &Root))) return 0;
  if (EFI_ERROR(Root->Open(Root, &File, Path, FILE_MODE_READ, 0))) return 0;
  // Reads at most 1 MiB in at most 1024 Read calls. It stops at an error or at a zero-byte read,
  // which is end of file. A longer file yields only its first 1 MiB.
  constexpr UINTN CAPACITY = 1u << 20;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, CAPACITY, &Buffer))) return 0;
  UINTN Total = 0;
  for (int Chunk = 0; Chunk < 1024 && Total < CAPACITY; Chunk++) {
    UINTN Size = CAPACITY - Total;
    // Size goes in as the room left and comes back as the bytes actually read.
    if (EFI_ERROR(File->Read(File, &Size, static_cast<UINT8 *>(Buffer) + Total)) || Size == 0) break;
    Total += Size;
  }
  File->Close(File);
  Root->Close(Root);
  *Data = static_cast<UINT8 *>(Buffer);
  return Total;
}

// ---- Platform facts -------------------------------------------------------------

// The configuration base from the ACPI MCFG table: first allocation's base.
UINT64 FindEcamBase() {
  constexpr EFI_GUID Acpi20 = RIG_ACPI_20_TABLE_GUID;
  for (UINTN I = 0; I < gSt->NumberOfTableEntries; I++) {
    if (!SameGuid(gSt->ConfigurationTable[I].VendorGuid, Acpi20)) continue;
    const UINT8 *Rsdp = static_cast<const UINT8 *>(gSt->ConfigurationTable[I].VendorTable);
    // An ACPI 2.0 RSDP holds the 64-bit XSDT address at offset 24. After the 36-byte XSDT header
    // come 8-byte table pointers: a length of 60 gives entries at 36, 44 and 52.
    const UINT8 *Xsdt = reinterpret_cast<const UINT8 *>(ReadUnaligned64(Rsdp + 24));
    UINT32 Length = ReadUnaligned32(Xsdt + 4);
    for (UINT32 At = 36; At + 8 <= Length; At += 8) {
      const UINT8 *Table = reinterpret_cast<const UINT8 *>(ReadUnaligned64(Xsdt + At));
      if (Table[0] == 'M' && Table[1] == 'C' && Table[2] == 'F' && Table[3] == 'G') {
        // MCFG's 36-byte header and 8 reserved bytes are followed by the first allocation
        // structure, whose first field is the 64-bit base. A return of 0 (no MCFG) makes RigMain
        // stop with an error line.
        return ReadUnaligned64(Table + 44);
      }
    }
  }
  return 0;
}

UINT16 PmTimerPort() {
  // For example, a register value of 0x601 masks to 0x600, which gives the timer at port 0x608.
  // Because this reads through Config, gEcam must already be known.
  return static_cast<UINT16>((MmioRead32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER)) & ACPI_BASE_MASK) + PM_TIMER_OFFSET);
}

// The time-stamp counter's rate over a fifth of a second of the firmware's
// own power-management timer, from the ticks actually elapsed.
UINT64 MeasureTscHz() {
  UINT16 Port = PmTimerPort();
  // A fifth of a second is 715,909 ticks.
  constexpr UINT32 WINDOW = PM_TIMER_HZ / 5;
  UINT32 Start = IoRead32(Port) & PM_TIMER_MASK;
  UINT64 T0 = ReadTsc();
  UINT32 Elapsed = 0;
  UINT64 T1 = T0;
  // The read limit ends the loop even if the timer never advances; an Elapsed of 0 then yields 0
  // instead of a division by zero.
  for (UINT32 Reads = 0; Reads < 100000000u && Elapsed < WINDOW; Reads++) {
    // The mask makes wrap-around count correctly: a start of 0xFFFFF0 and a reading of 0x000010
    // give 0x20 ticks.
    Elapsed = ((IoRead32(Port) & PM_TIMER_MASK) - Start) & PM_TIMER_MASK;
    T1 = ReadTsc();
  }
  // TSC ticks scaled to a second of timer ticks. For example, 400,000,000 TSC ticks over 715,909
  // timer ticks give about 2,000,000,000 Hz.
  return Elapsed == 0 ? 0 : (T1 - T0) * PM_TIMER_HZ / Elapsed;
}

// ---- Token service in front of the firmware's ------------------------------------

struct TokenValue {
  UINTN Number;
  UINT64 Value;
};
// At most 64 distinct tokens. The read counters are cleared at the start of each load and dispatch
// step, so they count that step alone (plus later slot4 calls, which take differences).
TokenValue gTokens[64];
UINTN gTokenCount;
UINTN gTokenReads;
UINTN gUnexpectedTokenCalls;
// Token 36: the start-up block handed to the driver.
UINT8 gStartupBlock[24] = {'k', 'o', 'r', 'v', 'a', 'n', 'e', '-', 'r', 'i', 'g', ' ',
                           's', 't', 'a', 'r', 't', '-', 'u', 'p', 0, 1, 2, 3};

// A repeated number overwrites the earlier value. Once 64 numbers are held, new ones are dropped
// without notice.
VOID SetToken(UINTN Number, UINT64 Value) {
  for (UINTN I = 0; I < gTokenCount; I++) {
    if (gTokens[I].Number == Number) {
      gTokens[I].Value = Value;
      return;
    }
  }
  if (gTokenCount < KORVANE_ARRAY_COUNT(gTokens)) gTokens[gTokenCount++] = {Number, Value};
}

// Every read counts, known or not. An unset token reads as 0.
UINT64 TokenValueOf(UINTN Number) {
  gTokenReads++;
  for (UINTN I = 0; I < gTokenCount; I++) {
    if (gTokens[I].Number == Number) return gTokens[I].Value;
  }
  return 0;
}

UINT8 EFIAPI RigGet8(UINTN Token) { return static_cast<UINT8>(TokenValueOf(Token)); }
UINT32 EFIAPI RigGet32(UINTN Token) { return static_cast<UINT32>(TokenValueOf(Token)); }
UINT64 EFIAPI RigGet64(UINTN Token) { return TokenValueOf(Token); }
// Only the start-up block token has a pointer or a size; every other token gives null or 0, and
// each call still counts as a read.
VOID *EFIAPI RigGetPtr(UINTN Token) {
  gTokenReads++;
  return Token == TOKEN_STARTUP_BLOCK ? gStartupBlock : nullptr;
}
UINTN EFIAPI RigGetSize(UINTN Token) {
  gTokenReads++;
  return Token == TOKEN_STARTUP_BLOCK ? sizeof gStartupBlock : 0;
}
// Fills the table slots the rig does not serve. Each call through them is counted and reported as
// unexpected_token_calls.
UINTN EFIAPI RigUnexpected(UINTN) {
  gUnexpectedTokenCalls++;
  return 0;
}

TOKEN_PROTOCOL gTokenService;

// The firmware's own interface under the token protocol's GUID.
struct {
  EFI_HANDLE Handle;
  VOID *Interface;
  // Set only when the notoken uninstall succeeded, so that only a real removal is undone
  // afterwards.
  bool Removed;
} gFirmwareTokens;

constexpr EFI_GUID TokenGuid = KORVANE_TOKEN_PROTOCOL_GUID;

bool FindFirmwareTokens() {
  EFI_HANDLE Handles[8];
  UINTN Size = sizeof Handles;
  // With room for 8 handles, more handles make LocateHandle fail (buffer too small), and the rig
  // then reports no firmware tokens. Only the first handle is used.
  if (EFI_ERROR(LocateHandle(gBs)(BY_PROTOCOL, &TokenGuid, nullptr, &Size, Handles))) return false;
  gFirmwareTokens.Handle = Handles[0];
  return !EFI_ERROR(HandleProtocol(gBs)(Handles[0], &TokenGuid, &gFirmwareTokens.Interface));
}

// ---- Low memory under a zero configuration base ---------------------------------

UINT8 LowPattern(UINTN Offset) { return static_cast<UINT8>(0xA5 ^ (Offset * 29) ^ (Offset >> 8)); }

// Makes 0xF8000-0xFFFFF memory, fills it with a pattern and reads it back:
// false when the range did not keep the pattern (then the low-memory check
// would see nothing). Returns PAM0 as it was.
UINT8 OpenLowMemory(bool *Writable) {
  UINT8 Pam = MmioRead8(Config(HOST_BRIDGE_PAM0));
  // Sets bits 5:4 to 11b and keeps PAM0's other bits.
  MmioWrite8(Config(HOST_BRIDGE_PAM0), static_cast<UINT8>((Pam & ~PAM_HIGH_MASK) | PAM_HIGH_READ_WRITE));
  volatile UINT8 *Low = reinterpret_cast<volatile UINT8 *>(LOW_CONFIG_START);
  for (UINTN I = 0; I < LOW_CONFIG_SIZE; I++) Low[I] = LowPattern(I);
  *Writable = true;
  // Checks every byte; once one mismatch makes it false, it stays false.
  for (UINTN I = 0; I < LOW_CONFIG_SIZE; I++) *Writable = *Writable && Low[I] == LowPattern(I);
  return Pam;
}

// Whether the pattern is still there; gives the range back to the firmware.
bool CloseLowMemory(UINT8 Pam, UINTN *FirstChanged) {
  const volatile UINT8 *Low = reinterpret_cast<const volatile UINT8 *>(LOW_CONFIG_START);
  *FirstChanged = 0;
  bool Unchanged = true;
  // Stops at the first byte that differs and reports its physical address. The address stays 0
  // when all 32 KiB still match.
  for (UINTN I = 0; I < LOW_CONFIG_SIZE && Unchanged; I++) {
    if (Low[I] != LowPattern(I)) {
      Unchanged = false;
      *FirstChanged = LOW_CONFIG_START + I;
    }
  }
  // PAM0 goes back only after the check, since restoring it first would send the reads away from
  // this RAM.
  MmioWrite8(Config(HOST_BRIDGE_PAM0), Pam);
  return Unchanged;
}

// ---- The driver's calls of boot services --------------------------------------------
//
// While a driver instance's entry runs, the rig stands in five slots of the
// boot-services table and records each call made from the driver's own code
// (a return address inside its image): service, protocol or group by name,
// status. Calls from anywhere else pass through unrecorded.

enum : UINT8 { CALL_LOCATE, CALL_INSTALL, CALL_CREATE_EVENT, CALL_CREATE_EVENT_EX, CALL_NOTIFY };
// Indexed by the CALL_* values, so the order must match the enum above.
constexpr const char *SERVICE_NAMES[] = {"LocateProtocol", "InstallProtocolInterface", "CreateEvent",
                                         "CreateEventEx", "RegisterProtocolNotify"};
struct KnownGuid {
  EFI_GUID Guid;
  const char *Name;
};
// GUIDs outside this list are recorded as "other"; a null GUID is recorded as "none".
constexpr KnownGuid KNOWN_GUIDS[] = {
    {KORVANE_TOKEN_PROTOCOL_GUID, "token"},
    {REGISTER_ACCESS_PROTOCOL_GUID, "register-access"},
    {BOARD_HOOKS_DXE_GUID, "board-hooks"},
    {SETUP_ITEM_CONTROL_GUID, "setup-items"},
    {SLOT_PRUNE_TRIGGER_GUID, "slot-prune"},
    {SMBIOS_EDIT_PROTOCOL_GUID, "smbios-edit"},
    {EFI_EVENT_GROUP_READY_TO_BOOT, "ready-to-boot"},
};

struct ServiceCall {
  UINT8 Service;
  const char *Protocol;
  EFI_STATUS Status;
};
// The first 32 recorded calls per instance are kept; later ones are dropped.
ServiceCall gCalls[32];
UINTN gCallCount;
uintptr_t gDriverStart, gDriverEnd;
EFI_LOCATE_PROTOCOL gRealLocate;
EFI_INSTALL_PROTOCOL_INTERFACE gRealInstall;
EFI_CREATE_EVENT gRealCreateEvent;
EFI_CREATE_EVENT_EX gRealCreateEventEx;
EFI_REGISTER_PROTOCOL_NOTIFY gRealNotify;

const char *GuidName(const EFI_GUID *G) {
  if (G == nullptr) return "none";
  for (const KnownGuid &K : KNOWN_GUIDS) {
    if (SameGuid(K.Guid, *G)) return K.Name;
  }
  return "other";
}

EFI_STATUS Record(void *ReturnAddress, UINT8 Service, const EFI_GUID *Protocol, EFI_STATUS Status) {
  uintptr_t From = reinterpret_cast<uintptr_t>(ReturnAddress);
  // Filters on the caller's return address in [image base, base + size). An empty range (failed
  // load) records nothing, and the status is passed back untouched either way.
  if (From >= gDriverStart && From < gDriverEnd && gCallCount < KORVANE_ARRAY_COUNT(gCalls)) {
    gCalls[gCallCount++] = {Service, GuidName(Protocol), Status};
  }
  return Status;
}

EFI_STATUS EFIAPI SpyLocate(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  // The real service runs first, then the call is recorded with the real status.
  // __builtin_return_address(0) is the address in whoever called through the table.
  return Record(__builtin_return_address(0), CALL_LOCATE, Protocol, gRealLocate(Protocol, Registration, Interface));
}
EFI_STATUS EFIAPI SpyInstall(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type, VOID *Interface) {
  return Record(__builtin_return_address(0), CALL_INSTALL, Protocol, gRealInstall(Handle, Protocol, Type, Interface));
}
EFI_STATUS EFIAPI SpyCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  return Record(__builtin_return_address(0), CALL_CREATE_EVENT, nullptr,
                gRealCreateEvent(Type, Tpl, Notify, Context, Event));
}
EFI_STATUS EFIAPI SpyCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                   const EFI_GUID *Group, EFI_EVENT *Event) {
  return Record(__builtin_return_address(0), CALL_CREATE_EVENT_EX, Group,
                gRealCreateEventEx(Type, Tpl, Notify, Context, Group, Event));
}
EFI_STATUS EFIAPI SpyNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Record(__builtin_return_address(0), CALL_NOTIFY, Protocol, gRealNotify(Protocol, Event, Registration));
}

// Patches the live boot-services table in place, so the spies see every caller until SpyOff. The
// gReal* pointers keep what was there before.
VOID SpyOn(uintptr_t ImageStart, UINT64 ImageSize) {
  gCallCount = 0;
  gDriverStart = ImageStart;
  gDriverEnd = ImageStart + static_cast<uintptr_t>(ImageSize);
  gRealLocate = gBs->LocateProtocol;
  gRealInstall = gBs->InstallProtocolInterface;
  gRealCreateEvent = gBs->CreateEvent;
  gRealCreateEventEx = gBs->CreateEventEx;
  gRealNotify = gBs->RegisterProtocolNotify;
  gBs->LocateProtocol = SpyLocate;
  gBs->InstallProtocolInterface = SpyInstall;
  gBs->CreateEvent = SpyCreateEvent;
  gBs->CreateEventEx = SpyCreateEventEx;
  gBs->RegisterProtocolNotify = SpyNotify;
}

// Must follow SpyOn, because it writes back the pointers SpyOn saved.
VOID SpyOff() {
  gBs->LocateProtocol = gRealLocate;
  gBs->InstallProtocolInterface = gRealInstall;
  gBs->CreateEvent = gRealCreateEvent;
  gBs->CreateEventEx = gRealCreateEventEx;
  gBs->RegisterProtocolNotify = gRealNotify;
}

// ---- Driver instances ----------------------------------------------------------------

UINT64 gStateRva;
UINT8 *gDriverFile;
UINTN gDriverSize;
// Set only by a load step whose entry succeeded with a state RVA. PruneSlots reads it to see the
// driver's ready-to-boot event.
KorvaneDxe::DxeModuleState *gState;  // the running instance's module state
constexpr EFI_GUID HooksGuid = BOARD_HOOKS_DXE_GUID;

// For example, 3,000,000 ticks at 2 GHz give 1,500 us. A rate of 0 (failed measurement) reports 0.
UINT64 Micros(UINT64 Ticks) { return gTscHz == 0 ? 0 : Ticks * 1000000 / gTscHz; }

VOID LoadDriver(const char *Name, const char *Mode) {
  bool NoTokens = Is(Mode, "notoken");
  // Only "timer" moves the timer. "notimer", and any other word except "notoken", keeps the
  // firmware's port but still puts the rig's token service in front.
  bool MoveTimer = Is(Mode, "timer");
  gTokenReads = 0;
  gUnexpectedTokenCalls = 0;

  EFI_STATUS Swap = EFI_SUCCESS;
  if (NoTokens) {
    Swap = gBs->UninstallProtocolInterface(gFirmwareTokens.Handle, Guid(TokenGuid), gFirmwareTokens.Interface);
    gFirmwareTokens.Removed = !EFI_ERROR(Swap);
  } else {
    // Swaps the interface on the firmware's own handle, so a lookup by GUID finds the rig's table.
    // Swap's status decides whether it is swapped back later.
    Swap = Reinstall(gBs)(gFirmwareTokens.Handle, &TokenGuid, gFirmwareTokens.Interface, &gTokenService);
  }

  // Snapshots the ACPI base and disk-controller registers 0x40 and 0x44, so the entry's changes
  // can be compared and undone.
  UINT32 AcpiBase = MmioRead32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER));
  UINT32 Disk40 = MmioRead32(Config(DISK_CONTROLLER + 0x40));
  UINT32 Disk44 = MmioRead32(Config(DISK_CONTROLLER + 0x44));
  EFI_HANDLE Driver = nullptr;
  // Loads from the memory copy read in RigMain, with the rig as parent.
  EFI_STATUS Load = LoadImage(gBs)(FALSE, gImage, nullptr, gDriverFile, gDriverSize, &Driver);
  LOADED_IMAGE *Image = nullptr;
  constexpr EFI_GUID LoadedImageGuid = RIG_LOADED_IMAGE_GUID;
  if (!EFI_ERROR(Load)) {
    HandleProtocol(gBs)(Driver, &LoadedImageGuid, reinterpret_cast<VOID **>(&Image));
  }
  UINT8 *ImageBase = Image != nullptr ? static_cast<UINT8 *>(Image->ImageBase) : nullptr;
  // After a failed load the base is null and the size 0, so the spy range is empty and the state
  // is not read.
  UINT64 ImageSize = Image != nullptr ? Image->ImageSize : 0;

  bool LowWritable = false;
  // The range is opened even when the load failed, and it is always closed below, so PAM0 is given
  // back in every case.
  UINT8 Pam = OpenLowMemory(&LowWritable);
  EFI_STATUS Entry = EFI_LOAD_ERROR;
  UINT64 T0 = 0, T1 = 0;
  gCallCount = 0;
  if (!EFI_ERROR(Load)) {
    if (MoveTimer) {
      // Keeps the register's bits outside 15:7. For example, 0x601 becomes 0x501, putting the
      // timer at 0x508 for the entry's duration.
      MmioWrite32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER), (AcpiBase & ~ACPI_BASE_MASK) | BOARD_ACPI_BASE);
    }
    SpyOn(reinterpret_cast<uintptr_t>(ImageBase), ImageSize);
    T0 = ReadTsc();
    // Two TSC reads around StartImage give the entry time reported as entry_us.
    Entry = StartImage(gBs)(Driver, nullptr, nullptr);
    T1 = ReadTsc();
    SpyOff();
    // The firmware's timer services need their timer back at once.
    MmioWrite32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER), AcpiBase);
  }
  UINTN LowChanged = 0;
  bool LowUnchanged = CloseLowMemory(Pam, &LowChanged);
  UINT32 Disk40After = MmioRead32(Config(DISK_CONTROLLER + 0x40));
  UINT32 Disk44After = MmioRead32(Config(DISK_CONTROLLER + 0x44));
  // The disk registers are read first for the report, then restored whatever the entry did.
  MmioWrite32(Config(DISK_CONTROLLER + 0x40), Disk40);
  MmioWrite32(Config(DISK_CONTROLLER + 0x44), Disk44);

  // The firmware's interface goes back before anything returns to it.
  if (NoTokens) {
    if (gFirmwareTokens.Removed) {
      // The handle may have gone with its last interface: then a new one.
      if (EFI_ERROR(gBs->InstallProtocolInterface(&gFirmwareTokens.Handle, Guid(TokenGuid), EFI_NATIVE_INTERFACE,
                                                  gFirmwareTokens.Interface))) {
        gFirmwareTokens.Handle = nullptr;
        gBs->InstallProtocolInterface(&gFirmwareTokens.Handle, Guid(TokenGuid), EFI_NATIVE_INTERFACE,
                                      gFirmwareTokens.Interface);
      }
      gFirmwareTokens.Removed = false;
    }
  } else if (!EFI_ERROR(Swap)) {
    // Undoes the swap only when the swap took place.
    Reinstall(gBs)(gFirmwareTokens.Handle, &TokenGuid, &gTokenService, gFirmwareTokens.Interface);
  }

  VOID *Hooks = nullptr;
  // Finds any hooks instance, including one left by an earlier step.
  bool HooksThere = !EFI_ERROR(gBs->LocateProtocol(Guid(HooksGuid), nullptr, &Hooks)) && Hooks != nullptr;

  // This Line stays open until the function returns, so the raw services array and the later
  // members all go into one object.
  Line L(Name, "load");
  L.Hex("swap", Swap);
  L.Hex("load", Load);
  L.Hex("entry", Entry);
  L.Dec("entry_us", Micros(T1 - T0));
  L.Bool("hooks", HooksThere);
  L.Dec("token_reads", gTokenReads);
  L.Dec("unexpected_token_calls", gUnexpectedTokenCalls);
  L.Key("services");
  Print("[");
  // Each call prints as, for example, "LocateProtocol(token)=0x0".
  for (UINTN I = 0; I < gCallCount; I++) {
    if (I != 0) Print(",");
    Print("\"");
    Print(SERVICE_NAMES[gCalls[I].Service]);
    Print("(");
    Print(gCalls[I].Protocol);
    Print(")=");
    Line::PrintHex(gCalls[I].Status, 1);
    Print("\"");
  }
  Print("]");
  L.Bool("low_memory_writable", LowWritable);
  L.Bool("low_memory_unchanged", LowUnchanged);
  L.Hex("low_memory_changed_at", LowChanged);
  L.Bool("disk_unchanged", Disk40After == Disk40 && Disk44After == Disk44);
  L.Hex("disk_40", Disk40After);
  L.Hex("disk_44", Disk44After);
  L.Dec("tsc_rig", gTscHz);
  gState = nullptr;
  // The module state is read only after a successful entry with a state RVA. It lies at image base
  // + RVA inside the loaded image.
  if (Entry == EFI_SUCCESS && gStateRva != 0 && ImageBase != nullptr) {
    {
      gState = reinterpret_cast<KorvaneDxe::DxeModuleState *>(ImageBase + gStateRva);
      L.Dec("tsc_cal", gState->TscFrequency);
      bool Copied = true;
      // Compares all 24 bytes of the driver's copy with the rig's start-up block.
      for (UINTN I = 0; I < sizeof gStartupBlock; I++) Copied = Copied && gState->StartupBlock[I] == gStartupBlock[I];
      L.Bool("startup_block", Copied);
      L.Hex("pcie_base", gState->PcieBase);
    }
  }
}

// ---- The driver from its firmware file --------------------------------------------
//
// The driver's firmware file in a volume of its own (\korvane\KorvaneDxe.fv)
// handed to the firmware's DXE core, which evaluates the file's dependency
// expression, loads the image from the file's PE32 section and runs its entry,
// with the rig's token service in front and the timer at the board's port as
// for "load ... timer".

constexpr EFI_GUID LoadedImageGuid = RIG_LOADED_IMAGE_GUID;

UINTN HooksHandles(EFI_HANDLE *Handles, UINTN Capacity) {
  UINTN Size = Capacity * sizeof(EFI_HANDLE);
  // Returns a count, or 0 on failure, which includes more handles than Capacity.
  return EFI_ERROR(LocateHandle(gBs)(BY_PROTOCOL, &HooksGuid, nullptr, &Size, Handles)) ? 0 : Size / sizeof(EFI_HANDLE);
}

// The loaded image whose memory holds Address, or null.
LOADED_IMAGE *ImageHolding(const VOID *Address) {
  EFI_HANDLE Handles[128];
  UINTN Size = sizeof Handles;
  if (EFI_ERROR(LocateHandle(gBs)(BY_PROTOCOL, &LoadedImageGuid, nullptr, &Size, Handles))) return nullptr;
  uintptr_t At = reinterpret_cast<uintptr_t>(Address);
  for (UINTN I = 0; I < Size / sizeof(EFI_HANDLE); I++) {
    LOADED_IMAGE *Image = nullptr;
    if (EFI_ERROR(HandleProtocol(gBs)(Handles[I], &LoadedImageGuid, reinterpret_cast<VOID **>(&Image)))) continue;
    uintptr_t Base = reinterpret_cast<uintptr_t>(Image->ImageBase);
    // Unsigned subtraction: an address below Base wraps to a huge value and fails the size test,
    // so one comparison covers both bounds.
    if (At >= Base && At - Base < Image->ImageSize) return Image;
  }
  return nullptr;
}

VOID PrintGuid(const EFI_GUID &G) {
  const UINT8 *B = reinterpret_cast<const UINT8 *>(&G);
  // Standard GUID text: the first three fields are little-endian in memory, so their bytes are
  // printed reversed, and -1 inserts a dash. Bytes 00..0F print as
  // 03020100-0504-0706-0809-0A0B0C0D0E0F.
  static constexpr int ORDER[16] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11};
  Print("\"");
  for (int I : ORDER) {
    if (I < 0) Print("-");
    else Line::PrintByte(B[I]);
  }
  for (int I = 12; I < 16; I++) Line::PrintByte(B[I]);
  Print("\"");
}

VOID DispatchFromVolume(const char *Name) {
  UINT8 *File = nullptr;
  UINTN FileSize = ReadFile(u"\\korvane\\KorvaneDxe.fv", &File);
  DXE_SERVICES *Dxe = nullptr;
  constexpr EFI_GUID DxeServicesGuid = RIG_DXE_SERVICES_TABLE_GUID;
  for (UINTN I = 0; I < gSt->NumberOfTableEntries; I++) {
    if (SameGuid(gSt->ConfigurationTable[I].VendorGuid, DxeServicesGuid)) {
      Dxe = static_cast<DXE_SERVICES *>(gSt->ConfigurationTable[I].VendorTable);
    }
  }
  // The volume stays where the core was given it: in pages of its own.
  UINT64 Volume = 0;
  EFI_STATUS Pages = EFI_NOT_FOUND;
  if (FileSize != 0) {
    // Rounds up to whole 4 KiB pages: 0x2345 bytes take 3. An empty or missing volume file leaves
    // Pages at EFI_NOT_FOUND.
    Pages = AllocatePages(gBs)(ALLOCATE_ANY_PAGES, EfiBootServicesData, (FileSize + 0xFFF) / 0x1000, &Volume);
  }
  // Without DXE services or pages, only a short line is written, showing which one is missing.
  if (Dxe == nullptr || EFI_ERROR(Pages)) {
    Line L(Name, "dispatch");
    L.Bool("dxe_services", Dxe != nullptr);
    L.Dec("volume_bytes", FileSize);
    return;
  }
  for (UINTN I = 0; I < FileSize; I++) reinterpret_cast<UINT8 *>(Volume)[I] = File[I];

  EFI_HANDLE Before[16];
  // Handles present before the dispatch, used afterwards to single out the instance this dispatch
  // started.
  UINTN HooksBefore = HooksHandles(Before, 16);
  gTokenReads = 0;
  gUnexpectedTokenCalls = 0;
  EFI_STATUS Swap = Reinstall(gBs)(gFirmwareTokens.Handle, &TokenGuid, gFirmwareTokens.Interface, &gTokenService);
  UINT32 AcpiBase = MmioRead32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER));
  UINT32 Disk40 = MmioRead32(Config(DISK_CONTROLLER + 0x40));
  UINT32 Disk44 = MmioRead32(Config(DISK_CONTROLLER + 0x44));
  // The timer moves before the core runs the entry and is given back right after Dispatch returns.
  MmioWrite32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER), (AcpiBase & ~ACPI_BASE_MASK) | BOARD_ACPI_BASE);
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_STATUS Process = Dxe->ProcessFirmwareVolume(reinterpret_cast<VOID *>(Volume), FileSize, &VolumeHandle);
  // When processing fails, the dispatch is skipped and its field repeats Process's error.
  EFI_STATUS Dispatch = EFI_ERROR(Process) ? Process : Dxe->Dispatch();
  MmioWrite32(Config(LPC_BRIDGE + ACPI_BASE_REGISTER), AcpiBase);
  UINT32 Disk40After = MmioRead32(Config(DISK_CONTROLLER + 0x40));
  UINT32 Disk44After = MmioRead32(Config(DISK_CONTROLLER + 0x44));
  MmioWrite32(Config(DISK_CONTROLLER + 0x40), Disk40);
  MmioWrite32(Config(DISK_CONTROLLER + 0x44), Disk44);
  if (!EFI_ERROR(Swap)) Reinstall(gBs)(gFirmwareTokens.Handle, &TokenGuid, &gTokenService, gFirmwareTokens.Interface);

  // The instance the core started: the hooks on a handle that was not there.
  EFI_HANDLE After[16];
  UINTN HooksAfter = HooksHandles(After, 16);
  VOID *Hooks = nullptr;
  // Takes the first hooks handle not present before. The loop stops once an interface is found.
  for (UINTN I = 0; I < HooksAfter && Hooks == nullptr; I++) {
    bool Old = false;
    for (UINTN J = 0; J < HooksBefore; J++) Old = Old || After[I] == Before[J];
    if (!Old) HandleProtocol(gBs)(After[I], &HooksGuid, &Hooks);
  }
  LOADED_IMAGE *Image = Hooks != nullptr ? ImageHolding(Hooks) : nullptr;
  // The image's FilePath is read as an FV file node and trusted only after the type and subtype
  // checks below.
  const FV_FILE_NODE *Node = Image != nullptr ? static_cast<const FV_FILE_NODE *>(Image->FilePath) : nullptr;

  Line L(Name, "dispatch");
  L.Hex("swap", Swap);
  L.Hex("process", Process);
  L.Hex("dispatch", Dispatch);
  // Unsigned difference of handle counts.
  L.Dec("hooks_added", HooksAfter - HooksBefore);
  // True only when the image was loaded from the volume just handed to the core.
  L.Bool("from_volume", Image != nullptr && Image->DeviceHandle == VolumeHandle);
  L.Key("file");
  if (Node != nullptr && Node->Type == DEVICE_PATH_MEDIA && Node->SubType == DEVICE_PATH_FV_FILE) {
    PrintGuid(Node->File);
  } else {
    Print("null");
  }
  L.Dec("token_reads", gTokenReads);
  L.Dec("unexpected_token_calls", gUnexpectedTokenCalls);
  L.Hex("disk_40", Disk40After);
  L.Hex("disk_44", Disk44After);
  // This state is read in place and not stored in gState, so ready-to-boot checks in later prune
  // steps still see the last load step's instance.
  if (Image != nullptr && gStateRva != 0) {
    const auto *State =
        reinterpret_cast<const KorvaneDxe::DxeModuleState *>(static_cast<UINT8 *>(Image->ImageBase) + gStateRva);
    L.Dec("tsc_cal", State->TscFrequency);
    bool Copied = true;
    for (UINTN I = 0; I < sizeof gStartupBlock; I++) Copied = Copied && State->StartupBlock[I] == gStartupBlock[I];
    L.Bool("startup_block", Copied);
  }
}

VOID PrintMac(const UINT8 *Mac) {
  Print("\"");
  for (int I = 0; I < 6; I++) {
    if (I != 0) Print(":");
    Line::PrintByte(Mac[I]);
  }
  Print("\"");
}

// The Line opens before the lookup, so a missing hooks protocol still yields one line.
VOID CallSlot4(const char *Name) {
  BOARD_HOOKS_DXE *Hooks = nullptr;
  Line L(Name, "slot4");
  if (EFI_ERROR(gBs->LocateProtocol(Guid(HooksGuid), nullptr, reinterpret_cast<VOID **>(&Hooks)))) {
    L.Bool("hooks", false);
    return;
  }
  UINT8 First[16], Second[24];
  // 0xEE fill makes bytes the call leaves alone visible in the report.
  for (UINT8 &B : First) B = 0xEE;
  for (UINT8 &B : Second) B = 0xEE;
  UINTN ReadsBefore = gTokenReads;
  EFI_STATUS Status = Hooks->GetMacAddresses(First, Second);
  L.Hex("status", Status);
  L.Dec("token_reads", gTokenReads - ReadsBefore);
  // Second holds a class byte at index 0, then three 6-byte MACs at 1, 7 and 13.
  L.Hex("class", Second[0]);
  L.Key("mac");
  Print("[");
  // First area's MAC starts at byte 4; bytes 0..3 are checked below for being left at 0xEE.
  PrintMac(First + 4);
  for (int Port = 1; Port < 4; Port++) {
    Print(",");
    PrintMac(Second + 1 + 6 * (Port - 1));
  }
  Print("]");
  L.Bool("first_area_head_untouched", First[0] == 0xEE && First[1] == 0xEE && First[2] == 0xEE && First[3] == 0xEE);
}

// ---- Setup items ------------------------------------------------------------------

UINTN gItems[64];
UINTN gItemCount;
// Starts true and turns false on the first differing name. It is not reset per items step, unlike
// gItemCount.
bool gItemNamesSetup = true;

EFI_STATUS EFIAPI RigSuppressSetupItem(const CHAR8 *Name, UINTN Item) {
  const char *Want = "Setup";
  // Six characters, including "Setup"'s terminating NUL, so "Setup" matches but "SetupX" fails at
  // index 5.
  for (int I = 0; I < 6; I++) gItemNamesSetup = gItemNamesSetup && Name[I] == Want[I];
  // At most 64 items are kept; later ones are still answered with success.
  if (gItemCount < KORVANE_ARRAY_COUNT(gItems)) gItems[gItemCount++] = Item;
  return EFI_SUCCESS;
}
SETUP_ITEM_CONTROL gSetupItems = {RigSuppressSetupItem};

VOID InstallSetupItems(const char *Name) {
  constexpr EFI_GUID SetupGuid = SETUP_ITEM_CONTROL_GUID;
  EFI_HANDLE Handle = nullptr;
  gItemCount = 0;
  // Items are printed right after this install returns, so only calls made by then appear.
  EFI_STATUS Status = gBs->InstallProtocolInterface(&Handle, Guid(SetupGuid), EFI_NATIVE_INTERFACE, &gSetupItems);
  Line L(Name, "items");
  L.Hex("install", Status);
  L.Bool("name_setup", gItemNamesSetup);
  L.Key("items");
  Print("[");
  for (UINTN I = 0; I < gItemCount; I++) {
    if (I != 0) Print(",");
    Print("\"");
    // At least three digits: item 5 prints "0x005".
    Line::PrintHex(gItems[I], 3);
    Print("\"");
  }
  Print("]");
}

// ---- SMBIOS editing over the firmware's SMBIOS protocol ---------------------------------

SMBIOS_PROTOCOL *gSmbios;
UINT16 gDeleted[64];
EFI_STATUS gDeleteStatus[64];
UINTN gDeletedCount;
UINTN gFindCalls;

UINTN RecordSize(const UINT8 *Record) {
  // Formatted area length, then the string set up to its double NUL. For example, a length of 0x11
  // followed by 'A',0,'B',0,0 gives size 0x16; with no strings, the size is length + 2.
  UINTN At = Record[SMBIOS_OFFSET_LENGTH];
  for (UINTN Guard = 0; Guard < 0x10000; Guard++, At++) {
    if (Record[At] == 0 && Record[At + 1] == 0) return At + 2;
  }
  return At;
}

EFI_STATUS EFIAPI RigDeleteRecord(UINT16 Handle) {
  // Removes through the firmware's SMBIOS protocol and logs handle and status. Past 64 deletions,
  // the logs stop but removal goes on.
  EFI_STATUS Status = gSmbios->Remove(gSmbios, Handle);
  if (gDeletedCount < KORVANE_ARRAY_COUNT(gDeleted)) {
    gDeleteStatus[gDeletedCount] = Status;
    gDeleted[gDeletedCount++] = Handle;
  }
  return Status;
}

// Returns a pool copy of the Instance-th record of Type, counting from 1, with GetNext filtering
// by type. Instance 1 is the first match.
EFI_STATUS EFIAPI RigFindRecord(UINT8 Type, UINT8 Instance, UINT8 **Copy, UINT16 *CopySize) {
  gFindCalls++;
  UINT16 Handle = SMBIOS_HANDLE_START;
  UINT8 Seen = 0;
  for (UINTN Guard = 0; Guard < 4096; Guard++) {
    UINT8 Want = Type;
    UINT8 *Record = nullptr;
    if (EFI_ERROR(gSmbios->GetNext(gSmbios, &Handle, &Want, &Record, nullptr)) || Record == nullptr) break;
    if (++Seen != Instance) continue;
    UINTN Size = RecordSize(Record);
    VOID *Buffer = nullptr;
    EFI_STATUS Status = gBs->AllocatePool(EfiBootServicesData, Size, &Buffer);
    // On allocation failure, the pool status is returned and the outputs are left unset.
    if (EFI_ERROR(Status)) return Status;
    for (UINTN I = 0; I < Size; I++) static_cast<UINT8 *>(Buffer)[I] = Record[I];
    *Copy = static_cast<UINT8 *>(Buffer);
    *CopySize = static_cast<UINT16>(Size);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Only the seventh and ninth entries are filled; the rest stay null.
SMBIOS_EDIT_PROTOCOL gSmbiosEdit = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    RigDeleteRecord, nullptr, RigFindRecord};

// Lists type/handle for system-slot and additional-information records, with handles padded to
// four digits, for example "0x9/0x0012".
VOID PrintSlotHandles() {
  Print("[");
  UINT16 Handle = SMBIOS_HANDLE_START;
  bool First = true;
  for (UINTN Guard = 0; Guard < 4096 && gSmbios != nullptr; Guard++) {
    UINT8 *Record = nullptr;
    if (EFI_ERROR(gSmbios->GetNext(gSmbios, &Handle, nullptr, &Record, nullptr)) || Record == nullptr) break;
    UINT8 Type = Record[SMBIOS_OFFSET_TYPE];
    if (Type != SMBIOS_TYPE_SYSTEM_SLOTS && Type != SMBIOS_TYPE_ADDITIONAL_INFORMATION) continue;
    if (!First) Print(",");
    First = false;
    Print("\"");
    Line::PrintHex(Type, 1);
    Print("/");
    Line::PrintHex(Record[SMBIOS_OFFSET_HANDLE] | Record[SMBIOS_OFFSET_HANDLE + 1] << 8, 4);
    Print("\"");
  }
  Print("]");
}

// The notify function is required for a signal event, and does nothing; signalling the group is
// what reaches the other members.
VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

VOID PruneSlots(const char *Name) {
  constexpr EFI_GUID SmbiosGuid = RIG_SMBIOS_GUID;
  constexpr EFI_GUID EditGuid = SMBIOS_EDIT_PROTOCOL_GUID;
  constexpr EFI_GUID TriggerGuid = SLOT_PRUNE_TRIGGER_GUID;
  constexpr EFI_GUID ReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;
  Line L(Name, "prune");
  // Also sets gSmbios for the edit callbacks. It is cleared again on failure so PrintSlotHandles
  // prints an empty list.
  EFI_STATUS Found = gBs->LocateProtocol(Guid(SmbiosGuid), nullptr, reinterpret_cast<VOID **>(&gSmbios));
  L.Hex("smbios", Found);
  if (EFI_ERROR(Found)) {
    gSmbios = nullptr;
    return;
  }
  L.Key("before");
  PrintSlotHandles();
  EFI_HANDLE EditHandle = nullptr, TriggerHandle = nullptr;
  // Static so the installed interface pointer stays valid after this function returns, since the
  // protocol is never uninstalled.
  static UINT8 Trigger;
  gDeletedCount = 0;
  gFindCalls = 0;
  gBs->InstallProtocolInterface(&EditHandle, Guid(EditGuid), EFI_NATIVE_INTERFACE, &gSmbiosEdit);
  // Deletions and find calls are reported as they stand once this install returns.
  EFI_STATUS Status = gBs->InstallProtocolInterface(&TriggerHandle, Guid(TriggerGuid), EFI_NATIVE_INTERFACE, &Trigger);
  L.Hex("trigger", Status);
  L.Dec("find_calls", gFindCalls);
  L.Key("deleted");
  Print("[");
  for (UINTN I = 0; I < gDeletedCount; I++) {
    if (I != 0) Print(",");
    Print("\"");
    Line::PrintHex(gDeleted[I], 4);
    Print("\"");
  }
  Print("]");
  L.Key("delete_status");
  Print("[");
  for (UINTN I = 0; I < gDeletedCount; I++) {
    if (I != 0) Print(",");
    Print("\"");
    Line::PrintHex(gDeleteStatus[I], 1);
    Print("\"");
  }
  Print("]");
  L.Key("after");
  PrintSlotHandles();

  // The ready-to-boot group: the driver's notification closes its event.
  bool ArmedBefore = gState != nullptr && gState->ReadyToBootEvent != nullptr;
  EFI_EVENT Event = nullptr;
  // Signalling a new member of the ready-to-boot group notifies every event in the group, the
  // driver's included. The rig's own event is then closed.
  if (!EFI_ERROR(gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, &ReadyToBoot, &Event))) {
    gBs->SignalEvent(Event);
    gBs->CloseEvent(Event);
  }
  L.Bool("ready_to_boot_armed", ArmedBefore);
  // Judged from the driver's state field being cleared. Without a loaded state, both flags are
  // false.
  L.Bool("ready_to_boot_closed", gState != nullptr && gState->ReadyToBootEvent == nullptr);
}

// ---- Script ------------------------------------------------------------------------------

bool IsSpace(UINT8 C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

struct Cursor {
  const UINT8 *At;
  const UINT8 *End;
  // The next word of the current line, NUL-terminated in Out; false at its end.
  bool Word(char *Out, UINTN Capacity) {
    while (At < End && (*At == ' ' || *At == '\t' || *At == '\r')) At++;
    // Skips spaces, tabs and CR but never a newline, so Word stays on the current line. A word
    // longer than Capacity - 1 is cut, and its rest is left for the next call.
    UINTN N = 0;
    while (At < End && !IsSpace(*At) && N + 1 < Capacity) Out[N++] = static_cast<char>(*At++);
    Out[N] = 0;
    return N != 0;
  }
  VOID NextLine() {
    while (At < End && *At != '\n') At++;
    // Steps past the newline when there is one; at end of text it stops at End.
    if (At < End) At++;
  }
};

UINT64 ParseHex(const char *S) {
  // "0x1A" and "1A" both give 26. Characters that are not hex digits count as 0, so "1g" gives
  // 0x10, and digits past sixteen push out the high ones.
  if (S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) S += 2;
  UINT64 V = 0;
  for (; *S != 0; S++) {
    char C = *S;
    UINT64 D = C >= '0' && C <= '9' ? UINT64(C - '0') : C >= 'a' && C <= 'f' ? UINT64(C - 'a' + 10)
                                                       : C >= 'A' && C <= 'F' ? UINT64(C - 'A' + 10) : 0;
    V = V * 16 + D;
  }
  return V;
}

VOID RunScript(const UINT8 *Text, UINTN Size) {
  Cursor C{Text, Text + Size};
  // At most 1000 lines. Blank lines advance LineNo too, so the error report's number matches the
  // line in the file.
  for (UINTN LineNo = 0; LineNo < 1000 && C.At < C.End; LineNo++, C.NextLine()) {
    char Op[16], A[64], B[64];
    // Blank lines and lines starting with '#' are skipped. Missing arguments come back as empty
    // strings, which ParseHex reads as 0.
    if (!C.Word(Op, sizeof Op) || Op[0] == '#') continue;
    C.Word(A, sizeof A);
    C.Word(B, sizeof B);
    if (Is(Op, "state")) gStateRva = ParseHex(A);
    else if (Is(Op, "token")) SetToken(static_cast<UINTN>(ParseHex(A)), Is(B, "ecam") ? gEcam : ParseHex(B));
    else if (Is(Op, "load")) LoadDriver(A, B);
    else if (Is(Op, "dispatch")) DispatchFromVolume(A);
    else if (Is(Op, "slot4")) CallSlot4(A);
    else if (Is(Op, "items")) InstallSetupItems(A);
    else if (Is(Op, "prune")) PruneSlots(A);
    else if (Is(Op, "exit")) return;
    else {
      Line L("script", "error");
      L.Dec("line", LineNo + 1);
    }
  }
}

}  // namespace

// The globals are set first because every helper uses them. The ECAM base must come before the TSC
// measurement, since the timer port is read through it. TOKEN_PCIE_BASE defaults to the ECAM base,
// and a script "token" line can override it.
extern "C" EFI_STATUS EFIAPI RigMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImage = ImageHandle;
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  // Slots the rig does not serve point at the counter, so stray calls are seen instead of jumping
  // through null.
  gTokenService.Slot0 = reinterpret_cast<VOID *>(RigUnexpected);
  gTokenService.Get8 = RigGet8;
  gTokenService.Slot2 = reinterpret_cast<VOID *>(RigUnexpected);
  gTokenService.Get32 = RigGet32;
  gTokenService.Get64 = RigGet64;
  gTokenService.GetPtr = RigGetPtr;
  gTokenService.Slot6 = reinterpret_cast<VOID *>(RigUnexpected);
  gTokenService.GetSize = RigGetSize;

  Print("\r\nkorvane-rig: started\r\n");
  gEcam = FindEcamBase();
  gTscHz = MeasureTscHz();
  SetToken(TOKEN_PCIE_BASE, gEcam);
  bool TokensFound = FindFirmwareTokens();
  {
    Line L("rig", "start");
    L.Hex("ecam", gEcam);
    L.Dec("tsc_rig", gTscHz);
    L.Bool("firmware_tokens", TokensFound);
  }
  UINT8 *Script = nullptr;
  UINTN ScriptSize = ReadFile(u"\\korvane\\scenario.txt", &Script);
  gDriverSize = ReadFile(u"\\korvane\\KorvaneDxeDriver.efi", &gDriverFile);
  // Any missing prerequisite ends the run with one error line and debug-exit code 1 before the
  // script runs.
  if (gEcam == 0 || ScriptSize == 0 || gDriverSize == 0 || !TokensFound) {
    {
      Line L("rig", "error");
      L.Dec("script_bytes", ScriptSize);
      L.Dec("driver_bytes", gDriverSize);
    }
    ExitQemu(1);
  }
  RunScript(Script, ScriptSize);
  Print("korvane-rig: done\r\n");
  ExitQemu(0);
}
