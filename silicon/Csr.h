// Processor configuration registers (CSRs): the address of a register named
// by box type, box instance, functional block, offset and socket, found in
// the PCI configuration space of the socket's buses.
// The descriptor's address and location words are laid out in
// Protocol/RegisterAccessDescriptor.h (CsrAddressFields, CsrLocationFields).
#pragma once
#include "Protocol/RegisterAccessDescriptor.h"
#include "HostData.h"

namespace KORVANE_NS {

constexpr UINT32 CSR_BOX_TYPES = 21;
constexpr UINT32 CSR_FUNCTIONAL_BLOCKS = 8;
constexpr UINT8 CSR_NO_FUNCTION = 0xFF;

constexpr UINT32 CsrAddressWord(UINT32 BoxType, UINT32 FunctionalBlock, UINT32 Width, UINT32 Offset) {
  return CsrAddressFields::BoxType::Place(BoxType) | CsrAddressFields::FunctionalBlock::Place(FunctionalBlock) |
         CsrAddressFields::Width::Place(Width) | CsrAddressFields::Offset::Place(Offset);
}
constexpr UINT32 CsrLocationWord(UINT32 Socket, UINT32 Instance) {
  return CsrLocationFields::Socket::Place(Socket) | CsrLocationFields::Instance::Place(Instance);
}

// Function numbers of processor type 0, by box type and column (functional
// block, or instance mod divisor for box types 7, 8 and 11).
extern const UINT8 CsrFunctionTable[CSR_BOX_TYPES][CSR_FUNCTIONAL_BLOCKS];

// Translates the descriptor; may clear the caller's offset bits (pseudo
// offset) and sets the attribute's width code from the CSR address.
EFI_STATUS CsrGetAddress(RegAccessDescriptor *Descriptor, UINTN *Address);

UINT32 CsrBusNumber(const HostData *Host, UINT32 Socket, UINT32 BoxType, UINT32 Instance, UINT32 FunctionalBlock);
UINT32 CsrDeviceNumber(const HostData *Host, UINT32 BoxType, UINT32 Instance);
UINT32 CsrFunctionNumber(const HostData *Host, UINT32 BoxType, UINT32 Instance, UINT32 FunctionalBlock);

// A bad register name is a programming error: the processor stops here.
[[noreturn]] VOID CsrFatalStop(const CHAR8 *Message, UINT32 Value0 = 0, UINT32 Value1 = 0, UINT32 Value2 = 0,
                               UINT32 Value3 = 0, UINT32 Value4 = 0);

}  // namespace KORVANE_NS

#if !defined(KORVANE_FIRMWARE)
// Host programs may watch the stop: the message and its five values are
// handed to this observer (when set) just before the processor stops. Not in
// the firmware image, which prints nothing.
extern "C" {
typedef void (*KorvaneCsrStopObserver)(const char *Message, const uint32_t *Values);
extern KorvaneCsrStopObserver KorvanePeiCsrStopObserver;
}
#endif
