// GPIO pads of the chipset: how a pad is named, and the fields of its two
// configuration registers.
#pragma once
#include "BitField.h"
#include "Uefi/UefiBaseType.h"

// GPIO pad identifier: chipset series, group index within the chipset's
// group table, pad number within the group.
typedef UINT32 GpioPadId;
namespace GpioPadFields {
using Series = BitField<UINT32, 24, 8>;
using Group = BitField<UINT32, 16, 8>;
using Pad = BitField<UINT32, 0, 16>;
}  // namespace GpioPadFields

constexpr GpioPadId GpioPad(UINT32 Series, UINT32 Group, UINT32 Pad) {
  return GpioPadFields::Series::Place(Series) | GpioPadFields::Group::Place(Group) | GpioPadFields::Pad::Place(Pad);
}

// A pad's two configuration registers in the GPIO community (DW0 at 8n, DW1
// at 8n + 4 from the group's pad configuration offset), the fields a record
// reaches.
namespace PadDw0Fields {
using TxState = BitFlag<UINT32, 0>;
using RxState = BitFlag<UINT32, 1>;  // the pad's input level, set by the pin
using RxTxDisable = BitField<UINT32, 8, 2>;
using PadMode = BitField<UINT32, 10, 3>;
using Route = BitField<UINT32, 17, 4>;
using RxInvert = BitFlag<UINT32, 23>;
using RxEventConfig = BitField<UINT32, 25, 2>;
using RxRawOverride = BitFlag<UINT32, 28>;
using ResetConfig = BitField<UINT32, 30, 2>;
}  // namespace PadDw0Fields
namespace PadDw1Fields {
using Termination = BitField<UINT32, 10, 4>;
using PadTolerance = BitFlag<UINT32, 25>;
}  // namespace PadDw1Fields
