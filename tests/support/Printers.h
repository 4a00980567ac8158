// GoogleTest printers for everything the simulator records, so that a failed
// comparison shows accesses, token writes, sideband messages, BMC requests,
// SMBus transfers and service calls as a person reads them, not as bytes.
// Included by every fixture; the printers are found by argument lookup.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "BmcModel.h"
#include "Chipset.h"
#include "Board/ConfigTokenTable.h"
#include "Machine.h"
#include "SmbusModel.h"

namespace sim {

inline std::string HexText(uint64_t Value) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "0x%llX", static_cast<unsigned long long>(Value));
  return Buf;
}

// "TOKEN_CARD_SETTING (127)", or "token 5" for a number the table lacks.
inline std::string TokenText(uint64_t Token) {
  const ConfigTokenInfo *Info = FindConfigToken(static_cast<UINTN>(Token));
  if (Info == nullptr) return "token " + std::to_string(Token);
  return std::string(Info->Name) + " (" + std::to_string(Token) + ")";
}

inline void PrintTo(const Access &A, std::ostream *Os) { *Os << Describe(A); }
inline void PrintTo(const TraceEntry &E, std::ostream *Os) { *Os << Describe(E); }

inline void PrintTo(const TokenDatabase::Write &W, std::ostream *Os) {
  *Os << TokenText(W.Token) << " " << W.Width << "-bit := " << HexText(W.Value);
}

inline void PrintTo(const SidebandMessage &S, std::ostream *Os) {
  *Os << "sideband port " << HexText(S.Port) << " offset " << HexText(S.Offset) << " opcode " << HexText(S.Opcode)
      << " routing " << HexText(S.Routing) << " data " << HexText(S.Data);
}

inline void PrintTo(const BmcModel::Request &R, std::ostream *Os) {
  *Os << "IPMI netfn " << HexText(R.NetFn) << " lun " << unsigned(R.Lun) << " command " << HexText(R.Command)
      << " data [";
  for (size_t I = 0; I < R.Data.size(); I++) *Os << (I ? " " : "") << HexText(R.Data[I]);
  *Os << "] -> status " << HexText(R.Status);
}

inline void PrintTo(const SmbusModel::Transfer &T, std::ostream *Os) {
  *Os << "SMBus " << HexText(T.Address) << " command " << HexText(T.Command) << " operation " << unsigned(T.Operation)
      << (T.PecCheck ? " pec" : "") << " length " << T.Length << " data " << HexText(T.Data) << " -> status "
      << HexText(T.Status);
}

#if __has_include("SetupItemControlModel.h")
}  // namespace sim
#include "SetupItemControlModel.h"
#include "SmbiosEditModel.h"
namespace sim {

inline void PrintTo(const SetupItemControl::Call &C, std::ostream *Os) {
  *Os << "setup item " << HexText(C.Item) << " under \"" << C.Name << "\" -> status " << HexText(C.Status);
}

inline void PrintTo(const SmbiosEditProtocol::FindCall &C, std::ostream *Os) {
  *Os << "SMBIOS find type " << unsigned(C.Type) << " instance " << unsigned(C.Instance) << " -> status "
      << HexText(C.Status) << (C.Copy != nullptr ? " with a copy" : "");
}
#endif

}  // namespace sim

// Expected token writes as the module makes them: the width comes from the
// token table, so an expectation names only the token and the value.
inline sim::TokenDatabase::Write TokenWrite(UINTN Token, uint64_t Value) {
  const ConfigTokenInfo *Info = FindConfigToken(Token);
  return {Token, Info != nullptr ? Info->Width : 0u, Value};
}
