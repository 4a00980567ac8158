/*
 * Fills the configuration token PPI and protocol tables with functions that read or write the
 * current machine's token database and record each call as a service in its trace. Every function
 * looks up Machine::Current() when it is called, so a table obtained once serves whichever machine
 * is current at that moment.
 */
#include "TokenServices.h"

#include "Machine.h"

namespace sim {
namespace {

TokenDatabase &Db() { return Machine::Current()->Tokens; }

uint64_t Get(const char *Name, UINTN Token, unsigned Width) {
  uint64_t Value = Db().Read(Token, Width);
  Machine::Current()->Service(Name, Token, Value);
  return Value;
}

UINT8 EFIAPI Get8(UINTN Token) { return UINT8(Get("Token.Get8", Token, 8)); }
UINT32 EFIAPI Get32(UINTN Token) { return UINT32(Get("Token.Get32", Token, 32)); }
UINT64 EFIAPI Get64(UINTN Token) { return Get("Token.Get64", Token, 64); }

VOID *EFIAPI GetPtr(UINTN Token) {
  void *Ptr = Db().ReadPtr(Token);
  Machine *M = Machine::Current();
  // Noting the block with its real size before taking its emulated address numbers it in hand-out
  // order, instead of giving it a 4 KiB block when it is first seen.
  M->NoteHostMemory(Ptr, Db().ReadSize(Token));
  M->Service("Token.GetPtr", Token, M->EmulatedAddress(Ptr));
  return Ptr;
}

UINTN EFIAPI GetSize(UINTN Token) {
  UINTN Size = Db().ReadSize(Token);
  Machine::Current()->Service("Token.GetSize", Token, Size);
  return Size;
}

EFI_STATUS Set(const char *Name, UINTN Token, unsigned Width, uint64_t Value) {
  Db().ModuleWrite(Token, Width, Value);
  Machine::Current()->Service(Name, Token, Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Set8(UINTN Token, UINT8 Value) { return Set("Token.Set8", Token, 8, Value); }
EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) { return Set("Token.Set32", Token, 32, Value); }
EFI_STATUS EFIAPI Set64(UINTN Token, UINT64 Value) { return Set("Token.Set64", Token, 64, Value); }

TOKEN_PPI MakePpi() {
  TOKEN_PPI Ppi{};
  Ppi.Get64 = Get64;
  Ppi.GetPtr = GetPtr;
  Ppi.Set8 = Set8;
  Ppi.Set32 = Set32;
  Ppi.Set64 = Set64;
  return Ppi;
}

TOKEN_PROTOCOL MakeProtocol() {
  TOKEN_PROTOCOL Protocol{};
  Protocol.Get8 = Get8;
  Protocol.Get32 = Get32;
  Protocol.Get64 = Get64;
  Protocol.GetPtr = GetPtr;
  Protocol.GetSize = GetSize;
  return Protocol;
}

}  // namespace

const TOKEN_PPI *TokenPpi() {
  // Built once on first use; the tables hold no machine state, so one instance serves every
  // machine.
  static const TOKEN_PPI Ppi = MakePpi();
  return &Ppi;
}

const TOKEN_PROTOCOL *TokenProtocol() {
  static const TOKEN_PROTOCOL Protocol = MakeProtocol();
  return &Protocol;
}

}  // namespace sim
