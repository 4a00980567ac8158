// Register access and processor-register addressing: runs of operations of
// the register access table on arbitrary descriptors (any type, width code,
// segment, block count, CSR name, socket topology, address cache), inside
// and outside the documented preconditions. Each either ends with a status
// or, for a processor register descriptor, in the deliberate stop; buffers
// and masks are exactly as large as the descriptor says, so any access past
// them is a sanitizer report.
#include <cstring>
#include <memory>
#include <vector>

#include "Csr.h"
#include "FuzzCommon.h"
#include "HostData.h"
#include "Machine.h"
#include "PeiCore.h"
#include "RegisterAccess.h"

using namespace KorvanePei;

namespace {

constexpr uint64_t PCIE_BASE = 0x80000000;
constexpr unsigned MAX_OPERATIONS = 8;

size_t ElementBytes(UINT32 WidthCode) { return size_t(1) << (WidthCode & 3); }

// Bytes one access of the descriptor moves through the caller's buffer.
size_t BufferBytes(const RegAccessDescriptor &D) {
  UINT32 Type = RegAttrType(D.Attribute);
  UINT32 Width = RegAttrWidth(D.Attribute);
  if (Type == REG_TYPE_CSR) return ElementBytes((D.Address >> 13) & 3);
  if (Type == REG_TYPE_PCIE_BLOCK) {
    if (Width >= REG_WIDTH_LIMIT) return 8;
    size_t Count = D.Location >> 16;
    bool BufferFixed = Width >= REG_WIDTH_FILL_8;
    return BufferFixed || Count == 0 ? ElementBytes(Width) : Count * ElementBytes(Width);
  }
  return Width <= REG_WIDTH_32 ? ElementBytes(Width) : 8;
}

RegAccessDescriptor Descriptor(fuzz::FuzzInput &In, HostData *Host) {
  RegAccessDescriptor D{};
  switch (In.Below(4)) {
    case 0:  // a processor register by its parts
      D.Address = CsrAddressWord(In.Below(24), In.Below(9), In.Below(4), In.U16()) | (In.Bool() ? 0x8000u : 0);
      D.Location = CsrLocationWord(In.Below(10), In.Below(32)) | (uint32_t(In.U8()) << 16);
      D.Attribute = RegAttribute(REG_TYPE_CSR, In.Below(16));
      break;
    case 1:  // a PCI Express register or block
      D.Address = In.U32();
      D.Location = uint32_t(In.Below(10)) | (uint32_t(In.Below(64)) << 16);
      D.Attribute = RegAttribute(In.Below(2), In.Below(13));
      break;
    default:  // anything
      D.Address = In.U32();
      D.Location = In.U32();
      D.Attribute = In.U32();
      if ((D.Location >> 16) > 4096) D.Location &= 0x0FFFFFFF;  // keep block buffers reasonable
      break;
  }
  D.HostData = In.Below(8) == 0 ? nullptr : Host;
  return D;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzingCommon();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  sim::Machine M;
  M.Tracing = false;
  M.EcamBase = PCIE_BASE;
  M.Tokens.Set(TOKEN_PCIE_BASE, In.Bool() ? PCIE_BASE : In.U64());
  sim::PeiCore Pei{M};
  if (In.Bool()) {
    // The platform's segment table: a header and 0 to 8 entries, its length
    // field 0 or their size.
    unsigned Entries = In.Below(9);
    std::vector<uint8_t> Table(16 + 16 * Entries);
    for (uint8_t &B : Table) B = In.U8();
    uint32_t Length = In.Bool() ? 0 : uint32_t(Table.size());
    std::memcpy(&Table[4], &Length, 4);
    M.Tokens.SetBlock(TOKEN_PCIE_SEGMENT_TABLE, Table);
  }
  // The platform's host data, every field arbitrary.
  std::unique_ptr<HostData> Host(new HostData);
  for (size_t I = 0; I < sizeof(HostData); I++) reinterpret_cast<uint8_t *>(Host.get())[I] = In.U8();

  for (unsigned N = 0; N < MAX_OPERATIONS && !In.Empty(); N++) {
    RegAccessDescriptor D = Descriptor(In, Host.get());
    const UINT32 Type = RegAttrType(D.Attribute);
    const unsigned Operation = In.Below(6);
    std::vector<uint8_t> Storage;
    size_t Misalign = In.Below(8) == 0 ? In.Below(8) : 0;
    Storage.resize(BufferBytes(D) + Misalign);
    for (uint8_t &B : Storage) B = In.U8();
    // Only the block operations take a missing buffer (and refuse it).
    uint8_t *Buffer = Type == REG_TYPE_PCIE_BLOCK && In.Below(32) == 0 ? nullptr : Storage.data() + Misalign;
    const size_t MaskBytes = RegAttrWidth(D.Attribute) <= REG_WIDTH_64 ? ElementBytes(RegAttrWidth(D.Attribute)) : 8;
    std::vector<uint8_t> And(Type == REG_TYPE_CSR ? 8 : MaskBytes), Or(And.size());
    for (uint8_t &B : And) B = In.U8();
    for (uint8_t &B : Or) B = In.U8();
    const bool UseAnd = In.Bool(), UseOr = In.Bool();

    EFI_STATUS Status = EFI_SUCCESS;
    bool Stopped = M.StopsInDeadLoop([&] {
      UINTN Address = 0;
      switch (Operation) {
        case 0: Status = RegGetAddress(&D, &Address); break;
        case 1: Status = RegRead(&D, Buffer); break;
        case 2: Status = RegWrite(&D, Buffer); break;
        case 3: Status = RegModify(&D, UseAnd ? And.data() : nullptr, UseOr ? Or.data() : nullptr); break;
        case 4: (void)RegGetAddressByType(&D); break;
        default: (void)ChipsetConfigAddress(In.U32()); break;
      }
    });
    fuzz::Require(!Stopped || Type == REG_TYPE_CSR,
                  "the register access service stopped on a descriptor that names no processor register");
    fuzz::Require(Stopped || Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_UNSUPPORTED,
                  "the register access service answered a status it does not document");
  }
  return 0;
}
