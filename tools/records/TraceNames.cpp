/*
 * Turns one recorded machine transaction into a trace line. Service calls become call lines, with
 * SMBus and IPMI arguments unpacked and known GUIDs named. Memory and I/O accesses get the name of
 * the register they touch. TraceLine picks the path by the entry's kind. A configuration-space
 * access is named by splitting its ECAM offset into bus, device, function and register and
 * searching register tables. The private chipset space is named by port and GPIO group layout, and
 * I/O by the board's port table.
 */
#include "records/TraceNames.h"

#include <cstdio>

#include "Board/BoardIoMap.h"
#include "Protocol/BoardHooks.h"
#include "Chipset.h"
#include "Board/ConfigTokens.h"
#include "Ppi/IpmiTransportPpi.h"
#include "IndustryStandard/Pci.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "Protocol/SetupItemControl.h"
#include "Chipset/SidebandBridge.h"
#include "Protocol/SlotPruneTrigger.h"
#include "Protocol/SmbiosEditProtocol.h"
#include "Uefi/PiPeiCis.h"
#include "Uefi/UefiBootServices.h"

namespace korvane {

namespace {

struct NamedGuid {
  EFI_GUID Guid;
  const char *Name;
};

// Only these GUIDs get a name; for any other GUID, GuidName returns empty and TraceLine prints the
// GUID alone.
const NamedGuid KNOWN_GUIDS[] = {
    {BOARD_HOOKS_PEI_GUID, "BoardHooksPei"},
    {BOARD_HOOKS_DXE_GUID, "BoardHooksDxe"},
    {EFI_PEI_SMBUS2_PPI_GUID, "EFI_PEI_SMBUS2_PPI"},
    {IPMI_TRANSPORT_PPI_GUID, "IpmiTransportPpi"},
    {KORVANE_TOKEN_PPI_GUID, "ConfigurationTokenPpi"},
    {KORVANE_TOKEN_PROTOCOL_GUID, "ConfigurationTokenProtocol"},
    {REGISTER_ACCESS_PROTOCOL_GUID, "RegisterAccessProtocol"},
    {SETUP_ITEM_CONTROL_GUID, "SetupItemControl"},
    {SMBIOS_EDIT_PROTOCOL_GUID, "SmbiosEditProtocol"},
    {SLOT_PRUNE_TRIGGER_GUID, "SlotPruneTrigger"},
    {EFI_EVENT_GROUP_READY_TO_BOOT, "EFI_EVENT_GROUP_READY_TO_BOOT"},
    {EFI_DXE_SERVICES_TABLE_GUID, "EFI_DXE_SERVICES_TABLE"},
    {EFI_HOB_LIST_GUID, "EFI_HOB_LIST"},
};

// The row of a register space that holds Offset (Base: where the space
// starts), as its name and, inside a wider register, the byte.
template <size_t N>
std::string Find(const RegisterRow (&Table)[N], unsigned Offset, unsigned Base = 0) {
  for (const RegisterRow &R : Table) {
    // A row matches when Offset lies within its Width bytes past Base plus the row's offset; a
    // byte inside the row adds "+n", so offset 0x12 in a 4-byte row at 0x10 reads "Name+2".
    if (Offset >= Base + R.Offset && Offset < Base + R.Offset + R.Width) {
      unsigned Inside = Offset - Base - R.Offset;
      return Inside == 0 ? std::string(R.Name) : std::string(R.Name) + "+" + std::to_string(Inside);
    }
  }
  // Empty means no row matched, and callers then try their next table.
  return "";
}

std::string Hex(uint64_t V, int Digits = 0) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "0x%0*llX", Digits, static_cast<unsigned long long>(V));
  return Buf;
}

// A capability in the function's list that holds Offset (the list read
// from the stored bytes, without side effects; at most 48 entries).
std::string CapabilityRegister(const sim::PciFunction &F, unsigned Offset) {
  // The walk starts at the capabilities pointer. A pointer below 0x40 ends it, since that falls in
  // the standard header, and the 48-hop cap stops a list that loops.
  unsigned At = F.Get(PCI_CAPABILITIES_POINTER, 1) & PCI_CAPABILITY_POINTER_MASK;
  for (int Hops = 0; Hops < 48 && At >= 0x40; Hops++) {
    unsigned Id = F.Get(uint16_t(At + PCI_CAPABILITY_ID), 1);
    unsigned Next = F.Get(uint16_t(At + PCI_CAPABILITY_NEXT), 1) & PCI_CAPABILITY_POINTER_MASK;
    // VPD and PCI Express capabilities name their registers from their own tables, based at the
    // capability; any other capability names only its id and next bytes.
    if (Id == PCI_CAP_ID_VPD && Offset >= At && Offset < At + PCI_VPD_CAPABILITY_SIZE) {
      return Find(PCI_VPD_REGISTERS, Offset, At);
    }
    if (Id == PCI_CAP_ID_PCI_EXPRESS && Offset >= At && Offset < At + PCIE_CAPABILITY_DEVICE_AND_LINK_SIZE) {
      return Find(PCIE_CAPABILITY_REGISTERS, Offset, At);
    }
    if (Offset >= At && Offset < At + 2) return "Capability " + Hex(Id, 2) + (Offset == At ? " id" : " next");
    At = Next;
  }
  return "";
}

std::string ConfigName(const sim::Machine &M, uint64_t Address) {
  uint32_t Offset = uint32_t(Address - M.EcamBase);
  unsigned Bus = PciConfigAddressFields::Bus::Get(Offset), Device = PciConfigAddressFields::Device::Get(Offset),
           Function = PciConfigAddressFields::Function::Get(Offset);
  unsigned Reg = PciConfigAddressFields::Register::Get(Offset);
  char Where[16];
  std::snprintf(Where, sizeof Where, "%02X:%02X.%u", Bus, Device, Function);
  const sim::PciFunction *F = M.FindPci(uint8_t(Bus), uint8_t(Device), uint8_t(Function));
  std::string Name;
  // Tables are tried from most specific to least. The sideband bridge and PMC come first, by their
  // fixed place, then the common header, then the tables for the function's type, then its
  // capabilities. The first non-empty name wins.
  if (Bus == CHIPSET_BUS && Device == SIDEBAND_BRIDGE_DEVICE && Function == SIDEBAND_BRIDGE_FUNCTION) {
    Name = Find(SIDEBAND_BRIDGE_REGISTERS, Reg);
  }
  if (Bus == CHIPSET_BUS && Device == CHIPSET_DEVICE && Function == PMC_FUNCTION && Name.empty()) {
    Name = Find(PMC_REGISTERS, Reg);
  }
  if (Name.empty()) Name = Find(PCI_COMMON_REGISTERS, Reg);
  // The type's own header, then the board's registers of its devices: the
  // root ports' link status, the network controllers' serial number.
  if (Name.empty() && F != nullptr) Name = F->IsBridge() ? Find(PCI_BRIDGE_REGISTERS, Reg) : Find(PCI_DEVICE_REGISTERS, Reg);
  if (Name.empty() && F != nullptr) Name = F->IsBridge() ? Find(ROOT_PORT_REGISTERS, Reg) : Find(NIC_CONFIG_REGISTERS, Reg);
  if (Name.empty() && F != nullptr) Name = CapabilityRegister(*F, Reg);
  if (Name.empty()) Name = "register " + Hex(Reg, 3);
  // An access where no function answers is still named from the fixed and common tables, and
  // marked "(no function)".
  return std::string(Where) + " " + Name + (F == nullptr ? " (no function)" : "");
}

std::string PrivateName(uint64_t Address) {
  uint32_t Offset = uint32_t(Address - sim::Chipset::PRIVATE_BASE);
  // The low two bits of the register are cleared, so a byte access names the 32-bit register that
  // holds it.
  unsigned Port = PrivateAddressFields::Port::Get(Offset), Reg = PrivateAddressFields::Offset::Get(Offset) & ~3u;
  const auto &Groups = sim::Chipset::Groups();
  for (unsigned G = 0; G < Groups.size(); G++) {
    const GpioGroupRow &Gr = Groups[G];
    if (Gr.PortId != Port) continue;
    // Each pad takes 8 bytes, two 32-bit words: an offset 12 bytes past the group's pad
    // configuration start is pad 1, DW1.
    if (Reg >= Gr.PadConfigOffset && Reg < Gr.PadConfigOffset + 8u * Gr.PadCount) {
      unsigned Pad = (Reg - Gr.PadConfigOffset) / 8;
      return "GPIO pad " + Hex(GpioPad(GPIO_SERIES_SERVER, G, Pad), 8) +
             ((Reg - Gr.PadConfigOffset) % 8 == 0 ? " DW0" : " DW1");
    }
    // One ownership word covers 8 pads, rounding up, so 10 pads take 2 words.
    unsigned OwnershipWords = (Gr.PadCount + 7u) / 8u;
    std::string Group = "GPIO group " + std::to_string(G);
    if (Reg >= Gr.PadOwnershipOffset && Reg < Gr.PadOwnershipOffset + 4u * OwnershipWords) return Group + " pad ownership";
    if (Reg == Gr.HostOwnershipOffset) return Group + " host ownership";
    if (Reg == Gr.EnableOffset) return Group + " enable";
    if (Reg == Gr.ConfigLockOffset) return Group + " configuration lock";
    if (Reg == Gr.OutputLockOffset) return Group + " output lock";
  }
  // A port with no listed group, or a register outside every group's ranges, prints as raw
  // numbers.
  return "private port " + Hex(Port, 2) + " register " + Hex(Reg, 4);
}

// The board's port that an access starts at.
std::string IoName(uint64_t Port) {
  for (const RegisterRow &R : BOARD_IO_PORTS) {
    // Only an access that starts exactly at a listed port is named; one landing inside a wider
    // port is not.
    if (Port == R.Offset) return R.Name;
  }
  return "";
}

}  // namespace

std::string GuidName(const EFI_GUID &Guid) {
  for (const NamedGuid &N : KNOWN_GUIDS) {
    if (GuidEqual(N.Guid, Guid)) return N.Name;
  }
  return "";
}

std::string StatusName(uint64_t Status);  // records/Names.h

namespace {

// SMBus and IPMI calls as their models record them: the packed argument
// taken apart into what was sent. SMBus: (data << 24) | (operation << 16) |
// (7-bit address << 8) | command, data being the byte written or read. IPMI:
// (network function << 16) | (LUN << 8) | command, the request bytes among
// the call's arguments.
std::string BusCallLine(const sim::TraceEntry &E) {
  static const char *const OPERATIONS[] = {"QuickRead", "QuickWrite", "ReceiveByte", "SendByte",
                                           "ReadByte",  "WriteByte",  "ReadWord",    "WriteWord",
                                           "ReadBlock", "WriteBlock", "ProcessCall", "BWBRProcessCall"};
  const std::string Name = E.Name != nullptr ? E.Name : "";
  if (E.Service == sim::ServiceKind::Smbus && Name == "Smbus2.Execute") {
    // For example, 0x00041A05 is data 0, operation 4 (ReadByte), address 0x1A and command 0x05.
    unsigned Data = unsigned(E.Address >> 24) & 0xFF, Operation = unsigned(E.Address >> 16) & 0xFF;
    unsigned Address = unsigned(E.Address >> 8) & 0xFF, Command = unsigned(E.Address) & 0xFF;
    // An operation number past the table prints as a number.
    std::string Op = Operation < sizeof OPERATIONS / sizeof OPERATIONS[0] ? OPERATIONS[Operation] : "operation " + Hex(Operation, 2);
    bool Write = Operation == EfiSmbusWriteByte || Operation == EfiSmbusSendByte;
    bool Read = Operation == EfiSmbusReadByte || Operation == EfiSmbusReceiveByte;
    std::string Line = "call Smbus2.Execute(address " + Hex(Address, 2) + ", command " + Hex(Command, 2) + ", " + Op +
                       (Write ? ", data " + Hex(Data, 2) : std::string()) + ") -> " + StatusName(E.Value);
    // A read's data is shown after the status, and only when the call succeeded; a write's data is
    // shown among the arguments.
    if (Read && E.Value == 0) Line += ", data " + Hex(Data, 2);
    return Line;
  }
  if (E.Service == sim::ServiceKind::Ipmi && Name == "Ipmi.SendCommand") {
    unsigned NetFunction = unsigned(E.Address >> 16) & 0xFF, Command = unsigned(E.Address) & 0xFF;
    std::string Line = "call Ipmi.SendCommand(network function " + Hex(NetFunction, 2) +
                       (NetFunction == IPMI_NETFN_APP ? " (App)" : NetFunction == IPMI_NETFN_OEM ? " (OEM)" : "") +
                       ", LUN " + std::to_string((E.Address >> 8) & 0xFF) + ", command " + Hex(Command, 2);
    bool WriteRead = NetFunction == IPMI_NETFN_APP && Command == IPMI_APP_MASTER_WRITE_READ;
    if (WriteRead) Line += " (Master Write-Read)";
    // The request bytes, when the record carries the call's arguments.
    const sim::ServiceArg *Data = nullptr;
    if (E.Args != nullptr) {
      for (const sim::ServiceArg &A : *E.Args) {
        // If several arguments are named CommandData, the last one is kept.
        if (std::string(A.Name) == "CommandData") Data = &A;
      }
    }
    if (Data != nullptr && Data->Kind == sim::ArgKind::Bytes && !Data->Bytes.empty()) {
      const std::vector<uint8_t> &D = Data->Bytes;
      Line += ", data";
      for (uint8_t Byte : D) Line += " " + Hex(Byte, 2);
      // Master Write-Read: bus (channel in bits 7-4, bus in 3-1, bit 0 set
      // for a private bus), 8-bit device address, bytes to read, bytes to
      // write.
      if (WriteRead && D.size() >= 3) {
        // For example, D[0] 0x13 is private bus 1 of channel 1, and D[1] 0xA0 is device 0x50,
        // since the 8-bit address is shifted right by one.
        Line += std::string(": ") + ((D[0] & 1) != 0 ? "private" : "public") + " bus " +
                std::to_string((D[0] >> 1) & 7) + " of channel " + std::to_string(D[0] >> 4) + ", device " +
                Hex(D[1] >> 1, 2) + ", read " + std::to_string(D[2]) + (D[2] == 1 ? " byte" : " bytes");
        if (D.size() > 3) {
          Line += ", write";
          for (size_t I = 3; I < D.size(); I++) Line += " " + Hex(D[I], 2);
        }
      }
    } else if (Data != nullptr) {
      // A CommandData that is empty or not bytes is written as "no data"; with no such argument,
      // nothing is added.
      Line += ", no data";
    }
    return Line + ") -> " + StatusName(E.Value);
  }
  return "";
}

}  // namespace

std::string TraceLine(const sim::Machine &M, const sim::TraceEntry &E) {
  if (E.Kind == sim::Op::Service) {
    // SMBus and IPMI calls are tried first; an empty line means the call is neither, and it falls
    // through to the GUID and generic forms.
    std::string Line = BusCallLine(E);
    if (!Line.empty()) return Line;
  }
  if (E.Kind == sim::Op::Service && E.HasGuid) {
    std::string Name = GuidName(E.Guid);
    return std::string("call ") + E.Name + "(" + (Name.empty() ? "" : Name + " ") + sim::FormatGuid(E.Guid) + ") -> " +
           Hex(E.Value);
  }
  // Service calls without a GUID, and CPU events, take the machine's own description.
  if (E.Kind == sim::Op::Service || E.Kind == sim::Op::Cpu) return sim::Describe(E);
  std::string Line = sim::Describe(sim::Access{E.Kind, E.Width, E.Address, E.Value});
  if (E.Kind == sim::Op::MmioRead || E.Kind == sim::Op::MmioWrite) {
    // Each window is checked as an offset from its base after the lower bound, so base plus size
    // is never computed.
    bool Ecam = E.Address >= M.EcamBase && E.Address - M.EcamBase < sim::Machine::ECAM_SIZE;
    bool Private = E.Address >= sim::Chipset::PRIVATE_BASE &&
                   E.Address - sim::Chipset::PRIVATE_BASE < sim::Chipset::PRIVATE_SIZE;
    // Memory outside ECAM and the private space is named only "device memory".
    Line += Ecam ? "  " + ConfigName(M, E.Address) : Private ? "  " + PrivateName(E.Address) : "  device memory";
  } else if (E.Kind == sim::Op::IoRead || E.Kind == sim::Op::IoWrite) {
    std::string Name = IoName(E.Address);
    if (!Name.empty()) Line += "  " + Name;
  }
  // An entry with Repeat above 1 stands for that many identical reads, shown once with the count.
  if (E.Repeat > 1) Line += "  (the same read " + std::to_string(E.Repeat) + " times)";
  return Line;
}

}  // namespace korvane
