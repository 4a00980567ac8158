// Slot 7 of the board hooks: turns the board revision, the strap inputs and
// the fitted add-on card into settings of the platform's configuration block,
// configuration tokens for the driver phase, pad programming, and a report of
// the chosen port kinds to the device behind the BMC.
#include "BmcDevice.h"
#include "Board/BoardIoMap.h"
#include "Board/DeviceLocation.h"
#include "CardIdentity.h"
#include "GpioProgram.h"
#include "IoPortDelay.h"
#include "PeiHooks.h"
#include "ConfigTokenAccess.h"
#include "Board/PlatformConfigBlock.h"
#include "PortConfig.h"
#include "StrapRead.h"

namespace KORVANE_NS {

using namespace PlatformConfigBlock;

// The SMBus multiplexer in front of the add-on card is first parked on no
// channel, then switched to the card's channel, each followed by a delay.
constexpr UINTN MUX_PARK_DELAY = 25;
constexpr UINTN MUX_SELECT_DELAY = 250;

// Pads 0x010A0000..0x010A0009, programmed on every revision but 1.
constexpr GpioPadId BOARD_PAD_FIRST = 0x010A0000;
constexpr UINTN BOARD_PAD_COUNT = 10;
// Same first word as the strap pad configuration in BoardIdentity.cpp; only the second field
// differs.
static constexpr PadConfigRecord BoardPadConfig = {0x026022F1, 3};

// Written to TOKEN_LAN_LAYOUT on revisions 6, 7, 9, 10 and 12 only.
constexpr UINT8 LAN_LAYOUT_TWO_FUNCTIONS = 2;
// Stored in TOKEN_CARD_SETTING only for the 8P6Q card when the BMC byte is not the direct value.
constexpr UINT64 CARD_SETTING_8P6Q_HOST_LINK = 0x55;

// The report delay follows every attempt, the one that succeeds included.
constexpr UINTN REPORT_ATTEMPTS = 3;
constexpr UINTN REPORT_DELAY = 250;

// Onboard ports, in the order they are configured.
struct OnboardPort {
  // Port number stored into the map entry's two-byte port field.
  UINT8 Port;
  UINT8 MapEntry;
  // Block offset whose byte picks the port's kind: zero gives the default, any other value the
  // selected kind.
  UINT16 KindSelect;
  // PortSettingH and PortSettingI are passed unchanged to SetPortConfig.
  UINT8 PortSettingH;
  UINT8 PortSettingI;
  // Bit of the port-kind report that records this port's kind.
  UINT8 ReportBit;
};
// Processed top to bottom, each row adding its bit to one shared report.
static constexpr OnboardPort OnboardPorts[] = {
    {ONBOARD_PORT_REPORT_BITS[0].Port, 38, PORT_KIND_SELECT_26, 0, 0, ONBOARD_PORT_REPORT_BITS[0].Bit},
    {ONBOARD_PORT_REPORT_BITS[1].Port, 39, PORT_KIND_SELECT_27, 1, 0, ONBOARD_PORT_REPORT_BITS[1].Bit},
    {ONBOARD_PORT_REPORT_BITS[2].Port, 40, PORT_KIND_SELECT_28, 0, 2, ONBOARD_PORT_REPORT_BITS[2].Bit},
    {ONBOARD_PORT_REPORT_BITS[3].Port, 41, PORT_KIND_SELECT_29, 1, 2, ONBOARD_PORT_REPORT_BITS[3].Bit},
};

// Card ports: port 4 on map entry 16 (20 for the 4K4 card), port 3 on map
// entry 15 (19).
constexpr UINT8 CARD_PORT_4 = CARD_DIRECT_REPORT_BITS[0].Port;
constexpr UINT8 CARD_PORT_3 = CARD_DIRECT_REPORT_BITS[1].Port;
// Map entries used for the 8P6Q card; the 4K4 cards use entries 20 and 19 instead.
constexpr UINTN CARD_MAP_PORT_4 = 16;
constexpr UINTN CARD_MAP_PORT_3 = 15;
constexpr UINTN CARD_4K4_MAP_PORT_4 = 20;
constexpr UINTN CARD_4K4_MAP_PORT_3 = 19;

// ---- Block helpers ---------------------------------------------------------

// A default only fills a byte the platform left unset.
static VOID DefaultByte(UINT8 *Block, UINTN Offset, UINT8 Value) {
  // A byte the platform has already set is left alone; later plain writes, such as the strap
  // overrides in ConfigureBoard, still replace it.
  if (Block[Offset] == UNSET) {
    Block[Offset] = Value;
  }
}

// Little-endian into two consecutive bytes; for example, port 0x0104 stores 0x04 and then 0x01.
// The callers' ports are UINT8, so the high byte is 0 for them.
static VOID SetMapEntryPort(UINT8 *Block, UINTN Entry, UINT16 Port) {
  Block[PortMapPort(Entry)] = UINT8(Port);
  Block[PortMapPort(Entry) + 1] = UINT8(Port >> 8);
}

static UINT8 KindFromSelect(const UINT8 *Block, UINTN SelectOffset) {
  // Any nonzero selector byte counts as selected.
  return Block[SelectOffset] == 0 ? PORT_KIND_DEFAULT : PORT_KIND_SELECTED;
}

// Configures a port with the kind the platform selected, and records the
// kind in the report: 1 for the selected kind, 0 for the default one.
static VOID ConfigureReportedPort(UINT8 *Block, UINT8 Port, UINTN SelectOffset, UINT8 PortSettingH,
                                  UINT8 PortSettingI, UINT8 ReportBit, UINT8 *PortKindReport) {
  // The bit is set or cleared explicitly, so it ends up showing the last port configured with that
  // bit, whatever the report held before.
  UINT8 Kind = KindFromSelect(Block, SelectOffset);
  SetPortConfig(Block, Port, PortSettingH, PortSettingI, Kind);
  if (Kind == PORT_KIND_SELECTED) {
    *PortKindReport = UINT8(*PortKindReport | (1u << ReportBit));
  } else {
    *PortKindReport = UINT8(*PortKindReport & ~(1u << ReportBit));
  }
}

// ---- Steps -----------------------------------------------------------------

static VOID SelectCardChannel(const EFI_PEI_SMBUS2_PPI *Smbus) {
  // Both writes go to command 0 of the multiplexer, one byte each, and reuse Data and Length.
  EFI_SMBUS_DEVICE_ADDRESS Mux;
  Mux.SmbusDeviceAddress = SMBUS_MUX_ADDRESS;
  UINTN Length = 1;
  UINT8 Data = SMBUS_MUX_NO_CHANNEL;
  // Without an SMBus interface the writes are skipped, but both delays still run.
  if (Smbus != nullptr) {
    Smbus->Execute(Smbus, Mux, 0, EfiSmbusWriteByte, FALSE, &Length, &Data);
  }
  IoPortDelay(MUX_PARK_DELAY);
  Data = SMBUS_MUX_CARD_CHANNEL;
  if (Smbus != nullptr) {
    Smbus->Execute(Smbus, Mux, 0, EfiSmbusWriteByte, FALSE, &Length, &Data);
  }
  IoPortDelay(MUX_SELECT_DELAY);
}

// Only the group (2,0) code is a default; every token below is set unconditionally.
static VOID ApplyRevisionDefaults(UINT8 *Block, UINT8 Revision) {
  switch (Revision) {
    case 6:
    case 7:
    case 9:
    case 10:
    case 12:
      DefaultByte(Block, PortGroupCode(2, 0), 3);
      TokenSet32(TOKEN_DEVICE_LOC_101, LOC_BUS_TOKEN1_BYTE3_DEVICE2);
      TokenSet8(TOKEN_LAN_LAYOUT, LAN_LAYOUT_TWO_FUNCTIONS);
      // Revisions 10 and 12 set TOKEN_DEVICE_LOC_101 a second time, to DEVICE0 after DEVICE2, so
      // these lines must stay after the shared ones.
      if (Revision == 10 || Revision == 12) {
        TokenSet32(TOKEN_DEVICE_LOC_29, LOC_BUS_TOKEN1_BYTE3_DEVICE2);
        TokenSet32(TOKEN_DEVICE_LOC_101, LOC_BUS_TOKEN1_BYTE3_DEVICE0);
        TokenSet32(TOKEN_DEVICE_LOC_141, LOC_BUS_TOKEN1_BYTE3_DEVICE2);
      }
      break;
    case 5:
      DefaultByte(Block, PortGroupCode(2, 0), 4);
      TokenSet32(TOKEN_DEVICE_LOC_104, LOC_BUS0_DEVICE28_FUNCTION4);
      break;
    // Every other revision, including 1 and 8, gets only the group code default.
    default:
      DefaultByte(Block, PortGroupCode(2, 0), 4);
      break;
  }
}

// The flag is written directly, not as a default, so it replaces whatever the platform stored.
static VOID ApplyRevisionOne(UINT8 *Block, UINT8 Revision) {
  // Revision 1 gets its two location tokens but no board pad programming.
  if (Revision == 1) {
    Block[REVISION_ONE_FLAG] = 1;
    TokenSet32(TOKEN_DEVICE_LOC_104, LOC_BUS_TOKEN1_BYTE2_DEVICE2);
    TokenSet32(TOKEN_DEVICE_LOC_29, LOC_BUS_TOKEN1_BYTE2_DEVICE2);
    return;
  }
  Block[REVISION_ONE_FLAG] = 0;
  for (UINTN I = 0; I < BOARD_PAD_COUNT; I++) {
    GpioSetPadConfig(&BoardPadConfig, GpioPadId(BOARD_PAD_FIRST + I));
  }
}

// A card name that matches neither model leaves the block, the tokens and the report unchanged.
static VOID ApplyCardBranch(UINT8 *Block, const CHAR8 *CardName, UINT8 CardByte, UINT8 *PortKindReport) {
  if (CardNameEquals(CardName, CARD_NAME_8P6Q)) {
    // Direct or shared is decided by the byte read from the BMC-side device, not by the table
    // index.
    const bool Direct = CardByte == BMC_CARD_BYTE_8P6Q_DIRECT;
    if (!Direct) {
      TokenSet64(TOKEN_CARD_SETTING, CARD_SETTING_8P6Q_HOST_LINK);
    }
    SetMapEntryPort(Block, CARD_MAP_PORT_4, CARD_PORT_4);
    // Forcing group (0,0) to 0 overrides both its default and the strap P override made earlier in
    // ConfigureBoard.
    Block[PortGroupCode(0, 0)] = 0;
    Block[PortMapEnable(CARD_MAP_PORT_4)] = 1;
    // PortSettingH is 1 on port 4 when direct and on port 3 when shared. The report bit comes from
    // the direct or the shared table to match.
    ConfigureReportedPort(Block, CARD_PORT_4, PORT_KIND_SELECT_4, Direct ? 1 : 0, 0,
                          Direct ? CARD_DIRECT_REPORT_BITS[0].Bit : CARD_SHARED_REPORT_BITS[0].Bit, PortKindReport);
    SetMapEntryPort(Block, CARD_MAP_PORT_3, CARD_PORT_3);
    Block[PortMapEnable(CARD_MAP_PORT_3)] = 1;
    ConfigureReportedPort(Block, CARD_PORT_3, PORT_KIND_SELECT_3, Direct ? 0 : 1, 0,
                          Direct ? CARD_DIRECT_REPORT_BITS[1].Bit : CARD_SHARED_REPORT_BITS[1].Bit, PortKindReport);
    if (Direct) {
      TokenSet32(TOKEN_DEVICE_LOC_114, LOC_BUS_TOKEN1_BYTE1_DEVICE3);
      TokenSet32(TOKEN_DEVICE_LOC_77, LOC_BUS_TOKEN1_BYTE1_DEVICE2);
    } else {
      TokenSet32(TOKEN_DEVICE_LOC_51, LOC_BUS_TOKEN1_BYTE1_DEVICE3);
      TokenSet32(TOKEN_DEVICE_LOC_115, LOC_BUS_TOKEN1_BYTE1_DEVICE2);
      // The shared form marks four locations absent, including TOKEN_DEVICE_LOC_114 and
      // TOKEN_DEVICE_LOC_77, which the direct form sets.
      TokenSet32(TOKEN_DEVICE_LOC_45, DEVICE_LOC_ABSENT);
      TokenSet32(TOKEN_DEVICE_LOC_96, DEVICE_LOC_ABSENT);
      TokenSet32(TOKEN_DEVICE_LOC_114, DEVICE_LOC_ABSENT);
      TokenSet32(TOKEN_DEVICE_LOC_77, DEVICE_LOC_ABSENT);
    }
    return;
  }
  // The 4K4 cards get map entries and enables only; no kind is configured, so the report keeps its
  // onboard bits alone.
  if (CardNameEquals(CardName, CARD_NAME_4K4) || CardNameEquals(CardName, CARD_NAME_4K4_R100)) {
    SetMapEntryPort(Block, CARD_4K4_MAP_PORT_4, CARD_PORT_4);
    Block[PortGroupCode(0, 0)] = 0;
    Block[PortMapEnable(CARD_4K4_MAP_PORT_4)] = 1;
    Block[PortMapEnable(CARD_4K4_MAP_PORT_3)] = 1;
    SetMapEntryPort(Block, CARD_4K4_MAP_PORT_3, CARD_PORT_3);
  }
}

// Writes the report into register 8 of the device behind the BMC.
static VOID SendPortKindReport(IPMI_TRANSPORT_PPI *Ipmi, UINT8 PortKindReport) {
  // Master Write-Read fields: bus, device address, read count 0 (nothing read back, where
  // ReadBmcI2cByte asks for 1), then the register and the value written.
  UINT8 Request[] = {BMC_DEVICE_BUS, BMC_DEVICE_ADDRESS, 0, BMC_DEVICE_REPORT_REGISTER, PortKindReport};
  UINT8 Response[IPMI_RESPONSE_CAPACITY];
  // Shared by all attempts; whatever the transport leaves in it is passed on the next attempt.
  UINT8 ResponseSize = IPMI_RESPONSE_CAPACITY;
  // guard: bus-transport-absent
  if (Ipmi == nullptr) {
    return;
  }
  // guard: report-attempts-bound
  for (UINTN Attempt = 0; Attempt < REPORT_ATTEMPTS; Attempt++) {
    EFI_STATUS Status = Ipmi->SendCommand(Ipmi, IPMI_NETFN_APP, 0, IPMI_APP_MASTER_WRITE_READ, Request,
                                          sizeof(Request), Response, &ResponseSize);
    IoPortDelay(REPORT_DELAY);
    // After three failures the function returns without reporting the error.
    if (!EFI_ERROR(Status)) {
      return;
    }
  }
}

// Block is treated as a byte array indexed by the PlatformConfigBlock offsets. The hook returns
// EFI_SUCCESS whatever any probe or send does.
EFI_STATUS EFIAPI ConfigureBoard(const EFI_PEI_SERVICES **PeiServices, VOID *ConfigBlock) {
  UINT8 *Block = static_cast<UINT8 *>(ConfigBlock);

  VOID *Interface = nullptr;
  IPMI_TRANSPORT_PPI *Ipmi = nullptr;
  // A failed lookup leaves Ipmi null; ReadBmcI2cByte does its own lookup later.
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &IpmiTransportPpiGuid, 0, nullptr, &Interface))) {
    Ipmi = static_cast<IPMI_TRANSPORT_PPI *>(Interface);
  }
  // Reset so the SMBus lookup does not start from the IPMI interface pointer.
  Interface = nullptr;
  const EFI_PEI_SMBUS2_PPI *Smbus = nullptr;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &Smbus2PpiGuid, 0, nullptr, &Interface))) {
    Smbus = static_cast<const EFI_PEI_SMBUS2_PPI *>(Interface);
  }

  // The multiplexer must be on the card's channel before the EEPROM scan.
  SelectCardChannel(Smbus);

  // One byte for both probes: the table index first, then the BMC's byte.
  CHAR8 CardName[CARD_NAME_SIZE] = {};
  UINT8 CardByte = 0;
  if (Smbus != nullptr) {
    // The status is ignored; on failure CardName stays all zeros.
    ReadCardName(Smbus, CardName, &CardByte);
  }

  // The straps as they are: this hook does not program them.
  UINT8 Revision = UINT8(ReadStrapCode(REVISION_STRAPS));
  ApplyRevisionDefaults(Block, Revision);

  // P and Q select the overrides below, applied after the matching defaults so the overrides win.
  UINT8 P = UINT8(ReadStrapCode(STRAP_P));
  UINT8 Q = UINT8(ReadStrapCode(STRAP_Q));

  DefaultByte(Block, PortGroupCode(0, 0), 4);
  if (P == 1) {
    // Strap P = 1 replaces even a value the platform set, though the 8P6Q branch later forces this
    // byte to 0.
    Block[PortGroupCode(0, 0)] = 3;
  }
  DefaultByte(Block, PortGroupCode(1, 0), 3);

  ApplyRevisionOne(Block, Revision);

  DefaultByte(Block, PortGroupCode(0, 1), 3);
  DefaultByte(Block, PortGroupCode(1, 1), 0);
  DefaultByte(Block, PortGroupCode(2, 1), 4);
  // Placed after the (1,0) and (0,1) defaults so that Q = 2 replaces them.
  if (Q == 2) {
    Block[PortGroupCode(1, 0)] = 2;
    Block[PortGroupCode(0, 1)] = 1;
  }

  Block[FIXED_ENABLE_FLAG] = 1;
  // Starts cleared; the onboard loop, then the 8P6Q branch, set or clear its bits.
  UINT8 PortKindReport = 0;
  for (const OnboardPort &Row : OnboardPorts) {
    // Each onboard port gets its map entry port, its enable and its kind, in table order.
    SetMapEntryPort(Block, Row.MapEntry, Row.Port);
    Block[PortMapEnable(Row.MapEntry)] = 1;
    ConfigureReportedPort(Block, Row.Port, Row.KindSelect, Row.PortSettingH, Row.PortSettingI, Row.ReportBit,
                          &PortKindReport);
  }

  DefaultByte(Block, PortGroupCode(3, 0), 4);
  DefaultByte(Block, PortGroupCode(4, 0), 4);
  DefaultByte(Block, PortGroupCode(3, 1), 4);
  DefaultByte(Block, PortGroupCode(4, 1), 4);

  // Replaces the table index in CardByte with the device's register, unless no IPMI transport is
  // found, in which case the index stays. The status is ignored.
  ReadBmcI2cByte(PeiServices, &CardByte);

  // Without SMBus, CardName is empty and no card branch runs.
  if (Smbus != nullptr) {
    ApplyCardBranch(Block, CardName, CardByte, &PortKindReport);
  }

  // Sent last, so the report covers every port configured above.
  SendPortKindReport(Ipmi, PortKindReport);
  return EFI_SUCCESS;
}

}  // namespace KORVANE_NS
