/*
 * Models the SMBus2 PPI. Its Execute entry point finds the model from the PPI pointer, runs the
 * byte transfer against the multiplexer or an EEPROM, then records the transfer in Transfers and
 * in the machine trace. Board settings fill the EEPROM map through AddEeprom, from a text, FRU or
 * raw image, and mark offsets whose reads fail. TextImage and FruImage build those images, padded
 * to 100 bytes. Transfers and MuxWrites grow for the life of the model, and ReadOffsets filters
 * Transfers afterwards.
 */
#include "SmbusModel.h"

#include "IndustryStandard/IpmiFru.h"

namespace sim {

namespace {
const EFI_GUID Smbus2Guid = EFI_PEI_SMBUS2_PPI_GUID;
constexpr size_t IMAGE_SIZE = 100;
}  // namespace

SmbusModel::SmbusModel(Machine &Owner) : M(Owner) {
  // Ppi is the first member of PpiRecord, so ExecuteService can cast the PPI pointer it is given
  // back to the record and reach Self through it.
  Record_.Ppi.Execute = ExecuteService;
  Record_.Ppi.Identifier = Smbus2Guid;
  Record_.Self = this;
  // Room for a boot's transfers: a card image read byte by byte from each
  // EEPROM address that answers, and the multiplexer's.
  Transfers.reserve(128);
}

// Fills the EEPROM with 0xFF, then copies at most 256 bytes of Image, so a longer image is cut
// off.
SmbusModel::Eeprom &SmbusModel::AddEeprom(uint8_t Address, const std::vector<uint8_t> &Image) {
  auto Device = std::make_unique<Eeprom>();
  Device->Bytes.fill(0xFF);
  for (size_t I = 0; I < Image.size() && I < Device->Bytes.size(); I++) {
    Device->Bytes[I] = Image[I];
  }
  // The reference is taken before the move empties Device; it stays valid until the address is
  // replaced or removed.
  Eeprom &Ref = *Device;
  Eeproms_[Address] = std::move(Device);
  return Ref;
}

void SmbusModel::Apply(const SmbusSettings &Settings) {
  Present_ = Settings.Present;
  for (const SmbusDevice &D : Settings.Devices) {
    // Text images use 0xFF fill and FRU images use zero padding; raw bytes go in as given.
    std::vector<uint8_t> Image = D.Kind == SmbusDevice::TextForm  ? TextImage(D.Text)
                                 : D.Kind == SmbusDevice::FruForm ? FruImage(D.Manufacturer, D.Product, D.TypeBits)
                                                                  : D.Bytes;
    Eeprom &E = AddEeprom(D.Address, Image);
    // Each failing offset gets the default status, EFI_DEVICE_ERROR, and a repeated offset sets
    // the same entry again.
    for (uint8_t Offset : D.FailOffsets) E.FailReadAt(Offset);
  }
}

SmbusModel::Eeprom *SmbusModel::EepromAt(uint8_t Address) {
  auto It = Eeproms_.find(Address);
  return It == Eeproms_.end() ? nullptr : It->second.get();
}

// A name of 100 bytes or more is kept whole, not cut. For example, "VUN-TRD6-4K4" gives 12 name
// bytes followed by 88 bytes of Fill.
std::vector<uint8_t> SmbusModel::TextImage(const std::string &Name, uint8_t Fill) {
  std::vector<uint8_t> Image(Name.begin(), Name.end());
  if (Image.size() < IMAGE_SIZE) {
    Image.resize(IMAGE_SIZE, Fill);
  }
  return Image;
}

std::vector<uint8_t> SmbusModel::FruImage(const std::string &Manufacturer, const std::string &Product,
                                          uint8_t TypeBits) {
  // The header's last byte makes all header bytes sum to zero modulo 256. With version v and board
  // offset 1, that byte is 256 - (v + 1).
  std::vector<uint8_t> Image(FRU_HEADER_SIZE, 0);
  Image[FRU_HEADER_FORMAT_VERSION] = FRU_FORMAT_VERSION;
  Image[FRU_HEADER_BOARD_AREA_OFFSET] = 0x01;  // board area at 1 x 8 bytes
  uint8_t Sum = 0;
  for (int I = 0; I < FRU_HEADER_SIZE - 1; I++) Sum = uint8_t(Sum + Image[I]);
  Image[FRU_HEADER_SIZE - 1] = uint8_t(-Sum);
  // Board area: version, length (filled below), language, manufacturing date.
  Image.insert(Image.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  // Each type/length byte is the field's length ORed with TypeBits.
  Image.push_back(uint8_t(TypeBits | Manufacturer.size()));
  Image.insert(Image.end(), Manufacturer.begin(), Manufacturer.end());
  Image.push_back(uint8_t(TypeBits | Product.size()));
  Image.insert(Image.end(), Product.begin(), Product.end());
  Image.push_back(FRU_END_OF_FIELDS);
  // The area length is counted in whole units, rounded up. A 25-byte area with 8-byte units gives
  // 4.
  Image[FRU_HEADER_SIZE + 1] = uint8_t((Image.size() - FRU_HEADER_SIZE + FRU_AREA_OFFSET_UNIT - 1) / FRU_AREA_OFFSET_UNIT);
  if (Image.size() < IMAGE_SIZE) {
    Image.resize(IMAGE_SIZE, 0x00);
  }
  return Image;
}

// Failed reads count too, because every Execute is recorded whatever its status; writes do not
// count.
std::vector<uint8_t> SmbusModel::ReadOffsets(uint8_t Address) const {
  std::vector<uint8_t> Out;
  for (const Transfer &T : Transfers) {
    if (T.Address == Address && T.Operation == EfiSmbusReadByte) Out.push_back(T.Command);
  }
  return Out;
}

EFI_STATUS EFIAPI SmbusModel::ExecuteService(const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                             EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                             BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  // The model is reached through the record that holds the PPI, with no global lookup.
  SmbusModel &Self = *reinterpret_cast<const PpiRecord *>(This)->Self;
  // The address is cut to 7 bits, so 0xD2 and 0x52 reach the same device.
  uint8_t Address = uint8_t(SlaveAddress.SmbusDeviceAddress & 0x7F);
  Transfer T{Address, uint8_t(Command), Operation, PecCheck != FALSE, Length != nullptr ? *Length : 0, 0,
             EFI_SUCCESS};
  // The written byte is taken before Execute. A read byte is taken only after a successful
  // Execute, so a failed read records Data 0.
  if (Operation == EfiSmbusWriteByte && Buffer != nullptr) {
    T.Data = *static_cast<uint8_t *>(Buffer);
  }
  T.Status = Self.Execute(Address, uint8_t(Command), Operation, Length, static_cast<uint8_t *>(Buffer));
  if (Operation == EfiSmbusReadByte && !EFI_ERROR(T.Status)) {
    T.Data = *static_cast<uint8_t *>(Buffer);
  }
  Self.Transfers.push_back(T);
  // The trace argument packs data, operation, address and command. Reading 0xAB from address 0x52
  // at offset 0x10 gives 0xAB000000 | (operation << 16) | 0x5210.
  Self.M.Service("Smbus2.Execute", (uint64_t(T.Data) << 24) | (uint64_t(Operation) << 16) | (uint64_t(Address) << 8) | uint8_t(Command),
                 T.Status, ServiceKind::Smbus, [&](ServiceArgs &Args) {
                   Args.push_back(ArgValue("SlaveAddress", SlaveAddress.SmbusDeviceAddress));
                   Args.push_back(ArgValue("Command", Command));
                   Args.push_back(ArgValue("Operation", Operation));
                   Args.push_back(ArgValue("PecCheck", PecCheck));
                   // The argument list shows the raw SlaveAddress (not masked), and records a null
                   // pointer as null instead of a value.
                   Args.push_back(Length != nullptr ? ArgValue("Length", T.Length) : ArgIdentity("Length", nullptr));
                   // The byte written, or the byte read back into the buffer.
                   Args.push_back(Buffer != nullptr ? ArgValue("Buffer", T.Data) : ArgIdentity("Buffer", nullptr));
                 });
  return T.Status;
}

// The checks run in order: the operation kind, then the pointers, then the length, then the
// multiplexer, then whether the device answers. Only after all of them does the byte move.
EFI_STATUS SmbusModel::Execute(uint8_t Address, uint8_t Command, EFI_SMBUS_OPERATION Operation, UINTN *Length,
                               uint8_t *Buffer) {
  const bool ByteOp = Operation == EfiSmbusReadByte || Operation == EfiSmbusWriteByte;
  if (!ByteOp) {
    return EFI_UNSUPPORTED;  // nothing on this bus needs more
  }
  if (Length == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Length != 1) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The multiplexer answers whatever CardBehindMux and the channel say. Reading it returns the
  // last byte written to it.
  if (Address == MUX_ADDRESS) {
    if (Operation == EfiSmbusWriteByte) {
      MuxChannel = *Buffer;
      MuxWrites.push_back(*Buffer);
    } else {
      *Buffer = MuxChannel;
    }
    return EFI_SUCCESS;
  }
  Eeprom *Device = EepromAt(Address);
  // With CardBehindMux set and MuxChannel 0, every EEPROM fails with NoDeviceStatus, even one that
  // is present.
  if (Device == nullptr || (CardBehindMux && (MuxChannel & CARD_CHANNEL) == 0)) {
    return NoDeviceStatus;
  }
  if (Operation == EfiSmbusWriteByte) {
    // The command is 8 bits and the array holds 256 bytes, so the index is always in range. Writes
    // succeed even at offsets set to fail reads.
    Device->Bytes[Command] = *Buffer;
    return EFI_SUCCESS;
  }
  // A failing offset fails on every read, not just the first one.
  auto Failure = Device->ReadFailures.find(Command);
  if (Failure != Device->ReadFailures.end()) {
    return Failure->second;
  }
  *Buffer = Device->Bytes[Command];
  return EFI_SUCCESS;
}

}  // namespace sim
