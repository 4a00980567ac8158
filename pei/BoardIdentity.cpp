// Slot 3 of the board hooks: the board's identity, with one byte that depends
// on the board revision straps.
#include "GpioProgram.h"
#include "PeiHooks.h"
#include "StrapRead.h"

namespace KORVANE_NS {

// Identity bytes 0 to 2 of this board.
static constexpr UINT8 BOARD_IDENTITY[3] = {0x77, 0x09, 0x01};
constexpr UINTN IDENTITY_REVISION_BYTE = 3;
// Revision 8 is the one board revision that answers 0 in byte 3.
constexpr UINT8 REVISION_WITHOUT_IDENTITY_FLAG = 8;

// The straps as host-owned inputs: host ownership set, enable cleared,
// nothing locked.
static constexpr PadConfigRecord StrapPadConfig = {0x026022F1, 0};

EFI_STATUS EFIAPI GetBoardIdentity(VOID *, VOID *, UINT8 *Record, UINT8 *Done) {
  for (UINTN I = 0; I < sizeof(BOARD_IDENTITY); I++) {
    Record[I] = BOARD_IDENTITY[I];
  }
  for (UINT32 N = 0; N < REVISION_STRAPS.Bits; N++) {
    GpioSetPadConfig(&StrapPadConfig, REVISION_STRAPS.FirstPad + N);
  }
  UINT8 Revision = UINT8(ReadStrapCode(REVISION_STRAPS));
  Record[IDENTITY_REVISION_BYTE] = Revision != REVISION_WITHOUT_IDENTITY_FLAG ? 1 : 0;
  *Done = 1;
  return EFI_SUCCESS;
}

}  // namespace KORVANE_NS
