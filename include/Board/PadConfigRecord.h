// The board's pad configuration records, as the pre-memory module's pad
// table and its callers hand them in.
#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// Pad configuration record: two little-endian words whose fields are written
// as (value << 1) | 1.
struct PadConfigRecord {
  UINT32 W0;
  UINT32 W1;
};
static_assert(sizeof(PadConfigRecord) == 8, "pad configuration record is 8 bytes");

// The record's words. A field that reaches a register field of n bits is
// n + 1 bits wide and holds (value << 1) | 1: all zero leaves the register
// field alone. The ownership and enable requests are single bits; those of
// the enable lie inside the routing field.
namespace PadRecordW0Fields {
using PadMode = BitField<UINT32, 0, 4>;
using HostOwnershipClear = BitFlag<UINT32, 4>;
using HostOwnershipSet = BitFlag<UINT32, 5>;
using RxTxDisable = BitField<UINT32, 6, 3>;
using RxInvert = BitField<UINT32, 9, 2>;
using TxState = BitField<UINT32, 11, 2>;
using Route = BitField<UINT32, 13, 5>;
using EnableClear = BitFlag<UINT32, 13>;
using EnableSet = BitFlag<UINT32, 16>;
using RxEventConfig = BitField<UINT32, 18, 3>;
using ResetConfig = BitField<UINT32, 21, 3>;
using Termination = BitField<UINT32, 25, 5>;
using PadTolerance = BitField<UINT32, 30, 2>;
}  // namespace PadRecordW0Fields
namespace PadRecordW1Fields {
using LockRequest = BitFlag<UINT32, 0>;
using LockConfig = BitFlag<UINT32, 1>;
using LockOutput = BitFlag<UINT32, 2>;
using RxRawOverride = BitField<UINT32, 3, 2>;
}  // namespace PadRecordW1Fields
