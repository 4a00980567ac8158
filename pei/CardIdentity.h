// Identification of the add-on riser card: its model name from the FRU
// EEPROM on SMBus, and one byte of the BMC-side device on the BMC's private
// I2C bus.
#pragma once
#include "Board/BoardIoMap.h"
#include "Uefi/PiPeiCis.h"

namespace KORVANE_NS {

// Index reported when the name matches no row of the known-card table.
constexpr UINT8 CARD_INDEX_UNKNOWN = 5;

// Exact comparison of a name in a CARD_NAME_SIZE buffer with a model name, up
// to and including the model's terminating zero.
bool CardNameEquals(const CHAR8 *Name, const CHAR8 *Model);

// Scans the card EEPROMs at 7-bit SMBus addresses 0x50..0x57 for the card's
// model name (plain text starting "VUN", or else the product name of the IPMI
// FRU board area of the last device), copies it into Name (which the caller
// has zeroed) and looks it up in the known-card table.
//   EFI_SUCCESS      Index = matching row 0..4
//   EFI_UNSUPPORTED  Index = 5: the name is in Name but not in the table
//   EFI_UNSUPPORTED  the FRU image has no usable name; Name and Index untouched
//   other errors     the SMBus status of the last read; Name and Index untouched
EFI_STATUS ReadCardName(const EFI_PEI_SMBUS2_PPI *Smbus, CHAR8 *Name, UINT8 *Index);

// Reads register 7 of the device at 7-bit address 0x33 on the BMC's private
// I2C bus 6, through the IPMI transport, with up to three read attempts
// framed by the BMC's OEM access requests.
//   EFI_SUCCESS       *Value = the register
//   EFI_DEVICE_ERROR  every read attempt failed; *Value = 0
//   LocatePpi error   no IPMI transport; *Value untouched
EFI_STATUS ReadBmcI2cByte(const EFI_PEI_SERVICES **PeiServices, UINT8 *Value);

}  // namespace KORVANE_NS
