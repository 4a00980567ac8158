// Card identification in the pre-memory module (ReadCardName,
// ReadBmcI2cByte): card EEPROMs at any of the eight card addresses with text,
// IPMI FRU or arbitrary contents and failing reads, a multiplexer in any
// state, and a BMC whose requests fail in any order or that is not there.
// Built for the 64-bit host and, as the module ships, as IA-32 code.
//
// What the two functions promise (CardIdentity.h): a name found is copied
// into the caller's 32 bytes and its row of the known-card table (or 5)
// reported; no name, or a failing read, leaves name and row untouched. The
// BMC byte is the device's register 7 on success, 0 when every attempt
// failed, untouched without a transport.
#include <algorithm>
#include <vector>

#include "BmcModel.h"
#include "CardIdentity.h"
#include "FuzzCommon.h"
#include "Machine.h"
#include "PeiCore.h"
#include "SmbusModel.h"

using namespace KorvanePei;

namespace {

const EFI_GUID IpmiGuid = IPMI_TRANSPORT_PPI_GUID;
constexpr EFI_STATUS STATUSES[] = {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY, EFI_BUFFER_TOO_SMALL, EFI_UNSUPPORTED};
constexpr uint8_t UNWRITTEN = 0xEE;

void AddEeprom(fuzz::FuzzInput &In, sim::SmbusModel &Smbus, uint8_t Address) {
  std::vector<uint8_t> Image;
  switch (In.Below(4)) {
    case 0: return;  // nothing answers there
    case 1: {
      std::string Name = In.Text(40);
      if (In.Bool()) Name = "VUN" + Name;
      uint8_t Fill = In.Bool() ? 0xFF : In.U8();
      Image = sim::SmbusModel::TextImage(Name, Fill);
      break;
    }
    case 2: {
      std::string Maker = In.Text(40);
      std::string Product = In.Text(70);
      uint8_t TypeBits = In.U8();
      Image = sim::SmbusModel::FruImage(Maker, Product, TypeBits);
      break;
    }
    default: Image = In.Bytes(256); break;
  }
  sim::SmbusModel::Eeprom &E = Smbus.AddEeprom(Address, Image);
  for (unsigned I = In.Below(4); I > 0; I--) {
    uint8_t Offset = In.U8();
    E.FailReadAt(Offset, In.Pick(STATUSES));
  }
}

bool Untouched(const std::vector<CHAR8> &Name) {
  return std::all_of(Name.begin(), Name.end(), [](CHAR8 C) { return C == 0; });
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
  sim::PeiCore Pei{M};

  sim::SmbusModel Smbus{M};
  Smbus.CardBehindMux = In.Below(4) != 0;
  Smbus.MuxChannel = In.Bool() ? sim::SmbusModel::CARD_CHANNEL : In.U8();
  Smbus.NoDeviceStatus = In.Pick(STATUSES);
  for (uint8_t A = sim::SmbusModel::FIRST_EEPROM; A <= sim::SmbusModel::LAST_EEPROM; A++) AddEeprom(In, Smbus, A);

  // On the heap, exactly as large as the caller's buffer.
  std::vector<CHAR8> Name(CARD_NAME_SIZE, 0);
  UINT8 Index = UNWRITTEN;
  EFI_STATUS Status = ReadCardName(Smbus.Ppi(), Name.data(), &Index);
  if (Status == EFI_SUCCESS) {
    fuzz::Require(Index < CARD_INDEX_UNKNOWN, "a card name found with no row of the known-card table");
  } else if (Index == CARD_INDEX_UNKNOWN) {
    fuzz::Require(Status == EFI_UNSUPPORTED, "an unknown card name reported with another status than unsupported");
    fuzz::Require(!Untouched(Name), "an unknown card name reported without the name");
  } else {
    fuzz::Require(Index == UNWRITTEN && Untouched(Name), "the card name or row written where no name was found");
    fuzz::Require(Status == EFI_UNSUPPORTED || std::find(std::begin(STATUSES), std::end(STATUSES), Status) !=
                                                   std::end(STATUSES),
                  "the card name scan answered a status no read gave");
  }
  for (const sim::SmbusModel::Transfer &T : Smbus.Transfers) {
    fuzz::Require(T.Address == sim::SmbusModel::MUX_ADDRESS ||
                      (T.Address >= sim::SmbusModel::FIRST_EEPROM && T.Address <= sim::SmbusModel::LAST_EEPROM),
                  "an SMBus transfer to a device that is not the multiplexer or a card EEPROM");
  }

  sim::BmcModel Bmc{M};
  const bool Transport = In.Below(8) != 0;
  if (Transport) Pei.Install(IpmiGuid, Bmc.Ppi());
  Bmc.Registers[sim::BmcModel::CARD_REGISTER] = In.U8();
  for (unsigned I = In.Below(8); I > 0; I--) {
    std::vector<EFI_STATUS> Script;
    sim::BmcModel::RequestKind Kind = sim::BmcModel::RequestKind(In.Below(3));
    for (unsigned K = In.Below(4); K > 0; K--) Script.push_back(In.Bool() ? EFI_SUCCESS : In.Pick(STATUSES));
    Bmc.Script(Kind, Script);
  }
  UINT8 Value = UNWRITTEN;
  Status = ReadBmcI2cByte(Pei.Services(), &Value);
  if (!Transport) {
    fuzz::Require(Status == EFI_NOT_FOUND && Value == UNWRITTEN, "the BMC byte written without a transport");
  } else if (Status == EFI_SUCCESS) {
    fuzz::Require(Value == Bmc.Registers[sim::BmcModel::CARD_REGISTER], "the BMC byte is not the device's register");
  } else {
    fuzz::Require(Status == EFI_DEVICE_ERROR && Value == 0, "a failed BMC read did not give 0 and a device error");
  }
  return 0;
}
