// The board's SMBus as the pre-memory phase sees it: an EFI_PEI_SMBUS2_PPI
// whose Execute reaches the board's channel multiplexer (SMBUS_MUX_ADDRESS)
// and the add-on card's EEPROMs (CARD_EEPROM_FIRST to CARD_EEPROM_LAST).
//
// The card EEPROMs sit behind the multiplexer's card channel bit: they
// answer only while the last byte written to the multiplexer has that bit set
// (unless CardBehindMux is false). A device that does not answer fails with
// NoDeviceStatus. Each EEPROM holds 256 bytes (0xFF where nothing was put)
// and can be told to fail reads at chosen offsets.
//
// Every Execute is recorded in Transfers and in the machine trace as service
// "Smbus2.Execute" with argument
//   (data << 24) | (operation << 16) | (7-bit address << 8) | command
// (data: the byte written, or read on success) and the status as result.
//
//   sim::SmbusModel Smbus(M);
//   Pei.Install(Smbus2Guid, Smbus.Ppi());
//   Smbus.AddEeprom(0x52, sim::SmbusModel::TextImage("VUN-TRD6-4K4"));
//   Smbus.AddEeprom(0x57, sim::SmbusModel::FruImage("Maker", "VUN-TRD6-8P6Q")).FailReadAt(40);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/BoardIoMap.h"
#include "Machine.h"
#include "Uefi/PiPeiCis.h"

namespace sim {

// One card EEPROM a board file puts on the SMBus, in one of three forms.
struct SmbusDevice {
  enum Form { TextForm, FruForm, RawForm };
  uint8_t Address = 0x50;  // 7-bit
  Form Kind = RawForm;
  std::string Text;                       // Text: the name, then 0xFF fill
  std::string Manufacturer, Product;      // Fru: board area fields
  uint8_t TypeBits = 0;                   // Fru: type bits ORed into both type/length bytes
  std::vector<uint8_t> Bytes;             // Raw: the image from offset 0
  std::vector<uint8_t> FailOffsets;       // reads of these offsets fail
};

// What a board file sets of the SMBus: whether the platform has the SMBus2
// PPI, and the card EEPROMs on it.
struct SmbusSettings {
  bool Present = true;
  std::vector<SmbusDevice> Devices;
};

class SmbusModel {
 public:
  static constexpr uint8_t MUX_ADDRESS = SMBUS_MUX_ADDRESS;
  static constexpr uint8_t CARD_CHANNEL = SMBUS_MUX_CARD_CHANNEL;
  static constexpr uint8_t FIRST_EEPROM = CARD_EEPROM_FIRST;
  static constexpr uint8_t LAST_EEPROM = CARD_EEPROM_LAST;

  class Eeprom {
   public:
    std::array<uint8_t, 256> Bytes;
    // Reads at these offsets fail with the given status.
    std::map<uint8_t, EFI_STATUS> ReadFailures;
    Eeprom &FailReadAt(uint8_t Offset, EFI_STATUS Status = EFI_DEVICE_ERROR) {
      ReadFailures[Offset] = Status;
      return *this;
    }
  };

  struct Transfer {
    uint8_t Address;  // 7-bit
    uint8_t Command;
    EFI_SMBUS_OPERATION Operation;
    bool PecCheck;
    uintptr_t Length;  // as passed in
    uint8_t Data;      // byte written, or byte read on success
    EFI_STATUS Status;
  };

  explicit SmbusModel(Machine &M);
  SmbusModel(const SmbusModel &) = delete;
  SmbusModel &operator=(const SmbusModel &) = delete;

  // The PPI to install under EFI_PEI_SMBUS2_PPI_GUID.
  EFI_PEI_SMBUS2_PPI *Ppi() { return &Record_.Ppi; }

  // Puts an EEPROM at a 7-bit address (replacing any there): Image at offset
  // 0, 0xFF after it.
  Eeprom &AddEeprom(uint8_t Address, const std::vector<uint8_t> &Image);
  // A board's settings, all at once: each device's image and failing offsets.
  void Apply(const SmbusSettings &Settings);
  // Whether the platform installs the SMBus2 PPI.
  bool Present() const { return Present_; }
  void RemoveEeprom(uint8_t Address) { Eeproms_.erase(Address); }
  Eeprom *EepromAt(uint8_t Address);

  // EEPROM contents. TextImage: the name's bytes, then Fill up to 100 bytes.
  static std::vector<uint8_t> TextImage(const std::string &Name, uint8_t Fill = 0xFF);
  // An IPMI FRU image: common header with the board area at offset 8; board
  // area with the manufacturer and product name fields, each type/length byte
  // = TypeBits | length, then the end-of-fields marker; zero padding to 100.
  static std::vector<uint8_t> FruImage(const std::string &Manufacturer, const std::string &Product,
                                       uint8_t TypeBits = 0x00);

  bool CardBehindMux = true;
  EFI_STATUS NoDeviceStatus = EFI_DEVICE_ERROR;
  uint8_t MuxChannel = 0;             // last byte written to the multiplexer
  std::vector<uint8_t> MuxWrites;     // every byte written to the multiplexer
  std::vector<Transfer> Transfers;

  // The reads made of the EEPROM at a 7-bit address (offsets, in order).
  std::vector<uint8_t> ReadOffsets(uint8_t Address) const;

  Machine &M;

 private:
  struct PpiRecord {
    EFI_PEI_SMBUS2_PPI Ppi;
    SmbusModel *Self;
  };
  static EFI_STATUS EFIAPI ExecuteService(const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                          EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                          BOOLEAN PecCheck, UINTN *Length, VOID *Buffer);
  EFI_STATUS Execute(uint8_t Address, uint8_t Command, EFI_SMBUS_OPERATION Operation, UINTN *Length,
                     uint8_t *Buffer);

  PpiRecord Record_{};
  std::map<uint8_t, std::unique_ptr<Eeprom>> Eeproms_;
  bool Present_ = true;
};

}  // namespace sim
