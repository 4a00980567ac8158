/*
 * Driver-phase token reads: each read asks GetTokenService, which locates the protocol through
 * boot services and keeps it in gDxe, then forwards the call, or returns 0 (nullptr for pointers)
 * when there is no service.
 */
#include "ConfigTokenAccess.h"

#include "DxeModuleState.h"

namespace KORVANE_NS {

static constexpr EFI_GUID TokenProtocolGuid = KORVANE_TOKEN_PROTOCOL_GUID;

TOKEN_PROTOCOL *GetTokenService();
// Until the entry stores BootServices in gDxe, no lookup is tried and every read gives 0; after a
// failed lookup, each later call tries again.
TOKEN_PROTOCOL *GetTokenService() {
  if (gDxe.TokenService == nullptr && gDxe.BootServices != nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gDxe.BootServices->LocateProtocol(const_cast<EFI_GUID *>(&TokenProtocolGuid),
                                                          nullptr, &Interface);
    // A failed lookup leaves the global empty so the next access tries again.
    if (!EFI_ERROR(Status)) {
      gDxe.TokenService = static_cast<TOKEN_PROTOCOL *>(Interface);
    }
  }
  return gDxe.TokenService;
}

UINT8 TokenGet8(UINTN Token) {
  TOKEN_PROTOCOL *Service = GetTokenService();
  return Service != nullptr ? Service->Get8(Token) : 0;
}

UINT32 TokenGet32(UINTN Token) {
  TOKEN_PROTOCOL *Service = GetTokenService();
  return Service != nullptr ? Service->Get32(Token) : 0;
}

UINT64 TokenGet64(UINTN Token) {
  TOKEN_PROTOCOL *Service = GetTokenService();
  return Service != nullptr ? Service->Get64(Token) : 0;
}

VOID *TokenGetPtr(UINTN Token) {
  TOKEN_PROTOCOL *Service = GetTokenService();
  return Service != nullptr ? Service->GetPtr(Token) : nullptr;
}

UINTN TokenGetSize(UINTN Token) {
  TOKEN_PROTOCOL *Service = GetTokenService();
  return Service != nullptr ? Service->GetSize(Token) : 0;
}

// Uses the base the entry kept in gDxe.PcieBase; while that base is 0, the result is Offset
// itself.
UINTN PcieConfigAddress(UINT32 Offset) { return static_cast<UINTN>(gDxe.PcieBase) + Offset; }

}  // namespace KORVANE_NS
