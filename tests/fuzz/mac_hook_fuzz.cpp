// The network address hook (slot 4 of BoardHooksDxe) after a whole boot, on
// a board with arbitrary identifiers, BAR values, layout and location
// tokens, absent functions, bridges with odd bus numbers, VPD images and
// serial numbers.
//
// What the hook promises about each of the four port addresses it writes:
// the address is twelve hexadecimal digits of the controller's VPD text, or
// six bytes the hook read from the controller (its address registers, or
// its device serial number, whose last byte is serial byte 0 plus the
// function number 0-3), or all ones where nothing answers or the controller
// has no address of its own. The harness checks each written address against
// the board's VPD images and the single-byte reads the hook made, in port
// order, without the simulator's classification of the sources.
#include <array>
#include <string>
#include <vector>

#include "FuzzBoard.h"

namespace {

using Address = std::array<uint8_t, 6>;

int HexValue(uint8_t C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Every run of twelve hexadecimal digits in the board's VPD images, as the
// six bytes it spells.
void CollectVpdAddresses(const korvane::PciNode &N, std::vector<Address> &Out) {
  if (N.Vpd) {
    const std::vector<uint8_t> &V = N.Vpd->Bytes;
    for (size_t At = 0; At + 12 <= V.size(); At++) {
      Address A{};
      bool Hex = true;
      for (size_t I = 0; I < 12 && Hex; I++) {
        int D = HexValue(V[At + I]);
        Hex = D >= 0;
        if (Hex) A[I / 2] = uint8_t((A[I / 2] << 4) | D);
      }
      if (Hex) Out.push_back(A);
    }
  }
  for (const korvane::PciNode &C : N.Behind) CollectVpdAddresses(C, Out);
}

bool Equal(const Address &A, uint8_t Value) {
  for (uint8_t B : A) {
    if (B != Value) return false;
  }
  return true;
}

// Whether A is six reads starting at Reads[At]: as read, or with the last
// byte raised by a function number (the serial-number form).
bool FromReads(const Address &A, const std::vector<uint8_t> &Reads, size_t At) {
  if (At + 6 > Reads.size()) return false;
  for (size_t I = 0; I < 5; I++) {
    if (A[I] != Reads[At + I]) return false;
  }
  for (unsigned Function = 0; Function < 4; Function++) {
    if (A[5] == uint8_t(Reads[At + 5] + Function)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  korvane::Board B = fuzz::FuzzedBoard(In, fuzz::AREA_STRAPS | fuzz::AREA_TOKENS | fuzz::AREA_PCI);
  korvane::RunResult Run = fuzz::BootFuzzedBoard(B, /*PreMemoryOnly=*/false, 1);
  std::vector<Address> VpdText;
  for (const korvane::PciRoot &R : B.Pci) CollectVpdAddresses(R.Node, VpdText);
  for (const korvane::BootResult &Boot : Run.Boots) {
    fuzz::Require(!Boot.DxeRan || Boot.ResetRequested || Boot.MacHookRan || !Boot.HooksDxeFound,
                  "the network address hook did not run");
    if (!Boot.MacHookRan) continue;
    fuzz::Require(Boot.Macs.size() == 4, "the boot does not hold the four port addresses");
    // The ports are read from the controllers in port order: each address
    // taken from reads comes from reads after those of the port before.
    size_t Next = 0;
    for (const korvane::MacPort &P : Boot.Macs) {
      const Address &A = P.Address;
      // 0xEE throughout: the hook left the place alone (a VPD entry is
      // taken whole or not at all, so no address is part text, part
      // something else).
      if (Equal(A, 0xEE) || Equal(A, 0xFF)) continue;
      bool Found = false;
      for (size_t At = Next; At + 6 <= Boot.MacByteReads.size() && !Found; At++) {
        if (FromReads(A, Boot.MacByteReads, At)) {
          Found = true;
          Next = At + 6;
        }
      }
      for (const Address &T : VpdText) Found = Found || T == A;
      fuzz::Require(Found, "a port address is neither VPD text, nor bytes read from a controller, nor all ones");
    }
  }
  return 0;
}
