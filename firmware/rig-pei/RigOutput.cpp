// Serial output, the debug-exit port, legacy configuration access and the
// fw_cfg reader of the pre-memory rig.
#include "RigPei.h"

namespace rig {

namespace {

// Drives the first serial port, the debug-exit port, legacy PCI configuration cycles and the
// fw_cfg file directory with raw port I/O, and builds the rig's JSON step lines on top of Print. A
// Line prints its opening fields when constructed and its closing brace when destroyed. Each Dec,
// Hex, Str, Bool or Bytes call in between adds one comma-led key, so a step's fields appear in
// call order. ReadFwCfgFile leaves the fw_cfg selector on the last item it read.
constexpr UINT16 SERIAL_PORT = 0x3F8;
constexpr UINT16 SERIAL_LINE_STATUS = SERIAL_PORT + 5;
constexpr UINT8 SERIAL_TRANSMIT_EMPTY = 0x20;
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
constexpr UINT16 CONFIG_ADDRESS = 0xCF8;
constexpr UINT16 CONFIG_DATA = 0xCFC;
// QEMU's firmware configuration interface: a 16-bit selector and a data port
// that yields the selected item byte by byte; item 0x19 is the file directory
// (a big-endian count, then 64-byte entries: size, selector, reserved, name).
constexpr UINT16 FW_CFG_SELECTOR = 0x510;
constexpr UINT16 FW_CFG_DATA = 0x511;
constexpr UINT16 FW_CFG_FILE_DIR = 0x19;

VOID SerialByte(UINT8 C) {
  // Polls a bounded number of times for the transmit-empty bit, then writes the byte whether or
  // not the bit came up, so a stuck UART slows output but never stops the rig.
  for (UINT32 I = 0; I < 100000 && (In8(SERIAL_LINE_STATUS) & SERIAL_TRANSMIT_EMPTY) == 0; I++) {
  }
  Out8(SERIAL_PORT, C);
}

UINT32 ConfigAddress(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Reg) {
  // Packs the enable bit, bus, device and function, with the register rounded down to a dword: bus
  // 0, device 31, function 3, register 0x20 gives 0x8000FB20.
  return 0x80000000u | Bus << 16 | Dev << 11 | Fn << 8 | (Reg & 0xFC);
}

UINT32 FwCfgBigEndian(UINTN Bytes) {
  UINT32 V = 0;
  // Reads the most significant byte first: data bytes 00 00 01 02 give 0x102.
  for (UINTN I = 0; I < Bytes; I++) V = V << 8 | In8(FW_CFG_DATA);
  return V;
}

}  // namespace

VOID Print(const char *S) {
  for (; *S != 0; S++) SerialByte(static_cast<UINT8>(*S));
}

[[noreturn]] VOID ExitQemu(UINT8 Code) {
  Out8(DEBUG_EXIT_PORT, Code);
  // If the port write does not end the machine, the CPU stops here with interrupts off.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

UINT32 PciRead32(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Reg) {
  // The address write must come first, since it selects the dword that the following data access
  // reaches.
  Out32(CONFIG_ADDRESS, ConfigAddress(Bus, Dev, Fn, Reg));
  return In32(CONFIG_DATA);
}

VOID PciWrite32(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Reg, UINT32 V) {
  Out32(CONFIG_ADDRESS, ConfigAddress(Bus, Dev, Fn, Reg));
  Out32(CONFIG_DATA, V);
}

Line::Line(const char *Step) {
  // Opens the object with the scenario and step fields; every later field starts with a comma, and
  // the destructor adds the closing brace and CRLF.
  Print("korvane-pei-rig: {\"scenario\":\"");
  Print(State()->Name);
  Print("\",\"step\":\"");
  Print(Step);
  Print("\"");
}
Line::~Line() { Print("}\r\n"); }
VOID Line::Key(const char *K) {
  Print(",\"");
  Print(K);
  Print("\":");
}
VOID Line::Dec(const char *K, UINT64 V) {
  Key(K);
  RawDec(V);
}
VOID Line::Hex(const char *K, UINT64 V) {
  Key(K);
  // Emits the value as a quoted string, since JSON has no hexadecimal numbers.
  Print("\"");
  RawHex(V);
  Print("\"");
}
VOID Line::Str(const char *K, const char *V) {
  Key(K);
  Print("\"");
  Print(V);
  Print("\"");
}
VOID Line::Bool(const char *K, bool V) {
  Key(K);
  Print(V ? "true" : "false");
}
VOID Line::Bytes(const char *K, const UINT8 *P, UINTN N) {
  static const char Digits[] = "0123456789ABCDEF";
  Key(K);
  Print("\"");
  // Writes two uppercase digits per byte with single spaces between; N of 0 yields an empty
  // string.
  for (UINTN I = 0; I < N; I++) {
    if (I != 0) SerialByte(' ');
    SerialByte(static_cast<UINT8>(Digits[P[I] >> 4]));
    SerialByte(static_cast<UINT8>(Digits[P[I] & 15]));
  }
  Print("\"");
}
VOID Line::Raw(const char *S) { Print(S); }
VOID Line::RawHex(UINT64 V) {
  static const char Digits[] = "0123456789ABCDEF";
  Print("0x");
  int Shift = 60;
  while (Shift > 0 && ((V >> Shift) & 15) == 0) Shift -= 4;
  for (; Shift >= 0; Shift -= 4) SerialByte(static_cast<UINT8>(Digits[(V >> Shift) & 15]));
}
VOID Line::RawDec(UINT64 V) {
  // No 64-bit division on IA-32 without runtime helpers: subtract powers of ten.
  static const UINT64 Powers[] = {10000000000000000000ull, 1000000000000000000ull, 100000000000000000ull,
                                  10000000000000000ull, 1000000000000000ull, 100000000000000ull,
                                  10000000000000ull, 1000000000000ull, 100000000000ull, 10000000000ull,
                                  1000000000ull, 100000000ull, 10000000ull, 1000000ull, 100000ull, 10000ull,
                                  1000ull, 100ull, 10ull, 1ull};
  bool Started = false;
  for (UINT64 P : Powers) {
    UINT8 D = 0;
    while (V >= P) {
      V -= P;
      D++;
    }
    // Drops leading zeros, while the P == 1 test forces one digit so that 0 prints 0. For 305 the
    // hundreds pass gives 3, the tens pass gives 0 (printed because Started is set) and the units
    // pass gives 5.
    if (D != 0 || Started || P == 1) {
      SerialByte(static_cast<UINT8>('0' + D));
      Started = true;
    }
  }
}

UINT32 Fnv1a(const UINT8 *P, UINTN N) {
  UINT32 H = 0x811C9DC5u;
  for (UINTN I = 0; I < N; I++) {
    // Each byte is XORed in and the hash multiplied, modulo 2^32; N of 0 returns the starting
    // value.
    H ^= P[I];
    H *= 0x01000193u;
  }
  return H;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return GuidEqual(A, B); }

UINTN ReadFwCfgFile(const char *Name, char *Buffer, UINTN Capacity) {
  Out16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
  UINT32 Count = FwCfgBigEndian(4);
  // Each entry is read in full even when its name doesn't match, so the data port stays at the
  // next entry's start; entries past 256 are not searched.
  for (UINT32 E = 0; E < Count && E < 256; E++) {
    UINT32 Size = FwCfgBigEndian(4);
    UINT16 Select = static_cast<UINT16>(FwCfgBigEndian(2));
    FwCfgBigEndian(2);
    char File[56];
    for (UINTN I = 0; I < sizeof(File); I++) File[I] = static_cast<char>(In8(FW_CFG_DATA));
    UINTN I = 0;
    while (I < sizeof(File) && Name[I] != 0 && File[I] == Name[I]) I++;
    // A match needs Name to end where File has its NUL, so a prefix of a longer file name does not
    // match, and names of 56 or more characters never match.
    if (Name[I] == 0 && I < sizeof(File) && File[I] == 0) {
      // A file too large for Buffer returns 0, the same as an absent one. After reselecting, a
      // matched file's bytes start at offset 0, and Buffer gets no terminator.
      if (Size > Capacity) return 0;
      Out16(FW_CFG_SELECTOR, Select);
      for (UINT32 B = 0; B < Size; B++) Buffer[B] = static_cast<char>(In8(FW_CFG_DATA));
      return Size;
    }
  }
  return 0;
}

}  // namespace rig
