// The pre-memory test rig: one IA-32 PEIM that OVMF's PEI core dispatches in
// place before memory, ahead of KorvanePeiDriver. It plays the board
// platform's part for one scenario read from QEMU's fw_cfg file
// "opt/korvane/scenario" and prints one JSON line per step on the first
// serial port ("korvane-pei-rig: {...}").
//
// Its state lives in one pool allocation found through the word eight bytes
// below the rig's own interrupt descriptor table (the PEI services pointer
// sits in the word below the table, as on every IA-32 PEI core), so the
// token service, whose members receive no interface pointer, reaches it too.
#pragma once
#include "Protocol/BoardHooks.h"
#include "Board/ConfigTokens.h"
#include "Ppi/IpmiTransportPpi.h"
#include "Uefi/PiPeiCis.h"

namespace rig {

// ---- Port and memory access of the rig itself --------------------------------

inline UINT8 In8(UINT16 Port) {
  UINT8 V;
  __asm__ __volatile__("inb %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
inline UINT32 In32(UINT16 Port) {
  UINT32 V;
  __asm__ __volatile__("inl %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
inline VOID Out8(UINT16 Port, UINT8 V) { __asm__ __volatile__("outb %0, %1" : : "a"(V), "Nd"(Port)); }
inline VOID Out16(UINT16 Port, UINT16 V) { __asm__ __volatile__("outw %0, %1" : : "a"(V), "Nd"(Port)); }
inline VOID Out32(UINT16 Port, UINT32 V) { __asm__ __volatile__("outl %0, %1" : : "a"(V), "Nd"(Port)); }
inline UINT32 Peek32(UINTN Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }
inline VOID Poke32(UINTN Address, UINT32 V) { *reinterpret_cast<volatile UINT32 *>(Address) = V; }

// Configuration space through the legacy 0xCF8/0xCFC mechanism (the memory
// window is off until the rig turns it on, and the rig restores it).
UINT32 PciRead32(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Reg);
VOID PciWrite32(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Reg, UINT32 V);

// ---- Output --------------------------------------------------------------------

VOID Print(const char *S);
[[noreturn]] VOID ExitQemu(UINT8 Code);

// One JSON object on one serial line; the object closes when the line goes
// out of scope.
class Line {
 public:
  Line(const char *Step);
  ~Line();
  VOID Key(const char *K);
  VOID Dec(const char *K, UINT64 V);
  VOID Hex(const char *K, UINT64 V);
  VOID Str(const char *K, const char *V);
  VOID Bool(const char *K, bool V);
  VOID Bytes(const char *K, const UINT8 *P, UINTN N);  // "AA BB CC"
  // Raw pieces for arrays.
  static VOID Raw(const char *S);
  static VOID RawHex(UINT64 V);
  static VOID RawDec(UINT64 V);
};

// Exit codes written to the debug-exit port (QEMU exits with 2 * code + 1).
constexpr UINT8 EXIT_DONE = 0x10;
constexpr UINT8 EXIT_DEAD_LOOP = 0x11;
constexpr UINT8 EXIT_FAULT = 0x12;
constexpr UINT8 EXIT_RIG_ERROR = 0x13;

// ---- Scenario and records ----------------------------------------------------------

constexpr UINTN MAX_TOKENS = 24;
constexpr UINTN MAX_LOG = 48;
constexpr UINTN MAX_BMC = 16;
constexpr UINTN MAX_ANSWER = 12;
constexpr UINTN MAX_SLOTS = 8;
constexpr UINTN MAX_PRESETS = 16;

struct TokenValue {
  UINT32 Token;
  UINT64 Value;
};
struct TokenWrite {
  UINT32 Token;
  UINT32 Width;
  UINT64 Value;
};
struct EepromScan {
  UINT32 GoodReads;
  INT32 FailedAt;  // offset of the first failed read, -1 when none
};
struct MuxWrite {
  UINT8 Address;
  UINT8 Data;
  EFI_STATUS Status;
};
struct BmcRequest {
  UINT8 NetFn;
  UINT8 Command;
  UINT8 Length;
  UINT8 Data[8];
  UINT8 Completion;  // completion code the BMC gave (KCS), 0 for scripted answers
  EFI_STATUS Status;
};
struct BmcAnswer {
  EFI_STATUS Status;
  UINT8 Length;
  UINT8 Data[MAX_ANSWER];
};
struct Preset {
  UINT32 Offset;
  UINT8 Value;
};

enum class IpmiMode : UINT8 { None, Script, Kcs };

struct RigState {
  const EFI_PEI_SERVICES **PeiServices;
  // Scenario.
  char Name[32];
  EFI_GUID ImageFile;        // file name of KorvanePeiDriver in the volume
  UINT32 DeadLoopStart;      // image offsets of the deliberate stop
  UINT32 DeadLoopEnd;
  TokenValue Tokens[MAX_TOKENS];
  UINTN TokenCount;
  UINT8 Slots[MAX_SLOTS];
  UINTN SlotCount;
  INT32 HideTokensBeforeSlot;  // -1: the token service stays
  bool Continue;               // the boot goes on after the rig's last step
  bool Smbus;
  IpmiMode Ipmi;
  BmcAnswer Answers[MAX_BMC];
  UINTN AnswerCount;
  UINTN AnswerNext;
  UINT32 BlockSize;
  Preset Presets[MAX_PRESETS];
  UINTN PresetCount;
  // Machine state the rig changes and gives back.
  UINT32 EcamBefore;
  UINT32 DiskBase40;
  UINT32 DiskBase44;
  UINT32 SmbusBar;
  UINT32 SmbusCommand;
  UINT32 SmbusHostConfig;
  UINT8 PicMask1;
  UINT8 PicMask2;
  UINT32 SavedSvr;
  UINT32 SavedLint0;
  UINT32 SavedLint1;
  UINT32 OldIdtBase;
  UINT16 OldIdtLimit;
  // The firmware's own token service and the rig's.
  EFI_PEI_PPI_DESCRIPTOR *FirmwareTokenDescriptor;
  EFI_PEI_PPI_DESCRIPTOR RigTokenDescriptor;
  EFI_PEI_PPI_DESCRIPTOR HiddenTokenDescriptor;
  TOKEN_PPI RigTokenPpi;
  EFI_PEI_PPI_DESCRIPTOR ServiceDescriptors[2];
  EFI_PEI_SMBUS2_PPI SmbusPpi;
  IPMI_TRANSPORT_PPI IpmiPpi;
  EFI_PEI_NOTIFY_DESCRIPTOR HooksNotify;
  // The module's image in place.
  const UINT8 *Image;
  UINT32 ImageSize;
  UINT32 HashBefore;
  // Records of the current step.
  UINT32 CurrentSlot;
  bool TimerArmed;
  TokenWrite Writes[MAX_LOG];
  UINTN WriteCount;
  UINT32 Reads[MAX_LOG];
  UINTN ReadCount;
  UINTN UnknownTokenCalls;
  EepromScan Eeprom[8];
  MuxWrite Mux[4];
  UINTN MuxCount;
  UINTN OtherSmbus;
  BmcRequest Bmc[MAX_BMC];
  UINTN BmcCount;
  UINT8 *Block;
};

RigState *State();
VOID ResetRecords(RigState *S);

// Parses the scenario text; false (and a line saying why) on a malformed one.
bool ParseScenario(RigState *S, const char *Text, UINTN Size);
// Reads fw_cfg file NAME into Buffer; returns its size, 0 when absent.
UINTN ReadFwCfgFile(const char *Name, char *Buffer, UINTN Capacity);

// ---- Services the rig installs ------------------------------------------------------

VOID InitTokenService(RigState *S);
VOID InitSmbus(RigState *S);
VOID RestoreSmbus(RigState *S);
EFI_STATUS SmbusWriteEeprom(UINT8 Address, const UINT8 *Bytes, UINTN Count);
VOID InitIpmi(RigState *S);

// ---- Traps ---------------------------------------------------------------------------

// Builds the rig's interrupt descriptor table (exception vectors that print
// the fault and end QEMU, a timer vector that recognises the module's
// deliberate stop) with the state and PEI services pointers below it.
bool InstallTraps(RigState *S, const EFI_PEI_SERVICES **PeiServices);
VOID ArmStopTimer(RigState *S);
VOID DisarmStopTimer(RigState *S);
VOID RemoveTraps(RigState *S);

UINT32 Fnv1a(const UINT8 *P, UINTN N);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace rig
