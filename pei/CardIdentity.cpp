#include "CardIdentity.h"

#include "BmcDevice.h"
#include "IndustryStandard/IpmiFru.h"

namespace KORVANE_NS {

// ---- Card EEPROM -----------------------------------------------------------

// 8-bit SMBus addresses of the card EEPROM window; the FRU device answers at
// one of them.
constexpr UINTN EEPROM_FIRST_ADDRESS = UINTN(CARD_EEPROM_FIRST) << 1;
constexpr UINTN EEPROM_ADDRESS_END = (UINTN(CARD_EEPROM_LAST) << 1) + 1;
constexpr UINTN EEPROM_ADDRESS_STEP = 2;
// How much of each EEPROM is read.
constexpr UINTN EEPROM_IMAGE_SIZE = 100;

// A text-form EEPROM starts with these three bytes.
static constexpr CHAR8 TEXT_PREFIX[3] = {'V', 'U', 'N'};

// IPMI FRU image: the common header's board area offset only tells whether
// there is a board area; the area itself is taken to start right after the
// header, so its manufacturer type/length byte is at 14 and the manufacturer
// bytes follow it.
constexpr UINTN FRU_BOARD_AREA_OFFSET = FRU_HEADER_BOARD_AREA_OFFSET;
constexpr UINTN FRU_MANUFACTURER_LENGTH = FRU_HEADER_SIZE + FRU_BOARD_MANUFACTURER_TYPE_LENGTH;
static_assert(FRU_MANUFACTURER_LENGTH == 14, "manufacturer type/length byte of a board area at 8");
constexpr UINTN FRU_MAX_NAME_LENGTH = 32;

// Compared in this order; the first equal row is the card's index. The empty
// rows stand for "no card name"; the last can never be reported.
static constexpr const CHAR8 *KnownCardTable[CARD_INDEX_UNKNOWN] = {
    "", CARD_NAME_8P6Q, CARD_NAME_4K4_R100, CARD_NAME_4K4, "",
};

bool CardNameEquals(const CHAR8 *Name, const CHAR8 *Model) {
  for (UINTN I = 0; I < CARD_NAME_SIZE; I++) {
    if (Name[I] != Model[I]) {
      return false;
    }
    if (Model[I] == 0) {
      return true;
    }
  }
  // Both ran for the whole buffer without a terminator: no model name is that
  // long, so the name is not one of them.
  return false;
}

static bool HasTextPrefix(const UINT8 *Image) {
  for (UINTN I = 0; I < sizeof(TEXT_PREFIX); I++) {
    if (Image[I] != UINT8(TEXT_PREFIX[I])) {
      return false;
    }
  }
  return true;
}

EFI_STATUS ReadCardName(const EFI_PEI_SMBUS2_PPI *Smbus, CHAR8 *Name, UINT8 *Index) {
  // One image for the whole scan: bytes a device did not deliver keep what an
  // earlier device (or the clearing) left there.
  UINT8 Image[EEPROM_IMAGE_SIZE] = {};
  UINTN Length = 1;
  EFI_STATUS Status = EFI_SUCCESS;

  for (UINTN Address = EEPROM_FIRST_ADDRESS; Address < EEPROM_ADDRESS_END; Address += EEPROM_ADDRESS_STEP) {
    EFI_SMBUS_DEVICE_ADDRESS Device;
    Device.SmbusDeviceAddress = Address >> 1;
    for (UINTN Offset = 0; Offset < EEPROM_IMAGE_SIZE; Offset++) {
      Status = Smbus->Execute(Smbus, Device, Offset, EfiSmbusReadByte, FALSE, &Length, &Image[Offset]);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (HasTextPrefix(Image)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Erased EEPROM bytes read 0xFF: the first one ends the name.
  for (UINTN I = 0; I < EEPROM_IMAGE_SIZE; I++) {
    if (Image[I] == 0xFF) {
      Image[I] = 0;
      break;
    }
  }

  if (HasTextPrefix(Image)) {
    // Text form: the name up to its terminator, kept within the buffer.
    UINTN I = 0;
    // guard: card-name-within-buffer
    for (; I < CARD_NAME_SIZE - 1 && Image[I] != 0; I++) {
      Name[I] = CHAR8(Image[I]);
    }
    Name[I] = 0;
  } else {
    // FRU form: board product name, after the manufacturer field. The
    // type/length bytes are taken whole, type bits included.
    if (Image[FRU_BOARD_AREA_OFFSET] == 0) {
      return EFI_UNSUPPORTED;
    }
    UINTN NameLengthAt = (FRU_MANUFACTURER_LENGTH + 1 + Image[FRU_MANUFACTURER_LENGTH]) & 0xFF;
    // guard: fru-name-bounds
    if (NameLengthAt >= EEPROM_IMAGE_SIZE) {
      return EFI_UNSUPPORTED;
    }
    UINTN NameLength = Image[NameLengthAt];
    if (NameLength > FRU_MAX_NAME_LENGTH || NameLengthAt + NameLength >= EEPROM_IMAGE_SIZE) {
      return EFI_UNSUPPORTED;
    }
    // No terminator: the caller's zeroed buffer ends shorter names.
    for (UINTN I = 0; I < NameLength; I++) {
      Name[I] = CHAR8(Image[NameLengthAt + 1 + I]);
    }
  }

  UINT8 Row = 0;
  while (Row < CARD_INDEX_UNKNOWN && !CardNameEquals(Name, KnownCardTable[Row])) {
    Row++;
  }
  *Index = Row;
  return Row < CARD_INDEX_UNKNOWN ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// ---- BMC-side device -------------------------------------------------------

// OEM request of the BMC firmware that brackets direct access to the device.
constexpr UINT8 BMC_OEM_ACCESS_SELECTOR = 0xDF;
constexpr UINT8 BMC_OEM_ACCESS_BEGIN = 0x00;
constexpr UINT8 BMC_OEM_ACCESS_END = 0x01;

constexpr UINTN BMC_READ_ATTEMPTS = 3;

EFI_STATUS ReadBmcI2cByte(const EFI_PEI_SERVICES **PeiServices, UINT8 *Value) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &IpmiTransportPpiGuid, 0, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IPMI_TRANSPORT_PPI *Ipmi = static_cast<IPMI_TRANSPORT_PPI *>(Interface);

  // The two OEM requests share one size byte, the read attempts another; the
  // transport's answer in each is what the next request of that kind passes.
  UINT8 OemResponseSize = IPMI_RESPONSE_CAPACITY;
  UINT8 ReadResponseSize = IPMI_RESPONSE_CAPACITY;
  UINT8 Response[IPMI_RESPONSE_CAPACITY];

  UINT8 Begin[] = {BMC_OEM_ACCESS_SELECTOR, BMC_OEM_ACCESS_BEGIN};
  Ipmi->SendCommand(Ipmi, IPMI_NETFN_OEM, 0, BMC_OEM_DEVICE_ACCESS, Begin, sizeof(Begin), Response,
                    &OemResponseSize);

  UINT8 Read[] = {BMC_DEVICE_BUS, BMC_DEVICE_ADDRESS, 1, BMC_DEVICE_CARD_REGISTER};
  Status = EFI_DEVICE_ERROR;
  // guard: bmc-read-attempts
  for (UINTN Attempt = 0; Attempt < BMC_READ_ATTEMPTS && EFI_ERROR(Status); Attempt++) {
    // A failed attempt must not hand on a stale or undefined byte.
    for (UINTN I = 0; I < sizeof(Response); I++) {
      Response[I] = 0;
    }
    Status = Ipmi->SendCommand(Ipmi, IPMI_NETFN_APP, 0, IPMI_APP_MASTER_WRITE_READ, Read, sizeof(Read), Response,
                               &ReadResponseSize);
    *Value = Response[0];
  }

  UINT8 End[] = {BMC_OEM_ACCESS_SELECTOR, BMC_OEM_ACCESS_END};
  Ipmi->SendCommand(Ipmi, IPMI_NETFN_OEM, 0, BMC_OEM_DEVICE_ACCESS, End, sizeof(End), Response, &OemResponseSize);

  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace KORVANE_NS
