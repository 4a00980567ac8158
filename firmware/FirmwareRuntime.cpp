// The few runtime routines the compiler may call on its own for block copies
// and zero fills. Only the firmware images carry them; host programs use the
// host's C library.
#include "KorvaneBase.h"

extern "C" {

void *memset(void *Dest, int Value, UINTN Count) {
  volatile UINT8 *D = static_cast<volatile UINT8 *>(Dest);
  for (UINTN I = 0; I < Count; I++) {
    D[I] = static_cast<UINT8>(Value);
  }
  return Dest;
}

void *memmove(void *Dest, const void *Src, UINTN Count) {
  volatile UINT8 *D = static_cast<volatile UINT8 *>(Dest);
  const volatile UINT8 *S = static_cast<const volatile UINT8 *>(Src);
  if (D < S) {
    for (UINTN I = 0; I < Count; I++) {
      D[I] = S[I];
    }
  } else {
    for (UINTN I = Count; I > 0; I--) {
      D[I - 1] = S[I - 1];
    }
  }
  return Dest;
}

void *memcpy(void *Dest, const void *Src, UINTN Count) { return memmove(Dest, Src, Count); }

int memcmp(const void *A, const void *B, UINTN Count) {
  const UINT8 *X = static_cast<const UINT8 *>(A);
  const UINT8 *Y = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Count; I++) {
    if (X[I] != Y[I]) {
      return X[I] < Y[I] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
