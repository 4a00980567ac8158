// A whole Korvane board for the pre-memory hooks, built in a few lines: the
// board's platform (PeiPlatformTest) with the chipset's strap pads, the SMBus with the card multiplexer and card
// EEPROMs, the BMC with the device on its private bus, and the platform's
// configuration block (all unset).
//
//   class MyTest : public PeiBoardTest {};
//   TEST_F(MyTest, X) {
//     SetRevision(10);
//     SetStrapP(1);
//     FitTextCard("VUN-TRD6-8P6Q");
//     Bmc.Registers[sim::BmcModel::CARD_REGISTER] = 0x3B;
//     EXPECT_EQ(Configure(), EFI_SUCCESS);
//   }
//
// A board without SMBus or without the IPMI transport: construct the fixture
// with BoardParts{false, true} or BoardParts{true, false}.
#pragma once

#include <string>
#include <vector>

#include "BmcModel.h"
#include "Chipset.h"
#include "ConfigBlockBuffer.h"
#include "PeiFixture.h"
#include "PeiHooks.h"
#include "SmbusModel.h"
#include "Board/StrapPads.h"

struct BoardParts {
  bool Smbus = true;
  bool Ipmi = true;
  uint16_t LpcDeviceId = sim::Chipset::SERVER_LPC_DEVICE_ID;
};

class PeiBoardTest : public PeiPlatformTest {
 protected:
  explicit PeiBoardTest(BoardParts Parts = BoardParts()) : PeiPlatformTest(sim::PlatformParts{Parts.LpcDeviceId}) {
    if (Parts.Ipmi) {
      const EFI_GUID Guid = IPMI_TRANSPORT_PPI_GUID;
      Pei.Install(Guid, Bmc.Ppi());
    }
    if (Parts.Smbus) {
      const EFI_GUID Guid = EFI_PEI_SMBUS2_PPI_GUID;
      Pei.Install(Guid, Smbus.Ppi());
    }
  }

  // Strap inputs, wired as the board carries them (StrapPads.h): the 4-bit
  // board revision, codes P and Q of the second strap group.
  void SetRevision(uint8_t Revision) { Chip.SetStrapCode(REVISION_STRAPS, Revision); }
  void SetStrapP(uint8_t P) { Chip.SetStrapCode(STRAP_P, P); }
  void SetStrapQ(uint8_t Q) { Chip.SetStrapCode(STRAP_Q, Q); }

  // The add-on card's EEPROM: a text name at 7-bit 0x50, or an IPMI FRU image
  // at 0x57 (the FRU form is read from the last address of the window).
  void FitTextCard(const std::string &Name) { Smbus.AddEeprom(0x50, sim::SmbusModel::TextImage(Name)); }
  void FitFruCard(const std::string &Name) { Smbus.AddEeprom(0x57, sim::SmbusModel::FruImage("Maker", Name)); }

  EFI_STATUS Configure() { return KorvanePei::BoardHooksPei.ConfigureBoard(Pei.Services(), Block.Data()); }

  // What the board saw, in order, as short words:
  //   "mux=N"      a byte N written to the SMBus multiplexer
  //   "eeprom"     a run of card EEPROM reads
  //   "delay=N"    N passes of 0x55, 0xAA to port 0xEB
  //   "oem", "read", "report"  IPMI requests (a trailing "!" when it failed)
  //   "token"      a token write (their values are in M.Tokens.Writes)
  std::vector<std::string> Events(size_t From = 0) const {
    std::vector<std::string> Out;
    size_t Passes = 0;
    bool HalfPass = false;
    size_t IpmiIndex = 0;
    for (size_t I = 0; I < From && I < M.Trace.size(); I++) {
      const sim::TraceEntry &E = M.Trace[I];
      IpmiIndex += E.Kind == sim::Op::Service && std::string(E.Name) == "Ipmi.SendCommand";
    }
    auto FlushDelay = [&] {
      if (Passes != 0 || HalfPass) Out.push_back("delay=" + std::to_string(Passes) + (HalfPass ? "+half" : ""));
      Passes = 0;
      HalfPass = false;
    };
    for (size_t I = From; I < M.Trace.size(); I++) {
      const sim::TraceEntry &E = M.Trace[I];
      if (E.Kind == sim::Op::IoWrite && E.Address == 0xEB) {
        if (E.Value == 0x55 && !HalfPass) {
          HalfPass = true;
        } else if (E.Value == 0xAA && HalfPass) {
          HalfPass = false;
          Passes++;
        } else {
          Out.push_back("port-eb-write=" + std::to_string(E.Value));
        }
        continue;
      }
      if (E.Kind != sim::Op::Service) continue;
      std::string Name = E.Name;
      std::string Word;
      if (Name == "Smbus2.Execute") {
        uint8_t Address = uint8_t(E.Address >> 8);
        // The board's multiplexer answers at 7-bit 0x71 (named here apart from
        // the I/O map, so that a wrong map shows as missing "mux" events).
        if (Address == 0x71) {
          Word = "mux=" + std::to_string(E.Address >> 24);
        } else if (Out.empty() || Out.back() != "eeprom" || Passes != 0) {
          Word = "eeprom";
        }
      } else if (Name == "Ipmi.SendCommand") {
        const sim::BmcModel::Request &R = Bmc.Requests.at(IpmiIndex++);
        switch (sim::BmcModel::KindOf(R.NetFn, R.Command, R.Data)) {
          case sim::BmcModel::OemAccess: Word = "oem"; break;
          case sim::BmcModel::DeviceRead: Word = "read"; break;
          case sim::BmcModel::DeviceWrite: Word = "report"; break;
          default: Word = "ipmi?"; break;
        }
        if (EFI_ERROR(R.Status)) Word += "!";
      } else if (Name.rfind("Token.Set", 0) == 0) {
        Word = "token";
      }
      if (!Word.empty()) {
        FlushDelay();
        Out.push_back(Word);
      }
    }
    FlushDelay();
    return Out;
  }

  // The same without the token writes: the SMBus, IPMI and delay traffic
  // alone, for rows about the buses.
  std::vector<std::string> BusEvents(size_t From = 0) const {
    std::vector<std::string> Out;
    for (std::string &W : Events(From)) {
      if (W != "token") Out.push_back(std::move(W));
    }
    return Out;
  }

  sim::SmbusModel Smbus{M};
  sim::BmcModel Bmc{M};
  sim::ConfigBlockBuffer Block;
};
