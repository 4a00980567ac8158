// The programming side of the GPIO pad access, pre-memory module only: pad
// configuration from a record, lock registers and pad locking through the
// sideband bridge.
#include "GpioProgram.h"

#include "HardwareAccess.h"
#include "Sideband.h"

namespace KORVANE_NS {

namespace {

// Lock registers hold one bit per pad, so GpioLockPad uses register number / 32 and bit number %
// 32: pad 37 is register 1, bit 5.
constexpr UINT32 PADS_PER_LOCK_REGISTER = 32;

// Record fields: each is (value << 1) | 1; a field with any bit set replaces
// its target bits with the value bits, an all-zero field leaves them alone.
struct FieldMove {
  UINT8 Word;        // 0: W0, 1: W1
  UINT8 FieldShift;  // lowest record bit of the field (its update bit)
  // GpioPadConfigMasks takes FieldBits - 1 as the width of both the value and its register target,
  // so a 3-bit record field moves a 2-bit value.
  UINT8 FieldBits;   // record bits of the field, update bit included
  UINT8 Target;      // 0: DW0, 1: DW1
  UINT8 TargetShift; // lowest target bit
};

// The move of one record field (of W0 or W1) into its register field (of
// DW0 or DW1).
template <UINT8 Word, typename RecordField, UINT8 Target, typename RegisterField>
constexpr FieldMove Move() {
  // This width match is what makes the value mask built in GpioPadConfigMasks cover exactly the
  // register field.
  static_assert(RecordField::WIDTH == RegisterField::WIDTH + 1, "a record field is its value and an update bit");
  return {Word, RecordField::LOW, RecordField::WIDTH, Target, RegisterField::LOW};
}
// Word indexes the two record words, and Target chooses which pair of DW masks collects the field.
constexpr UINT8 RECORD_W0 = 0, RECORD_W1 = 1, PAD_DW0 = 0, PAD_DW1 = 1;

// Seven fields go from W0 to DW0, two from W0 to DW1 and one from W1 to DW0. Results are ORed into
// the masks, so the order of the list does not change them.
constexpr FieldMove FIELDS[] = {
    Move<RECORD_W0, PadRecordW0Fields::PadMode, PAD_DW0, PadDw0Fields::PadMode>(),
    Move<RECORD_W0, PadRecordW0Fields::RxTxDisable, PAD_DW0, PadDw0Fields::RxTxDisable>(),
    Move<RECORD_W0, PadRecordW0Fields::RxInvert, PAD_DW0, PadDw0Fields::RxInvert>(),
    Move<RECORD_W0, PadRecordW0Fields::TxState, PAD_DW0, PadDw0Fields::TxState>(),
    Move<RECORD_W0, PadRecordW0Fields::Route, PAD_DW0, PadDw0Fields::Route>(),
    Move<RECORD_W0, PadRecordW0Fields::RxEventConfig, PAD_DW0, PadDw0Fields::RxEventConfig>(),
    Move<RECORD_W0, PadRecordW0Fields::ResetConfig, PAD_DW0, PadDw0Fields::ResetConfig>(),
    Move<RECORD_W0, PadRecordW0Fields::Termination, PAD_DW1, PadDw1Fields::Termination>(),
    Move<RECORD_W0, PadRecordW0Fields::PadTolerance, PAD_DW1, PadDw1Fields::PadTolerance>(),
    Move<RECORD_W1, PadRecordW1Fields::RxRawOverride, PAD_DW0, PadDw0Fields::RxRawOverride>(),
};

// Single request bits: LOW is their position, read with Bit and shifted to the pad's bit in the
// group register.
constexpr UINT32 W0_HOST_OWNERSHIP_CLEAR = PadRecordW0Fields::HostOwnershipClear::LOW;
constexpr UINT32 W0_HOST_OWNERSHIP_SET = PadRecordW0Fields::HostOwnershipSet::LOW;
constexpr UINT32 W0_ENABLE_CLEAR = PadRecordW0Fields::EnableClear::LOW;
constexpr UINT32 W0_ENABLE_SET = PadRecordW0Fields::EnableSet::LOW;
// Lock bits are tested together with the lock request bit, so whole masks are kept here.
constexpr UINT32 W1_LOCK_REQUEST = PadRecordW1Fields::LockRequest::MASK;
constexpr UINT32 W1_LOCK_CONFIG = PadRecordW1Fields::LockConfig::MASK;
constexpr UINT32 W1_LOCK_OUTPUT = PadRecordW1Fields::LockOutput::MASK;

// Gives 0 or 1.
UINT32 Bit(UINT32 Word, UINT32 Position) { return (Word >> Position) & 1; }

// Null when the chipset is not of the server class (table count 0) or the group lies past the
// table. Pad numbers are checked by callers.
const GpioGroupRow *GroupRow(UINT32 Group) {
  UINTN Count = 0;
  const GpioGroupRow *Table = GpioGroupTable(&Count);
  return Group < Count ? &Table[Group] : nullptr;
}

UINT32 LockOffset(const GpioGroupRow *Row, GpioLockKind Kind) {
  // Either offset may be GPIO_NO_REGISTER, which every caller refuses before touching hardware.
  return Kind == GPIO_LOCK_CONFIG ? Row->ConfigLockOffset : Row->OutputLockOffset;
}

// Read-modify-write of one 32-bit pad register: one read, one write.
VOID UpdateRegister(UINT32 Address, UINT32 Clear, UINT32 Set) {
  // A bit in both Clear and Set ends up set, because Set is applied after clearing.
  MmioWrite32(Address, (MmioRead32(Address) & ~Clear) | Set);
}

}  // namespace

// Example: a 3-bit field holding 0b101 gives ValueMask 0b11, Clear 0b11 << TargetShift and Value
// 0b10 << TargetShift. A field of 0 adds nothing, so those register bits survive UpdateRegister.
PadConfigMasks GpioPadConfigMasks(const PadConfigRecord *Record) {
  PadConfigMasks Masks = {0, 0, 0, 0};
  const UINT32 Words[2] = {Record->W0, Record->W1};
  for (const FieldMove &F : FIELDS) {
    UINT32 Field = (Words[F.Word] >> F.FieldShift) & ((1u << F.FieldBits) - 1);
    if (Field == 0) {
      continue;
    }
    UINT32 ValueMask = (1u << (F.FieldBits - 1)) - 1;
    UINT32 Clear = ValueMask << F.TargetShift;
    UINT32 Value = ((Field >> 1) & ValueMask) << F.TargetShift;
    if (F.Target == PAD_DW0) {
      Masks.Dw0Clear |= Clear;
      Masks.Dw0Value |= Value;
    } else {
      Masks.Dw1Clear |= Clear;
      Masks.Dw1Value |= Value;
    }
  }
  return Masks;
}

// Callers have checked the pad; the chipset is not identified again here.
BOOLEAN GpioPadIsLocked(UINT32 Group, UINT32 PadNumber) {
  // A group past GPIO_GROUP_COUNT reads as unlocked without any register access.
  if (Group >= GPIO_GROUP_COUNT) {
    return FALSE;
  }
  // Indexes GPIO_GROUPS directly rather than through GpioGroupTable, so the chipset class is not
  // consulted here.
  const GpioGroupRow *Row = &GPIO_GROUPS[Group];
  UINT32 Lock = MmioRead32(GpioRegisterAddress(Row->PortId, Row->ConfigLockOffset));
  return static_cast<BOOLEAN>(Bit(Lock, PadNumber % PADS_PER_LOCK_REGISTER));
}

EFI_STATUS GpioReadGroupRegister(GpioLockKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32 *Value) {
  const GpioGroupRow *Row = GroupRow(Group);
  if (Row == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Offset = LockOffset(Row, Kind);
  // A group's lock registers sit 4 bytes apart, one per 32 pads: PadCount 40 allows indices 0 and
  // 1.
  if (Offset == GPIO_NO_REGISTER || RegisterIndex > (Row->PadCount - 1u) / PADS_PER_LOCK_REGISTER) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = MmioRead32(GpioRegisterAddress(Row->PortId, Offset + 4 * RegisterIndex));
  return EFI_SUCCESS;
}

EFI_STATUS GpioLockPad(GpioLockKind Kind, GpioPadId Pad) {
  if (!GpioPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  const GpioGroupRow *Row = GroupRow(GpioPadGroup(Pad));
  if (Row == nullptr || LockOffset(Row, Kind) == GPIO_NO_REGISTER || GpioPadNumber(Pad) >= Row->PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  // Example: pad 37 gives Index 1, Offset LockOffset + 4 and Data Current | 1 << 5.
  UINT32 Index = GpioPadNumber(Pad) / PADS_PER_LOCK_REGISTER;
  UINT32 Offset = LockOffset(Row, Kind) + 4 * Index;
  UINT32 Current = 0;
  // The checks above match those of GpioReadGroupRegister, and Index is at most (PadCount - 1) /
  // 32, so this read passes its checks and fills Current.
  GpioReadGroupRegister(Kind, GpioPadGroup(Pad), Index, &Current);
  UINT32 Data = Current | (1u << (GpioPadNumber(Pad) % PADS_PER_LOCK_REGISTER));
  UINT8 Response = 0;
  // The whole register with the pad's bit added goes out as a sideband write, whose status is
  // returned. Only the low 16 bits of the offset are passed.
  return SidebandWrite(Row->PortId, Offset & 0xFFFF, &Data, &Response);
}

EFI_STATUS GpioSetPadConfig(const PadConfigRecord *Record, GpioPadId Pad) {
  if (!GpioPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  const GpioGroupRow *Row = GroupRow(GpioPadGroup(Pad));
  // guard: pad-check
  if (Row == nullptr || GpioPadNumber(Pad) >= Row->PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ownership = 0;
  // Only a pad whose ownership code is 0 is programmed; a failed ownership read is also
  // EFI_UNSUPPORTED.
  if (EFI_ERROR(GpioPadOwnership(Pad, &Ownership)) || Ownership != 0) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Number = GpioPadNumber(Pad);
  // A locked pad is refused here, before any register is written.
  if (GpioPadIsLocked(GpioPadGroup(Pad), Number)) {
    return EFI_WRITE_PROTECTED;
  }

  PadConfigMasks Masks = GpioPadConfigMasks(Record);
  // Each pad takes 8 bytes of configuration space: pad 3 has DW0 at PadConfigOffset + 24 and DW1
  // at + 28.
  UINT32 Dw0 = GpioRegisterAddress(Row->PortId, Row->PadConfigOffset + 8 * Number);
  UINT32 Dw1 = GpioRegisterAddress(Row->PortId, Row->PadConfigOffset + 8 * Number + 4);
  UpdateRegister(Dw0, Masks.Dw0Clear, Masks.Dw0Value);
  UpdateRegister(Dw1, Masks.Dw1Clear, Masks.Dw1Value);

  UINT32 PadBit = Number % PADS_PER_LOCK_REGISTER;
  UINT32 W0 = Record->W0;
  // Host ownership and enable each hold one bit per pad. Clear and set request bits of 0 leave the
  // bit unchanged; both set leave it set.
  UpdateRegister(GpioRegisterAddress(Row->PortId, Row->HostOwnershipOffset),
                 Bit(W0, W0_HOST_OWNERSHIP_CLEAR) << PadBit, Bit(W0, W0_HOST_OWNERSHIP_SET) << PadBit);
  UpdateRegister(GpioRegisterAddress(Row->PortId, Row->EnableOffset), Bit(W0, W0_ENABLE_CLEAR) << PadBit,
                 Bit(W0, W0_ENABLE_SET) << PadBit);

  // A pad left unlocked is reported: the first failed lock request's status.
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 W1 = Record->W1;
  // A lock is applied only when the record carries both the lock request bit and that lock's bit.
  if ((W1 & (W1_LOCK_REQUEST | W1_LOCK_CONFIG)) == (W1_LOCK_REQUEST | W1_LOCK_CONFIG)) {
    Status = GpioLockPad(GPIO_LOCK_CONFIG, Pad);
  }
  if ((W1 & (W1_LOCK_REQUEST | W1_LOCK_OUTPUT)) == (W1_LOCK_REQUEST | W1_LOCK_OUTPUT)) {
    // The output lock is tried even after a failed configuration lock.
    EFI_STATUS Output = GpioLockPad(GPIO_LOCK_OUTPUT, Pad);
    if (!EFI_ERROR(Status)) {
      Status = Output;
    }
  }
  return Status;
}

}  // namespace KORVANE_NS
