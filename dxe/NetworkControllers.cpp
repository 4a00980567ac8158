/*
 * Identifies onboard network controllers by their vendor/device word against a fixed table,
 * classifies the first controller and turns address text into bytes. The entry that FindController
 * returns drives the class that NicClassOf reports, and the address hook's choice between split
 * and plain registers. MacFromHexText converts each port's Vital Product Data text into its six
 * address bytes.
 */
#include "NetworkControllers.h"

namespace KORVANE_NS {

namespace {

// Searched in order, so the first matching vendor/device pair wins; entries with NIC_CLASS_NONE
// fall through to NIC_CLASS_OTHER in NicClassOf.
static constexpr KnownController CONTROLLERS[] = {
    {0x8086, 0x1572, NIC_CLASS_HIGH_SPEED, NIC_SPLIT_REGISTERS},
    {0x8086, 0x37D0, NIC_CLASS_HIGH_SPEED, NIC_SPLIT_REGISTERS},
    {0x8086, 0x1533, NIC_CLASS_BASIC, 0},
    {0x8086, 0x24F0, NIC_CLASS_BASIC, 0},
    {0x14E4, 0x16D1, NIC_CLASS_NONE, NIC_SERIAL_NUMBER},
    {0x14E4, 0x16D7, NIC_CLASS_NONE, NIC_SERIAL_NUMBER},
    {0x15B3, 0x1015, NIC_CLASS_NONE, NIC_NO_ADDRESS},
};

// Subsystems of the board maker that mark the high-speed population.
static constexpr UINT16 HIGH_SPEED_SUBSYSTEMS[] = {0x0913, 0x091F, 0x0949, 0x094E, 0x0983};

// Value of one hexadecimal digit, or 0xFF for any other character.
UINT8 HexValue(UINT8 C) {
  if (C >= '0' && C <= '9') {
    return static_cast<UINT8>(C - '0');
  }
  if (C >= 'A' && C <= 'F') {
    return static_cast<UINT8>(C - 'A' + 10);
  }
  // guard: vpd-entry-lower-case
  if (C >= 'a' && C <= 'f') {
    return static_cast<UINT8>(C - 'a' + 10);
  }
  return 0xFF;
}

}  // namespace

const KnownController *FindController(UINT32 VendorDevice) {
  UINT16 Vendor = static_cast<UINT16>(VendorDevice);
  // Example: the word 0x15338086 gives vendor 0x8086 and device 0x1533, which matches the third
  // entry.
  UINT16 Device = static_cast<UINT16>(VendorDevice >> 16);
  for (const KnownController &C : CONTROLLERS) {
    if (C.VendorId == Vendor && C.DeviceId == Device) {
      return &C;
    }
  }
  return nullptr;
}

UINT8 NicClassOf(UINT32 VendorDevice, UINT32 Subsystem) {
  if (static_cast<UINT16>(Subsystem) == BOARD_VENDOR_ID) {
    UINT16 Id = static_cast<UINT16>(Subsystem >> 16);
    for (UINT16 HighSpeed : HIGH_SPEED_SUBSYSTEMS) {
      if (Id == HighSpeed) {
        return NIC_CLASS_HIGH_SPEED;
      }
    }
  }
  const KnownController *Known = FindController(VendorDevice);
  // An unknown controller, or one without a class of its own, gets NIC_CLASS_OTHER.
  if (Known != nullptr && Known->NicClass != NIC_CLASS_NONE) {
    return Known->NicClass;
  }
  return NIC_CLASS_OTHER;
}

EFI_STATUS MacFromHexText(const UINT8 *Text, UINT8 *Mac) {
  UINT8 Bytes[6];
  // Bytes are built in a local buffer and copied out only after all twelve characters parse.
  for (UINTN I = 0; I < 6; I++) {
    UINT8 High = HexValue(Text[2 * I]);
    UINT8 Low = HexValue(Text[2 * I + 1]);
    // guard: vpd-entry-not-hex
    if (High == 0xFF || Low == 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    // Example: the text "1A" gives High 1 and Low 10, which make the byte 0x1A.
    Bytes[I] = static_cast<UINT8>((High << 4) | Low);
  }
  for (UINTN I = 0; I < 6; I++) {
    Mac[I] = Bytes[I];
  }
  return EFI_SUCCESS;
}

}  // namespace KORVANE_NS
