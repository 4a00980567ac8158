#include "boot/BoardRig.h"

#include <map>
#include <new>

#include "NetworkController.h"
#include "records/BootResult.h"
#include "Board/StrapPads.h"
#include "IndustryStandard/IpmiFru.h"
#include "IndustryStandard/SmBios.h"

namespace korvane {

namespace {
const EFI_GUID Smbus2Guid = EFI_PEI_SMBUS2_PPI_GUID;
const EFI_GUID IpmiGuid = IPMI_TRANSPORT_PPI_GUID;

// The same pad of the chipset, whatever series its identifier names.
bool SamePad(GpioPadId A, GpioPadId B) {
  return GpioPadFields::Group::Get(A) == GpioPadFields::Group::Get(B) && GpioPadFields::Pad::Get(A) == GpioPadFields::Pad::Get(B);
}

constexpr uint8_t VPD_CAPABILITY_OFFSET = 0xD0;

bool BoardHasFunction(const Board &B, uint8_t Bus, uint8_t Device, uint8_t Function) {
  for (const PciRoot &R : B.Pci) {
    if (R.Bus == Bus && R.Node.Device == Device && R.Node.Function == Function) return true;
  }
  return false;
}

// The board's PCI functions of the boots before, kept for the thread: a
// program that boots board after board (a fuzz target) makes each boot's
// functions out of these instead of allocating, filling and freeing a 4 KiB
// configuration space per function per boot. A function is taken only
// when nothing else holds it (the rig that had it is gone).
thread_local std::vector<std::shared_ptr<sim::PciFunction>> SparePorts;
thread_local std::vector<std::shared_ptr<sim::NetworkFunction>> SpareFunctions;

// Ends F's life and constructs a new function of the same type in its
// place: every member as a function just made has it, nothing of an
// earlier boot left, the storage of its lists and maps handed back.
template <typename T>
void Renew(T &F, uint16_t VendorId, uint16_t DeviceId) {
  F.~T();
  new (&F) T(VendorId, DeviceId);
}

template <typename T>
std::shared_ptr<T> FreshFunction(std::vector<std::shared_ptr<T>> &Spares, uint16_t VendorId, uint16_t DeviceId) {
  for (const std::shared_ptr<T> &F : Spares) {
    if (F.use_count() == 1) {
      Renew(*F, VendorId, DeviceId);
      return F;
    }
  }
  Spares.push_back(std::make_shared<T>(VendorId, DeviceId));
  return Spares.back();
}

sim::PlatformParts PartsOf(const Board &B) {
  sim::PlatformParts Parts;
  // The power management function holds the ACPI I/O base that the
  // pre-memory entry programs; a board may declare its own.
  Parts.PowerManagement = !BoardHasFunction(B, CHIPSET_BUS, CHIPSET_DEVICE, PMC_FUNCTION);
  return Parts;
}
}  // namespace

BoardRig::BoardRig(const Board &Source, bool Tracing)
    : sim::Platform(PartsOf(Source)), B(Source), ConfigBlock(Source.ConfigBlock) {
  M.Tracing = Tracing;
  M.FoldSteadyPolls = true;
  Chip.Apply(B.Chipset);
  Timer.Apply(B.Timer);

  for (const auto &T : B.Tokens) M.Tokens.Set(T.first, T.second);
  for (const auto &T : B.TokenBlocks) M.Tokens.SetBlock(T.first, T.second);
  M.EcamBase = M.Tokens.Get(TOKEN_PCIE_BASE) & 0xFFFFFFFFull;

  Pei.Apply(B.PeiFailures);
  Smbus.Apply(B.Smbus);
  Bmc.Apply(B.Bmc);

  BuildChipset();
  BuildPci();
}

BoardRig::~BoardRig() {
  // The functions go back to the spares emptied: what a boot's functions
  // allocated (a VPD image, the functions behind a bridge) is handed back
  // by the boot that allocated it, so that a fuzz target's check for leaks
  // sees as many frees as allocations in each input; a bridge not taken
  // again keeps no function behind it from being taken.
  for (const std::shared_ptr<sim::PciFunction> &F : Ports_) Renew(*F, 0xFFFF, 0xFFFF);
  for (const std::shared_ptr<sim::NetworkFunction> &F : NetworkFunctions_) Renew(*F, 0xFFFF, 0xFFFF);
}

void BoardRig::BuildChipset() {
  // Straps: the four revision pads, then the second group (P and Q).
  Chip.SetStrapCode(REVISION_STRAPS, B.Revision);
  Chip.SetStrapCode(STRAP_P, B.StrapP);
  Chip.SetStrapCode(STRAP_Q, B.StrapQ);
  for (const PadSetting &P : B.Pads) {
    if (P.Level) Chip.SetPadInput(P.Pad, *P.Level != 0);
    Chip.SetPadOwnership(P.Pad, P.Ownership);
    Chip.SetLockedConfig(P.Pad, P.ConfigLocked);
    Chip.SetLockedOutput(P.Pad, P.OutputLocked);
  }
}

std::shared_ptr<sim::PciFunction> BoardRig::BuildNode(const PciNode &N) {
  std::shared_ptr<sim::PciFunction> F;
  if (N.Bridge) {
    F = FreshFunction(SparePorts, N.VendorId, N.DeviceId);
    Ports_.push_back(F);
    sim::MakeRootPort(*F, N.Secondary, N.Subordinate);
    F->Set(PCI_SUBSYSTEM_VENDOR_ID, 2, N.SubsystemVendorId);
    F->Set(PCI_SUBSYSTEM_ID, 2, N.SubsystemId);
    if (N.LinkStatus) F->Set(ROOT_PORT_LINK_STATUS, 1, *N.LinkStatus);
    for (const PciNode &Child : N.Behind) F->Attach(Child.Device, Child.Function, BuildNode(Child));
  } else {
    std::shared_ptr<sim::NetworkFunction> Nf = FreshFunction(SpareFunctions, N.VendorId, N.DeviceId);
    NetworkFunctions_.push_back(Nf);
    Nf->Journal = &NicJournal;
    Nf->SetSubsystem(N.SubsystemVendorId, N.SubsystemId);
    if (N.Vpd) {
      Nf->AddVpd(VPD_CAPABILITY_OFFSET, N.Vpd->Bytes);
      Nf->VpdReadyOnPoll = N.Vpd->ReadyAfterPolls ? *N.Vpd->ReadyAfterPolls : sim::VPD_NEVER_READY;
    }
    if (N.Bar) {
      Nf->SetBar(*N.Bar, N.Bar64);
      Nf->MapMemory(M);
    }
    if (N.Mac) {
      std::array<uint8_t, 6> Mac{};
      std::copy(N.Mac->begin(), N.Mac->end(), Mac.begin());
      Nf->SetMacAddress(N.SplitMacRegisters ? sim::MacLayout::Split : sim::MacLayout::Plain, Mac);
    }
    if (N.Serial) Nf->SetSerialNumber(*N.Serial);
    if (N.Function != 0) Nf->SetMultiFunction();
    F = Nf;
  }
  for (const auto &Bytes : N.ConfigBytes) {
    for (size_t I = 0; I < Bytes.second.size(); I++) F->Set(uint16_t(Bytes.first + I), 1, Bytes.second[I]);
  }
  return F;
}

void BoardRig::BuildPci() {
  for (const PciRoot &R : B.Pci) M.AddPci(R.Bus, R.Node.Device, R.Node.Function, BuildNode(R.Node));
}

void BoardRig::InstallPeiPlatformServices() {
  if (Smbus.Present()) Pei.Install(Smbus2Guid, Smbus.Ppi());
  if (Bmc.Present()) Pei.Install(IpmiGuid, Bmc.Ppi());
}

void BoardRig::StartDxe() {
  Dxe = std::make_unique<sim::DxeCore>(M, B.Services, B.DxeFailures);
}

void BoardRig::InstallSetupItemControl() {
  if (!B.Services.SetupItemControl) return;
  SetupItems = std::make_unique<sim::SetupItemControl>(*Dxe);
  SetupItems->Install();
}

void BoardRig::InstallSmbiosAndTrigger() {
  Smbios = std::make_unique<sim::SmbiosEditProtocol>(*Dxe);
  for (const SmbiosStructure &S : B.Smbios) Smbios->AddRaw(S.Formatted, S.Strings);
  if (B.Services.SmbiosEdit) Smbios->Install();
  if (B.Services.SlotPruneTrigger) {
    Trigger = std::make_unique<sim::SlotPruneTrigger>(*Dxe);
    Trigger->Fire();
  }
}

namespace {

constexpr size_t CARD_IMAGE_SIZE = 100;  // bytes the firmware reads of each card EEPROM

// The image as read: each offset that answered, the rest zero.
void DecodeFru(BootResult::EepromRead &E, const sim::SmbusModel &Smbus, uint8_t Address) {
  std::vector<uint8_t> Image(100, 0);
  for (const auto &T : Smbus.Transfers) {
    if (T.Address == Address && T.Operation == EfiSmbusReadByte && !EFI_ERROR(T.Status) && T.Command < Image.size()) {
      Image[T.Command] = T.Data;
    }
  }
  auto Field = [&](size_t At, std::string &Out) -> size_t {
    if (At >= Image.size()) return Image.size();
    size_t Length = Image[At] & FRU_TYPE_LENGTH_LENGTH_MASK;
    for (size_t I = At + 1; I <= At + Length && I < Image.size(); I++) Out += char(Image[I]);
    return At + 1 + Length;
  };
  bool Text = Image[0] == 'V' && Image[1] == 'U' && Image[2] == 'N';
  if (Text || Image[FRU_HEADER_FORMAT_VERSION] != FRU_FORMAT_VERSION || Image[FRU_HEADER_BOARD_AREA_OFFSET] == 0) return;
  E.Fru = true;
  size_t Area = size_t(Image[FRU_HEADER_BOARD_AREA_OFFSET]) * FRU_AREA_OFFSET_UNIT;
  Field(Field(Area + FRU_BOARD_MANUFACTURER_TYPE_LENGTH, E.FruManufacturer), E.FruProduct);
  // The firmware's reading: the first 0xFF becomes 0, M = byte 14 whole,
  // P = 15 + M modulo 256, N = byte P whole, at most 32.
  for (uint8_t &B : Image) {
    if (B == 0xFF) {
      B = 0;
      break;
    }
  }
  size_t M = Image[14], P = (15 + M) % 256;
  size_t N = P < Image.size() ? Image[P] : 0;
  if (N > 32) return;
  for (size_t I = P + 1; I <= P + N; I++) E.FirmwareFruName += I < Image.size() ? char(Image[I]) : '\0';
  E.FirmwareFruName = E.FirmwareFruName.c_str();
}

}  // namespace

void BoardRig::CollectPeiRecords(BootResult &Boot) const {
  const auto &Groups = sim::Chipset::Groups();
  for (uint32_t G = 0; G < Groups.size(); G++) {
    // The group's configuration lock register, a bit per pad.
    uint32_t Locks = Chip.Register(Groups[G].PortId, Groups[G].ConfigLockOffset);
    for (uint32_t N = 0; N < Groups[G].PadCount; N++) {
      if (((Locks >> (N % 32)) & 1) == 0) continue;
      uint32_t Pad = GpioPad(GPIO_SERIES_SERVER, G, N);
      bool Before = false;
      for (const PadSetting &P : B.Pads) Before = Before || (SamePad(P.Pad, Pad) && P.ConfigLocked);
      if (!Before) {
        Boot.PadsLocked.push_back(Pad);
        Boot.PadsAsLocked[Pad] = {Chip.Dw0(Pad), Chip.Dw1(Pad), true, true};
      }
    }
  }
  Boot.MuxWrites = Smbus.MuxWrites;
  for (uint8_t Address = sim::SmbusModel::FIRST_EEPROM; Address <= sim::SmbusModel::LAST_EEPROM; Address++) {
    BootResult::EepromRead E{Address, 0, false, ""};
    bool Ended = false, Any = false;
    for (const auto &T : Smbus.Transfers) {
      if (T.Address != Address || T.Operation != EfiSmbusReadByte) continue;
      Any = true;
      if (EFI_ERROR(T.Status)) {
        E.Failed = true;
        continue;
      }
      E.Bytes++;
      if (T.Command != E.Text.size() || Ended || E.Text.size() >= 32) continue;
      if (T.Data == 0x00 || T.Data == 0xFF) {
        Ended = true;
      } else {
        E.Text += (T.Data >= 0x20 && T.Data < 0x7F) ? char(T.Data) : '.';
      }
    }
    if (Any) {
      DecodeFru(E, Smbus, Address);
      Boot.Eeproms.push_back(E);
    }
  }
  for (const auto &T : Smbus.Transfers) {
    if (T.Operation != EfiSmbusReadByte || T.Address < sim::SmbusModel::FIRST_EEPROM ||
        T.Address > sim::SmbusModel::LAST_EEPROM) {
      continue;
    }
    if (Boot.CardImage.empty()) Boot.CardImage.assign(CARD_IMAGE_SIZE, 0);
    Boot.CardImageAddress = T.Address;
    Boot.CardImageComplete = !EFI_ERROR(T.Status);
    if (!EFI_ERROR(T.Status) && T.Command < CARD_IMAGE_SIZE) Boot.CardImage[T.Command] = T.Data;
  }
  for (const auto &R : Bmc.RequestsOf(sim::BmcModel::DeviceRead)) {
    if (EFI_ERROR(R.Status)) Boot.Why.BmcReadFailures++;
    if (!EFI_ERROR(R.Status)) {
      Boot.BmcReadDone = true;
      Boot.BmcCardByte = Bmc.Registers[sim::BmcModel::CARD_REGISTER];
    }
  }
  for (const auto &R : Bmc.RequestsOf(sim::BmcModel::DeviceWrite)) {
    Boot.ReportAttempts++;
    Boot.ReportSent = Boot.ReportSent || !EFI_ERROR(R.Status);
    if (R.Data.size() >= 5) {
      Boot.HasReport = true;
      Boot.ReportByte = R.Data[4];
    }
  }
}

void BoardRig::CollectDxeRecords(BootResult &Boot) const {
  // Whether the board has the services, whether or not the boot got as far
  // as installing them (a reset ends it at the driver-phase entry).
  Boot.SetupServicePresent = B.Services.SetupItemControl;
  Boot.SmbiosServicePresent = B.Services.SmbiosEdit;
  if (SetupItems) {
    Boot.SetupItems = SetupItems->Items();
    for (const auto &Call : SetupItems->Calls) Boot.SetupItemForms.push_back(Call.Name);
  }
  if (Smbios) {
    Boot.SmbiosDeleted = Smbios->Deleted;
    for (const auto &S : Smbios->Table) {
      const std::vector<uint8_t> &F = S.Formatted;
      if (S.Type() != SMBIOS_TYPE_ADDITIONAL_INFORMATION || F.size() < SMBIOS_T40_MIN_LENGTH_WITH_REFERENCE ||
          F[SMBIOS_OFFSET_LENGTH] < SMBIOS_T40_MIN_LENGTH_WITH_REFERENCE || F[SMBIOS_T40_OFFSET_ENTRY_COUNT] == 0) {
        continue;
      }
      uint16_t Refers = uint16_t(F[SMBIOS_T40_OFFSET_FIRST_REFERENCED_HANDLE] |
                                 (F[SMBIOS_T40_OFFSET_FIRST_REFERENCED_HANDLE + 1] << 8));
      for (uint16_t Gone : Smbios->Deleted) {
        if (Gone == Refers) {
          Boot.SmbiosReferencesLeft.push_back(S.Handle());
          break;
        }
      }
    }
  }
}

}  // namespace korvane
