#include "ConfigTokenAccess.h"

#include "HardwareAccess.h"
#include "PeiServicesPointer.h"

namespace KORVANE_NS {

static constexpr EFI_GUID TokenPpiGuid = KORVANE_TOKEN_PPI_GUID;

const TOKEN_PPI *GetTokenService();
const TOKEN_PPI *GetTokenService() {
  const EFI_PEI_SERVICES **PeiServices = GetPeiServices();
  VOID *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &TokenPpiGuid, 0, nullptr, &Ppi);
  // Every caller goes on to call through the interface: without one the
  // boot cannot go on, and stops here rather than jumping through nothing.
  // guard: pre-memory-token-service-missing
  if (EFI_ERROR(Status) || Ppi == nullptr) {
    CpuDeadLoop();
  }
  return static_cast<const TOKEN_PPI *>(Ppi);
}

UINT64 TokenGet64(UINTN Token) { return GetTokenService()->Get64(Token); }

VOID *TokenGetPtr(UINTN Token) { return GetTokenService()->GetPtr(Token); }

VOID TokenSet8(UINTN Token, UINT8 Value) { GetTokenService()->Set8(Token, Value); }

UINT32 TokenSet32(UINTN Token, UINT32 Value) {
  GetTokenService()->Set32(Token, Value);
  return Value;
}

VOID TokenSet64(UINTN Token, UINT64 Value) { GetTokenService()->Set64(Token, Value); }

UINTN PcieConfigAddress(UINT32 Offset) {
  UINT32 Base = static_cast<UINT32>(TokenGet64(TOKEN_PCIE_BASE));
  return static_cast<UINTN>(Base + Offset);
}

}  // namespace KORVANE_NS
