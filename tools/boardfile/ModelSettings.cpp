// The board-file sections of the device models: each reads its model's own
// settings struct (sim/board, sim/pei, sim/dxe), one row per setting. A new
// setting of a model is a field of its struct, a row here, a row in
// docs/board-file.md and a case in the board wiring test.
#include <set>

#include "boardfile/BoardFileReader.h"

namespace korvane {

namespace {

using sim::BmcSettings;
using sim::ChipsetSettings;
using sim::DxeFailureSettings;
using sim::DxeServiceSettings;
using sim::PeiFailureSettings;
using sim::PeiServiceSettings;
using sim::SmbusSettings;
using sim::TimerSettings;

// Declared ahead because the SMBUS table names it before its definition.
void ReadSmbusDevices(const BoardReader &R, const json &J, const std::string &Path, SmbusSettings &Out);

// Each row pairs a key with a reader. NumberField's first two arguments are the inclusive range,
// for example lpcDeviceId must lie in 0..0xFFFF.
const Field<ChipsetSettings> CHIPSET[] = {
    {"lpcDeviceId", NumberField<0, 0xFFFF, &ChipsetSettings::LpcDeviceId>},
    {"sidebandBridgeHidden", BoolField<&ChipsetSettings::SidebandHidden>},
    {"sidebandBusyReads", NumberField<0, 1000000, &ChipsetSettings::SidebandBusyReads>},
    {"sidebandStuckBusy", BoolField<&ChipsetSettings::SidebandStuckBusy>},
    {"sidebandResponse", NumberField<0, 3, &ChipsetSettings::SidebandResponse>},
};

// The devices row uses a reader written out below, with the same signature as the generated ones.
const Field<SmbusSettings> SMBUS[] = {
    {"present", BoolField<&SmbusSettings::Present>},
    {"devices", ReadSmbusDevices},
};

// register7 takes a whole byte, 0..255. The failure counts are capped at 100.
const Field<BmcSettings> BMC[] = {
    {"present", BoolField<&BmcSettings::Present>},
    {"register7", NumberField<0, 255, &BmcSettings::Register7>},
    {"readFailures", NumberField<0, 100, &BmcSettings::ReadFailures>},
    {"reportFailures", NumberField<0, 100, &BmcSettings::ReportFailures>},
};

// The platform services of both phases, in one section.
const Field<Board> SERVICES[] = {
    {"registerAccess", BoolField<&Board::Services, &DxeServiceSettings::RegisterAccess>},
    {"tokenProtocol", BoolField<&Board::Services, &DxeServiceSettings::TokenProtocol>},
    {"setupItemControl", BoolField<&Board::Services, &DxeServiceSettings::SetupItemControl>},
    {"smbiosEdit", BoolField<&Board::Services, &DxeServiceSettings::SmbiosEdit>},
    {"slotPruneTrigger", BoolField<&Board::Services, &DxeServiceSettings::SlotPruneTrigger>},
    {"preMemoryTokenService", BoolField<&Board::PeiServices, &PeiServiceSettings::TokenService>},
};

// The failing services of both cores, in one section.
const Field<Board> FAILURES[] = {
    {"peiNotifyPpi", BoolField<&Board::PeiFailures, &PeiFailureSettings::NotifyPpi>},
    {"peiAllocatePool", BoolField<&Board::PeiFailures, &PeiFailureSettings::AllocatePool>},
    {"peiInstallPpi", BoolField<&Board::PeiFailures, &PeiFailureSettings::InstallPpi>},
    {"dxeAllocatePool", BoolField<&Board::DxeFailures, &DxeFailureSettings::AllocatePool>},
    {"dxeCreateEvent", BoolField<&Board::DxeFailures, &DxeFailureSettings::CreateEvent>},
};

// tscHz ranges from 1 MHz to 10 GHz. The upper bound needs the ull suffix because it exceeds 32
// bits.
const Field<TimerSettings> TIMER[] = {
    {"pmTimerRunning", BoolField<&TimerSettings::PmTimerRunning>},
    {"tscHz", NumberField<1000000, 10000000000ull, &TimerSettings::TscHz>},
};

// Clears the list first, so the section replaces any earlier devices rather than adding to them.
// At most 8 devices fit the eight addresses 0x50..0x57, and each address may appear once.
void ReadSmbusDevices(const BoardReader &R, const json &J, const std::string &Path, SmbusSettings &Out) {
  Out.Devices.clear();
  const json &Devices = R.Array(J, Path, 8);
  std::set<uint8_t> Seen;
  for (size_t I = 0; I < Devices.size(); I++) {
    std::string P = Path + "[" + std::to_string(I) + "]";
    const json &D = R.Object(Devices[I], P, {"address", "text", "fru", "bytes", "failOffsets"});
    sim::SmbusDevice Dev;
    if (!D.contains("address")) R.Fail(P + ".address", "missing: expected the 7-bit address 0x50..0x57");
    Dev.Address = uint8_t(R.Number(D["address"], P + ".address", 0x50, 0x57));
    if (!Seen.insert(Dev.Address).second) R.Fail(P + ".address", "expected each address once; it is used twice");
    // Exactly one of text, fru and bytes must be present. Neither none nor two is accepted.
    int Forms = int(D.contains("text")) + int(D.contains("fru")) + int(D.contains("bytes"));
    if (Forms != 1) R.Fail(P, "expected exactly one of the fields text, fru, bytes");
    if (D.contains("text")) {
      Dev.Kind = sim::SmbusDevice::TextForm;
      Dev.Text = R.String(D["text"], P + ".text", 99);
    } else if (D.contains("fru")) {
      std::string FP = P + ".fru";
      const json &F = R.Object(D["fru"], FP, {"manufacturer", "product", "typeBits"});
      Dev.Kind = sim::SmbusDevice::FruForm;
      // Without manufacturer, a fixed default name is used; without product, the product is empty.
      // typeBits is accepted only up to 0xC0.
      Dev.Manufacturer = F.contains("manufacturer") ? R.String(F["manufacturer"], FP + ".manufacturer", 31) : "KORVANE";
      Dev.Product = F.contains("product") ? R.String(F["product"], FP + ".product", 63) : "";
      if (F.contains("typeBits")) Dev.TypeBits = uint8_t(R.Number(F["typeBits"], FP + ".typeBits", 0, 0xC0));
    } else {
      Dev.Kind = sim::SmbusDevice::RawForm;
      Dev.Bytes = R.Bytes(D["bytes"], P + ".bytes", 256);
    }
    if (D.contains("failOffsets")) {
      // Up to 256 offsets, each 0..255. Repeated offsets are kept as given.
      const json &Fails = R.Array(D["failOffsets"], P + ".failOffsets", 256);
      for (size_t K = 0; K < Fails.size(); K++) {
        Dev.FailOffsets.push_back(uint8_t(R.Number(Fails[K], P + ".failOffsets[" + std::to_string(K) + "]", 0, 255)));
      }
    }
    Out.Devices.push_back(std::move(Dev));
  }
}

}  // namespace

// Reads into the chipset settings alone; ReadFields walks the CHIPSET rows.
void ReadChipset(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, CHIPSET, B.Chipset);
}

void ReadSmbus(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, SMBUS, B.Smbus);
}

void ReadBmc(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, BMC, B.Bmc);
}

// CMOS cells: an object of index to value, {"0xE8": 3}.
void ReadCmos(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  // Each key is a cell index 0..255 and each value a byte. Cells the file does not name are left
  // as they were.
  R.AnyObject(J, Path);
  for (auto It = J.begin(); It != J.end(); ++It) {
    std::string KP = Path + "." + It.key();
    B.Cmos.Cells[uint8_t(R.Key(It.key(), KP, 0, 255))] = uint8_t(R.Number(It.value(), KP, 0, 255));
  }
}

// This takes the whole Board, because its rows reach into both the DXE and the PEI service
// settings.
void ReadServices(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, SERVICES, B);
}

// Like ReadServices, it takes the whole Board, because its rows set both the PEI and the DXE
// failure settings.
void ReadFailures(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, FAILURES, B);
}

// Only the timer settings change.
void ReadTimer(const BoardReader &R, const json &J, const std::string &Path, Board &B) {
  ReadFields(R, J, Path, TIMER, B.Timer);
}

}  // namespace korvane
