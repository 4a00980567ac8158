/*
 * Builds fuzzed boards and boots them. FuzzedBoard copies one of the example boards, which are
 * loaded once from the examples folder and chosen by the first input byte. It then applies up to
 * 64 edits, each to an area picked from the caller's mask, reading every choice from the
 * FuzzInput. BootFuzzedBoard runs the board through RunBoard and checks when the pre-memory entry
 * may stop. When SetUpFuzzing has opened an outcome file, it also appends the input's digest and a
 * digest of the trace and report. FuzzedBoard records the input in file globals that
 * BootFuzzedBoard reads, so for each input it must be called before BootFuzzedBoard.
 */
#include "FuzzBoard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>

#include "Board/BoardIoMap.h"
#include "Chipset.h"
#include "Board/ConfigTokens.h"
#include "Machine.h"
#include "TraceCompare.h"
#include "report/Report.h"

namespace fuzz {

namespace {

using korvane::Board;
using korvane::PciNode;

// Caps the edits per board, so a long input cannot grow one board without bound.
constexpr unsigned MAX_EDITS = 64;

// Null unless SetUpFuzzing opened the outcome file; every function that notes or digests outcomes
// checks it first.
FILE *gOutcomes = nullptr;
// The input the board being booted was read from.
const uint8_t *gInputData = nullptr;
// Set together with gInputData by FuzzedBoard and read by BootFuzzedBoard, so the outcome line is
// keyed by the input the board came from.
size_t gInputSize = 0;

// 64-bit FNV-1a: start from the offset basis, then for each byte XOR it in and multiply by the FNV
// prime, wrapping modulo 2^64. Zero bytes give the basis itself.
uint64_t Fnv1a(const void *Data, size_t Size) {
  uint64_t H = 0xCBF29CE484222325ull;
  for (size_t I = 0; I < Size; I++) H = (H ^ static_cast<const uint8_t *>(Data)[I]) * 0x100000001B3ull;
  return H;
}

// EditToken picks from this list seven times in eight; otherwise it takes any token from 1 to 256,
// which may or may not be listed here.
constexpr uint32_t KNOWN_TOKENS[] = {
    TOKEN_BUS_NUMBERS_3, TOKEN_DEVICE_LOC_29, TOKEN_STARTUP_BLOCK, TOKEN_DEVICE_LOC_39, TOKEN_LAN_LAYOUT,
    TOKEN_DEVICE_LOC_45, TOKEN_BUS_NUMBERS_4, TOKEN_DEVICE_LOC_51, TOKEN_DEVICE_LOC_77, TOKEN_PCIE_SEGMENT_TABLE,
    TOKEN_BUS_NUMBERS_2, TOKEN_DEVICE_LOC_96, TOKEN_DEVICE_LOC_101, TOKEN_DEVICE_LOC_104, TOKEN_DEVICE_LOC_114,
    TOKEN_DEVICE_LOC_115, TOKEN_PCIE_BASE, TOKEN_BUS_NUMBERS_1, TOKEN_DEVICE_LOC_122, TOKEN_CARD_SETTING,
    TOKEN_DEVICE_LOC_140, TOKEN_DEVICE_LOC_141};
// Value pools for the PCI and SMBIOS edits, with all-ones and zero among them. Each edit chooses
// between a pool entry and a raw value.
constexpr uint16_t VENDORS[] = {0x8086, 0x15B3, 0x1000, KORVANE_BOARD_VENDOR_ID, 0xFFFF, 0x0000, 0x14E4};
constexpr uint16_t DEVICES[] = {0x1572, 0x1563, 0x37D0, 0x005D, 0x2030, 0x2032, 0x2033, 0x1017, 0xFFFF, 0x0000};
constexpr uint16_t SUBSYSTEMS[] = {0x091F, 0x0809, 0x0000, 0xFFFF, 0x0920, 0x0921};
// Types 9 and 40 are listed twice, so Pick gives each of them 2 chances in 9.
constexpr uint8_t SMBIOS_TYPES[] = {9, 40, 9, 40, 0, 1, 127, 126, 0xFF};
constexpr uint64_t BARS[] = {0xC0000000, 0xC0400000, 0xFD000000, 0x80000000, 0x0, 0xFFFFFFFFFFC00000ull,
                             0x100000000ull, 0xFEE00000, 0xFFC00000};

// Preorder walk: a node comes before the nodes behind it. The pointers point into the Behind
// vectors and B.Pci, so they stay valid only until one of those vectors changes size; EditPci
// therefore uses a fresh list for a single edit.
void Collect(PciNode &N, std::vector<PciNode *> &Out) {
  Out.push_back(&N);
  for (PciNode &C : N.Behind) Collect(C, Out);
}

std::vector<PciNode *> Nodes(Board &B) {
  std::vector<PciNode *> Out;
  for (korvane::PciRoot &R : B.Pci) Collect(R.Node, Out);
  return Out;
}

// Packs bit 24, the group into bits 16 to 23 and the pad number into the low bits. For example,
// group 2 and pad 5 give 0x01020005. The group is below Groups.size() and the number below that
// group's PadCount.
uint32_t AnyPad(FuzzInput &In) {
  const auto &Groups = sim::Chipset::Groups();
  uint32_t Group = In.Below(unsigned(Groups.size()));
  uint32_t Number = In.Below(Groups[Group].PadCount);
  return (1u << 24) | (Group << 16) | Number;
}

// A location code in one of the forms the platform writes: absent, a
// literal bus/device/function, a reference into a bus-number token, or any.
uint64_t LocationValue(FuzzInput &In) {
  // Each of the five forms has one chance in five.
  switch (In.Below(5)) {
    case 0: return 0x88888888u;
    case 1: return In.U16();
    // For example, Below(4)=2, Below(8)=5 and U16=0x0310 give (3<<20)|(5<<16)|0x0310 = 0x00350310.
    case 2: return (uint32_t(1 + In.Below(4)) << 20) | (uint32_t(In.Below(8)) << 16) | In.U16();
    case 3: return In.U32();
    default: return In.U64();
  }
}

// A segment table the platform could publish: a header whose length field
// is 0 (empty) or says how many 16-byte entries follow, and those entries.
std::vector<uint8_t> SegmentTable(FuzzInput &In) {
  // From 0 to 8 entries, so the table is 16 to 144 bytes long; header bytes 8 to 15 stay zero.
  unsigned Entries = In.Below(9);
  std::vector<uint8_t> T(16 + 16 * Entries, 0);
  T[0] = 'M', T[1] = 'C', T[2] = 'F', T[3] = 'G';
  // With 3 entries the length is 64, stored little-endian in bytes 4 to 7 as 40 00 00 00; half the
  // time it is 0 whatever follows.
  uint32_t Length = In.Bool() ? 0 : uint32_t(T.size());
  for (unsigned I = 0; I < 4; I++) T[4 + I] = uint8_t(Length >> (8 * I));
  for (size_t I = 16; I < T.size(); I++) T[I] = In.U8();
  return T;
}

void EditToken(Board &B, FuzzInput &In) {
  // Below(8)==0 happens one time in eight and gives a token from 1 to 256.
  uint32_t Token = In.Below(8) == 0 ? uint32_t(1 + In.U8()) : In.Pick(KNOWN_TOKENS);
  // Block tokens drop any scalar value of the same token, and scalar tokens drop any block, so no
  // edit leaves one token in both forms.
  if (Token == TOKEN_PCIE_SEGMENT_TABLE) {
    B.Tokens.erase(Token);
    B.TokenBlocks[Token] = SegmentTable(In);
    return;
  }
  if (Token == TOKEN_STARTUP_BLOCK) {
    B.Tokens.erase(Token);
    B.TokenBlocks[Token] = In.Bytes(200);
    return;
  }
  B.TokenBlocks.erase(Token);
  if (Token == TOKEN_PCIE_BASE) {
    // The configuration window is 256 MiB below 4 GiB in every platform;
    // sometimes elsewhere.
    B.Tokens[Token] = In.Bool() ? uint64_t(In.Below(16)) << 28 : In.U64();
  } else {
    B.Tokens[Token] = LocationValue(In);
  }
}

void EditSmbus(Board &B, FuzzInput &In) {
  // 0 toggles presence and 1 removes one device; 2 and 3, half of all SMBus edits, add or replace
  // a device.
  switch (In.Below(4)) {
    case 0:
      B.Smbus.Present = !B.Smbus.Present;
      return;
    case 1:
      if (!B.Smbus.Devices.empty()) B.Smbus.Devices.erase(B.Smbus.Devices.begin() + In.Below(unsigned(B.Smbus.Devices.size())));
      return;
    default: break;
  }
  korvane::SmbusDevice D;
  // Only the eight addresses 0x50 to 0x57 are used, so new devices often land on a listed address.
  // The loop below then replaces that device rather than adding a second one.
  D.Address = uint8_t(0x50 + In.Below(8));
  switch (In.Below(3)) {
    case 0:
      D.Kind = korvane::SmbusDevice::TextForm;
      D.Text = In.Text(40);
      break;
    case 1:
      D.Kind = korvane::SmbusDevice::FruForm;
      D.Manufacturer = In.Text(40);
      D.Product = In.Text(70);
      D.TypeBits = In.U8();
      break;
    default:
      D.Kind = korvane::SmbusDevice::RawForm;
      D.Bytes = In.Bytes(256);
      break;
  }
  // From zero to three offsets whose reads fail; duplicates are possible.
  for (unsigned I = In.Below(4); I > 0; I--) D.FailOffsets.push_back(In.U8());
  for (korvane::SmbusDevice &Old : B.Smbus.Devices) {
    if (Old.Address == D.Address) {
      Old = D;
      return;
    }
  }
  B.Smbus.Devices.push_back(D);
}

void EditPciNode(Board &B, PciNode &N, FuzzInput &In) {
  // Fourteen choices; 13 falls to the default, which adds a root.
  switch (In.Below(14)) {
    case 0: N.VendorId = In.Bool() ? In.U16() : In.Pick(VENDORS); break;
    case 1: N.DeviceId = In.Bool() ? In.U16() : In.Pick(DEVICES); break;
    case 2:
      N.SubsystemVendorId = In.Bool() ? In.U16() : In.Pick(VENDORS);
      N.SubsystemId = In.Bool() ? In.U16() : In.Pick(SUBSYSTEMS);
      break;
    case 3:
      N.Secondary = In.U8();
      // Half the time the bridge's range is a single bus.
      N.Subordinate = In.Bool() ? N.Secondary : In.U8();
      break;
    case 4: N.LinkStatus = In.U8(); break;
    case 5: {
      // The offset is 0 to 0xFFF, and the patch is cut to end at 0x1000: offset 0xFFA with 16
      // bytes keeps 6. An empty patch is not stored, and a patch replaces any earlier one at the
      // same offset.
      uint16_t Offset = uint16_t(In.Below(0x1000));
      std::vector<uint8_t> Bytes = In.Bytes(16);
      Bytes.resize(std::min<size_t>(Bytes.size(), 0x1000 - Offset));
      if (!Bytes.empty()) N.ConfigBytes[Offset] = Bytes;
      break;
    }
    case 6: {
      korvane::VpdImage V;
      V.Bytes = In.Bytes(1024);
      uint8_t Poll = In.U8();
      // 0xFF leaves ReadyAfterPolls as the image had it; any other value gives 1 to 8, for example
      // 10 gives 3.
      if (Poll != 0xFF) V.ReadyAfterPolls = 1 + Poll % 8;
      N.Vpd = V;
      break;
    }
    case 7:
      // A raw BAR has its low 12 bits cleared, putting it on a 4 KiB boundary.
      N.Bar = In.Bool() ? In.Pick(BARS) : In.U64() & ~0xFFFull;
      N.Bar64 = In.Bool();
      break;
    // Bytes(6) may return fewer than six bytes, even none; resize pads the MAC with zeros to
    // exactly six.
    case 8: N.Mac = In.Bytes(6), N.Mac->resize(6); break;
    case 9: N.SplitMacRegisters = !N.SplitMacRegisters; break;
    case 10: N.Serial = In.U64(); break;
    case 11:
      // Edits add at most 8 nodes behind one node and at most 16 roots (204). One added node in
      // four is a bridge with a one-bus range.
      if (N.Behind.size() < 8) {
        PciNode C;
        C.Device = uint8_t(In.Below(32));
        C.Function = uint8_t(In.Below(8));
        C.VendorId = In.Pick(VENDORS);
        C.DeviceId = In.Pick(DEVICES);
        C.Bridge = In.Below(4) == 0;
        if (C.Bridge) C.Secondary = C.Subordinate = In.U8();
        N.Behind.push_back(C);
      }
      break;
    case 12:
      if (!N.Behind.empty()) N.Behind.erase(N.Behind.begin() + In.Below(unsigned(N.Behind.size())));
      break;
    default:
      if (B.Pci.size() < 16) {
        korvane::PciRoot R;
        R.Bus = In.U8();
        R.Node.Device = uint8_t(In.Below(32));
        R.Node.Function = uint8_t(In.Below(8));
        R.Node.VendorId = In.Pick(VENDORS);
        R.Node.DeviceId = In.Pick(DEVICES);
        R.Node.Bridge = In.Bool();
        if (R.Node.Bridge) {
          R.Node.Secondary = In.U8();
          R.Node.Subordinate = R.Node.Secondary;
        }
        B.Pci.push_back(R);
      }
      break;
  }
}

void EditPci(Board &B, FuzzInput &In) {
  std::vector<PciNode *> All = Nodes(B);
  // With no nodes, or one time in sixteen, the edit changes the roots: half the time it removes
  // one if any exist, otherwise it adds a bridge root. Otherwise it edits a node chosen uniformly
  // from every node at any depth.
  if (All.empty() || In.Below(16) == 0) {
    if (!B.Pci.empty() && In.Bool()) {
      B.Pci.erase(B.Pci.begin() + In.Below(unsigned(B.Pci.size())));
      return;
    }
    korvane::PciRoot R;
    R.Bus = In.U8();
    R.Node.Device = uint8_t(In.Below(32));
    R.Node.Bridge = true;
    R.Node.VendorId = 0x8086;
    R.Node.DeviceId = 0x2030;
    R.Node.Secondary = R.Node.Subordinate = In.U8();
    // The root's bytes are read before this check, so the input is consumed the same way whether
    // or not the root is added.
    if (B.Pci.size() < 16) B.Pci.push_back(R);
    return;
  }
  EditPciNode(B, *All[In.Below(unsigned(All.size()))], In);
}

// Header bytes are type, length and the handle little-endian, followed by up to 40 body bytes.
// Half the time the length is right (a 10-byte body gives 14), otherwise arbitrary. From zero to
// three strings follow.
korvane::SmbiosStructure RawStructure(FuzzInput &In) {
  korvane::SmbiosStructure S;
  S.Type = In.Pick(SMBIOS_TYPES);
  S.Handle = In.U16();
  std::vector<uint8_t> Body = In.Bytes(40);
  uint8_t Length = In.Bool() ? uint8_t(4 + Body.size()) : In.U8();
  S.Formatted = {S.Type, Length, uint8_t(S.Handle), uint8_t(S.Handle >> 8)};
  S.Formatted.insert(S.Formatted.end(), Body.begin(), Body.end());
  for (unsigned I = In.Below(4); I > 0; I--) S.Strings.push_back(In.Text(20));
  return S;
}

// Three times in four, when the table is not empty, this returns a handle of an existing
// structure; otherwise any 16-bit value.
uint16_t ExistingHandle(const Board &B, FuzzInput &In) {
  if (B.Smbios.empty() || In.Below(4) == 0) return In.U16();
  return B.Smbios[In.Below(unsigned(B.Smbios.size()))].Handle;
}

// A type 40 structure with Count 6-byte entries referring to handles of the
// table (or any), the entry lengths sometimes wrong.
korvane::SmbiosStructure AdditionalInformation(const Board &B, FuzzInput &In, uint16_t Handle) {
  korvane::SmbiosStructure S;
  S.Type = 40;
  S.Handle = Handle;
  unsigned Count = In.Below(5);
  // The count byte equals Count half the time; length byte 1 is a placeholder until it is set
  // below.
  S.Formatted = {40, 0, uint8_t(Handle), uint8_t(Handle >> 8), uint8_t(In.Bool() ? Count : In.U8())};
  for (unsigned I = 0; I < Count; I++) {
    uint16_t Target = ExistingHandle(B, In);
    uint8_t EntryLength = In.Below(4) == 0 ? In.U8() : 6;
    // Each entry is six bytes: its length (6 three times in four), the target handle
    // little-endian, 4, 0 and one input byte.
    const uint8_t Entry[] = {EntryLength, uint8_t(Target), uint8_t(Target >> 8), 4, 0, In.U8()};
    S.Formatted.insert(S.Formatted.end(), std::begin(Entry), std::end(Entry));
  }
  // With Count 2 the size is 5 + 2*6 = 17, stored three times in four; otherwise the length byte
  // is arbitrary.
  S.Formatted[1] = In.Below(4) == 0 ? In.U8() : uint8_t(S.Formatted.size());
  return S;
}

bool HandleFree(const Board &B, uint16_t Handle) {
  // 0xFFFE and 0xFFFF are never used, and a handle already present is refused, so these edits
  // never add a duplicate handle.
  if (Handle >= 0xFFFE) return false;
  for (const korvane::SmbiosStructure &S : B.Smbios) {
    if (S.Handle == Handle) return false;
  }
  return true;
}

void EditSmbios(Board &B, FuzzInput &In) {
  // Six choices; 4 and 5 both fall to the default, which adds a raw structure.
  switch (In.Below(6)) {
    case 0:
      if (!B.Smbios.empty()) B.Smbios.erase(B.Smbios.begin() + In.Below(unsigned(B.Smbios.size())));
      return;
    case 1: {
      // Hundreds of additional information structures.
      unsigned Count = 1 + In.Below(400);
      // U8 3 gives a start of 0x4300. The handle counts up and wraps at 16 bits; wrapped values
      // 0xFFFE and 0xFFFF, and handles already taken, are skipped but still count toward Count.
      // The table never grows past 1024 structures.
      uint16_t Handle = uint16_t(0x4000 + In.U8() * 0x100);
      for (unsigned I = 0; I < Count && B.Smbios.size() < 1024; I++, Handle++) {
        if (HandleFree(B, Handle)) B.Smbios.push_back(AdditionalInformation(B, In, Handle));
      }
      return;
    }
    case 2: {
      uint16_t Handle = In.U16();
      if (HandleFree(B, Handle) && B.Smbios.size() < 1024) B.Smbios.push_back(AdditionalInformation(B, In, Handle));
      return;
    }
    case 3:
      if (!B.Smbios.empty()) {
        korvane::SmbiosStructure &S = B.Smbios[In.Below(unsigned(B.Smbios.size()))];
        // Offsets 4 to 67, past the header. When the offset lies beyond the structure, half the
        // time the length byte is overwritten instead.
        size_t At = 4 + In.Below(64);
        if (At < S.Formatted.size()) {
          S.Formatted[At] = In.U8();
        } else if (In.Bool()) {
          S.Formatted[1] = In.U8();  // the length byte, wrong
        }
      }
      return;
    default: {
      korvane::SmbiosStructure S = RawStructure(In);
      if (HandleFree(B, S.Handle) && B.Smbios.size() < 1024) B.Smbios.push_back(S);
      return;
    }
  }
}

void EditServices(Board &B, FuzzInput &In) {
  // A stopped power-management timer is left out: the calibration then waits
  // its full bound of 2^24 timer reads (tens of millions of steps), far
  // above the step bound of a boot here; the driver-phase entry tests cover it.
  switch (In.Below(11)) {
    case 0: B.Services.RegisterAccess = !B.Services.RegisterAccess; break;
    case 1: B.Services.TokenProtocol = !B.Services.TokenProtocol; break;
    case 2: B.Services.SetupItemControl = !B.Services.SetupItemControl; break;
    case 3: B.Services.SmbiosEdit = !B.Services.SmbiosEdit; break;
    case 4: B.Services.SlotPruneTrigger = !B.Services.SlotPruneTrigger; break;
    case 5: B.PeiFailures.NotifyPpi = !B.PeiFailures.NotifyPpi; break;
    case 6: B.PeiFailures.AllocatePool = !B.PeiFailures.AllocatePool; break;
    case 7: B.PeiFailures.InstallPpi = !B.PeiFailures.InstallPpi; break;
    case 8: B.DxeFailures.AllocatePool = !B.DxeFailures.AllocatePool; break;
    case 9: B.DxeFailures.CreateEvent = !B.DxeFailures.CreateEvent; break;
    // Half the time the rate is 1 + U32, from 1 to 2^32 and never zero; otherwise any 64-bit
    // value, zero included.
    default: B.Timer.TscHz = In.Bool() ? 1 + In.U32() : In.U64(); break;
  }
}

void ApplyEdit(Board &B, FuzzInput &In, BoardArea Area) {
  switch (Area) {
    case AREA_STRAPS:
      // Revision from 0 to 15, each strap from 0 to 3.
      B.Revision = uint8_t(In.U8() & 15);
      B.StrapP = uint8_t(In.U8() & 3);
      B.StrapQ = uint8_t(In.U8() & 3);
      break;
    case AREA_PADS: {
      korvane::PadSetting P;
      P.Pad = AnyPad(In);
      // Half the time the level is set; otherwise it is left as PadSetting has it.
      if (In.Bool()) P.Level = uint8_t(In.U8() & 1);
      P.Ownership = uint8_t(In.U8() & 3);
      P.ConfigLocked = In.Bool();
      P.OutputLocked = In.Bool();
      // At most 64 pads; the pad's bytes are consumed even when the list is full.
      if (B.Pads.size() < 64) B.Pads.push_back(P);
      break;
    }
    case AREA_CHIPSET:
      switch (In.Below(4)) {
        case 0: B.Chipset.LpcDeviceId = In.Bool() ? In.U16() : uint16_t(0xA100 | In.U8()); break;
        case 1: B.Chipset.SidebandHidden = !B.Chipset.SidebandHidden; break;
        // From 0 to 1023 busy reads, and the bridge stays busy for good one time in eight.
        case 2: B.Chipset.SidebandBusyReads = In.Below(1024), B.Chipset.SidebandStuckBusy = In.Below(8) == 0; break;
        default: B.Chipset.SidebandResponse = uint8_t(In.U8() & 3); break;
      }
      break;
    case AREA_CONFIG_BLOCK: {
      if (B.ConfigBlock.empty()) break;
      // The start always lies within the block, and writing stops at its end: with 100 bytes and
      // U16 250, it starts at 50.
      size_t At = In.U16() % B.ConfigBlock.size();
      for (uint8_t V : In.Bytes(16)) {
        if (At < B.ConfigBlock.size()) B.ConfigBlock[At++] = V;
      }
      break;
    }
    case AREA_TOKENS: EditToken(B, In); break;
    case AREA_SMBUS: EditSmbus(B, In); break;
    case AREA_BMC:
      switch (In.Below(4)) {
        case 0: B.Bmc.Present = !B.Bmc.Present; break;
        case 1: B.Bmc.Register7 = In.Bool() ? 0x3B : In.U8(); break;
        case 2: B.Bmc.ReadFailures = In.Below(5); break;
        default: B.Bmc.ReportFailures = In.Below(5); break;
      }
      break;
    case AREA_PCI: EditPci(B, In); break;
    case AREA_CMOS: {
      // Half the time one of cells 0xE8 and 0xE9, otherwise any cell.
      uint8_t Index = In.Bool() ? uint8_t(0xE8 + In.Below(2)) : In.U8();
      B.Cmos.Cells[Index] = In.U8();
      break;
    }
    case AREA_SMBIOS: EditSmbios(B, In); break;
    case AREA_SERVICES: EditServices(B, In); break;
    // From one to four boots; BootFuzzedBoard clamps the count again.
    case AREA_BOOTS: B.Boots = 1 + In.Below(4); break;
  }
}

// Lists the *.json files of the examples folder; a name must be longer than ".json" itself. With
// no folder or no such file, the default board is the only example.
std::vector<korvane::Board> LoadExamples() {
  std::vector<std::string> Files;
  std::string Dir = std::string(KORVANE_SOURCE_DIR) + "/examples";
  if (DIR *D = opendir(Dir.c_str())) {
    while (dirent *E = readdir(D)) {
      std::string Name = E->d_name;
      if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".json") == 0) Files.push_back(Dir + "/" + Name);
    }
    closedir(D);
  }
  std::sort(Files.begin(), Files.end());  // the first input byte picks one: keep the order stable
  std::vector<korvane::Board> Out;
  for (const std::string &F : Files) {
    Out.push_back(korvane::LoadBoardFile(F));
    // Named as within the sources (the report shows the name), so that an
    // input's outcome does not depend on where the tree that built the
    // target lies.
    Out.back().File = F.substr(std::string(KORVANE_SOURCE_DIR).size() + 1);
  }
  if (Out.empty()) Out.push_back(korvane::DefaultBoard());
  return Out;
}

}  // namespace

// ExampleBoards is called here so that the files are read once, before any input runs. An empty
// KORVANE_FUZZ_OUTCOMES counts as unset, and a file that cannot be opened ends the process with
// status 1.
void SetUpFuzzing(uint64_t StepLimit) {
  SetUpFuzzingCommon(StepLimit);
  ExampleBoards();
  const char *Path = std::getenv("KORVANE_FUZZ_OUTCOMES");
  if (Path != nullptr && *Path != '\0') {
    gOutcomes = std::fopen(Path, "a");
    if (gOutcomes == nullptr) {
      std::fprintf(stderr, "korvane fuzz: %s (KORVANE_FUZZ_OUTCOMES): cannot be opened for appending\n", Path);
      std::exit(1);
    }
  }
}

bool NotingOutcomes() { return gOutcomes != nullptr; }

// The outcome text is reduced to its FNV-1a digest.
void NoteOutcome(const uint8_t *Data, size_t Size, const std::string &Outcome) {
  NoteOutcomeDigest(Data, Size, Fnv1a(Outcome.data(), Outcome.size()));
}

// Each line holds the input's digest and the outcome digest as 16 hex digits each. The flush after
// each line keeps earlier lines if the process dies later.
void NoteOutcomeDigest(const uint8_t *Data, size_t Size, uint64_t Digest) {
  if (gOutcomes == nullptr) return;
  std::fprintf(gOutcomes, "%016llx %016llx\n", (unsigned long long)Fnv1a(Data, Size), (unsigned long long)Digest);
  std::fflush(gOutcomes);
}

const std::vector<korvane::Board> &ExampleBoards() {
  // A function-local static, so the examples are loaded on the first call and shared by all later
  // ones.
  static const std::vector<korvane::Board> Boards = LoadExamples();
  return Boards;
}

korvane::Board FuzzedBoard(FuzzInput &In, uint32_t Areas) {
  gInputData = In.Data();
  gInputSize = In.Size();
  const std::vector<korvane::Board> &Examples = ExampleBoards();
  // The first byte modulo the number of examples: with three examples, byte 7 picks the second
  // one. The chosen board is copied, and the copy is edited.
  korvane::Board B = Examples[In.U8() % Examples.size()];
  std::vector<BoardArea> Allowed;
  // Bits 0 to 11 match the BoardArea values; higher bits are ignored, and every allowed area is
  // equally likely for each edit.
  for (uint32_t Bit = 0; Bit < 12; Bit++) {
    if ((Areas & (1u << Bit)) != 0) Allowed.push_back(BoardArea(1u << Bit));
  }
  // Edits stop at 64, at the end of the input or with an empty mask. Reads past the end return
  // zeros, so without the end check the remaining edits would repeat the zero choice.
  for (unsigned Edit = 0; Edit < MAX_EDITS && !In.Empty() && !Allowed.empty(); Edit++) {
    ApplyEdit(B, In, Allowed[In.Below(unsigned(Allowed.size()))]);
  }
  return B;
}

korvane::RunResult BootFuzzedBoard(const korvane::Board &B, bool PreMemoryOnly, unsigned MaxBoots) {
  korvane::RunOptions Options;
  Options.PreMemoryOnly = PreMemoryOnly;
  // Boots is clamped to between 1 and MaxBoots: 0 becomes 1, and 7 with MaxBoots 4 becomes 4.
  Options.Boots = std::min(std::max(B.Boots, 1u), MaxBoots);
  Options.Evidence = false;
  // The outcome: the boot's complete trace as the comparison of engines
  // sees it, digested entry by entry as the boot makes it (nothing of it
  // kept), then the report.
  std::optional<sim::engine::TraceDigest> Digest;
  // The digest exists only when outcomes are noted; the optional outlives RunBoard, so the pointer
  // stays valid for the whole run.
  if (gOutcomes != nullptr) Options.Digest = &Digest.emplace(sizeof(void *));
  korvane::RunResult Run = korvane::RunBoard(B, Options);
  if (gOutcomes != nullptr) {
    sim::engine::OutcomeHash H;
    // The outcome hash takes the trace digest first, then the report dumped with indent 1.
    H.Word(Digest->Value());
    const std::string Report = korvane::ReportJson(Run).dump(1);
    // An outcome is the same whichever clone or tree built the target: it
    // names nothing of where the sources lie (the report names the board
    // file; the trace holds what the firmware did, no file names).
    Require(Report.find(KORVANE_SOURCE_DIR) == std::string::npos,
            "the outcome names the folder of the sources it was built from");
    H.Bytes(Report.data(), Report.size());
    NoteOutcomeDigest(gInputData, gInputSize, H.Value());
  }
  // Each boot is checked on its own, including the later boots.
  for (const korvane::BootResult &Boot : Run.Boots) {
    // Only a failing allocation or notification at the pre-memory entry, or
    // a platform without the token service, stops the boot.
    Require(!Boot.PeiStopped || B.PeiFailures.NotifyPpi || B.PeiFailures.AllocatePool || !B.PeiServices.TokenService,
            "the pre-memory entry stopped the boot with its services working");
  }
  return Run;
}

}  // namespace fuzz
