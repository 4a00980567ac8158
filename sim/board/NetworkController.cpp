/*
 * Builds VPD images in the PCI resource format and models the functions of a network controller.
 * Configuration reads and writes go to the base PciFunction, except the VPD capability's address
 * and data registers, which run a handshake counted in polls. Memory reads and writes reach a
 * sparse byte window behind the BAR, and only while memory space is enabled. NetworkDevice makes
 * functions that share identifiers: it sets each one's BAR and station address, then maps its
 * window, in that order. An optional Journal shared by functions records window bytes,
 * serial-number bytes and VPD dwords as they are answered.
 */
#include "NetworkController.h"

#include <algorithm>

namespace sim {

// ---- VpdImageBuilder -------------------------------------------------------

std::vector<uint8_t> VpdImageBuilder::Fields(const std::vector<VpdField> &Fields) {
  // Each field becomes two keyword bytes (a missing character gives 0), a length byte taken from
  // the low byte of the data size, and then the data itself.
  std::vector<uint8_t> Out;
  for (const VpdField &F : Fields) {
    Out.push_back(F.Keyword.size() > 0 ? uint8_t(F.Keyword[0]) : 0);
    Out.push_back(F.Keyword.size() > 1 ? uint8_t(F.Keyword[1]) : 0);
    Out.push_back(uint8_t(F.Data.size()));
    Out.insert(Out.end(), F.Data.begin(), F.Data.end());
  }
  return Out;
}

VpdImageBuilder &VpdImageBuilder::Large(uint8_t Tag, const std::vector<uint8_t> &Data) {
  // A large resource header is the tag followed by a 16-bit little-endian length; for example, 300
  // data bytes give 0x2C, 0x01.
  Bytes_.push_back(Tag);
  Bytes_.push_back(uint8_t(Data.size()));
  Bytes_.push_back(uint8_t(Data.size() >> 8));
  Bytes_.insert(Bytes_.end(), Data.begin(), Data.end());
  return *this;
}

VpdImageBuilder &VpdImageBuilder::Identifier(const std::string &Name) {
  // The name's bytes are copied as they stand, with no terminator.
  return Large(0x82, std::vector<uint8_t>(Name.begin(), Name.end()));
}

VpdImageBuilder &VpdImageBuilder::ReadOnly(const std::vector<VpdField> &F) { return Large(0x90, Fields(F)); }

VpdImageBuilder &VpdImageBuilder::ReadWrite(const std::vector<VpdField> &F) { return Large(0x91, Fields(F)); }

VpdImageBuilder &VpdImageBuilder::End() {
  Bytes_.push_back(0x78);
  return *this;
}

VpdImageBuilder &VpdImageBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}

// ---- NetworkFunction -------------------------------------------------------

namespace {
constexpr uint16_t VPD_FLAG = PCI_VPD_ADDRESS_FLAG;
constexpr uint32_t VPD_ADDRESS_SPACE = PCI_VPD_ADDRESS_LIMIT;
}  // namespace

NetworkFunction::NetworkFunction(uint16_t VendorId, uint16_t DeviceId) : PciFunction(VendorId, DeviceId) {
  // Class: network controller, Ethernet; revision 0.
  Set(PCI_REVISION_ID, 4, uint32_t(PCI_CLASS_NETWORK) << 24 | uint32_t(PCI_SUBCLASS_ETHERNET) << 16);
}

void NetworkFunction::SetSubsystem(uint16_t Vendor, uint16_t Device) {
  Set(PCI_SUBSYSTEM_VENDOR_ID, 2, Vendor);
  Set(PCI_SUBSYSTEM_ID, 2, Device);
}

uint8_t NetworkFunction::AddCapability(uint8_t Offset, uint8_t Id) {
  // The new capability always ends the list, so its next pointer is 0.
  Set(uint16_t(Offset + PCI_CAPABILITY_ID), 1, Id);
  Set(uint16_t(Offset + PCI_CAPABILITY_NEXT), 1, 0);
  // LastCap_ of zero means the list is empty, so the capabilities pointer and the status
  // capabilities bit are set; otherwise the previous tail is linked to Offset.
  if (LastCap_ == 0) {
    Set(PCI_CAPABILITIES_POINTER, 1, Offset);
    Set(PCI_STATUS, 2, Get(PCI_STATUS, 2) | PCI_STATUS_CAPABILITIES_LIST);
  } else {
    Set(uint16_t(LastCap_ + PCI_CAPABILITY_NEXT), 1, Offset);
  }
  LastCap_ = Offset;
  return Offset;
}

void NetworkFunction::LinkCapability(uint8_t Offset, uint8_t Next) {
  // LastCap_ is left as it was, so a later AddCapability still links from the last capability
  // added, not from this one.
  Set(uint16_t(Offset + PCI_CAPABILITY_NEXT), 1, Next);
}

void NetworkFunction::AddVpd(uint8_t Offset, const std::vector<uint8_t> &Image) {
  // VpdCap_ is what makes ConfigRead and ConfigWrite intercept bytes VpdCap_+2 to VpdCap_+7.
  AddCapability(Offset, PCI_CAP_ID_VPD);
  VpdCap_ = Offset;
  VpdImage.assign(Image.begin(), Image.end());
}

uint8_t NetworkFunction::VpdByte(uint32_t Address) const {
  return Address < VpdImage.size() ? VpdImage[Address] : 0xFF;
}

void NetworkFunction::StartVpdRead(uint16_t Address) {
  // Bit 15 is the flag, so only the low 15 bits are kept. A cleared flag means a read is pending.
  // Polls count from zero, and a per-address entry overrides VpdReadyOnPoll.
  VpdAddress_ = Address & 0x7FFF;
  VpdFlag_ = false;
  VpdWriting_ = false;
  Polls_ = 0;
  auto It = VpdReadyOnPollAt.find(VpdAddress_);
  ReadyOn_ = It != VpdReadyOnPollAt.end() ? It->second : VpdReadyOnPoll;
  VpdReadsStarted.push_back(VpdAddress_);
}

void NetworkFunction::StartVpdWrite(uint16_t Address) {
  // The flag is set by the writer and cleared by the device when the
  // dword has been stored.
  VpdAddress_ = Address & 0x7FFF;
  // A write uses only VpdReadyOnPoll, with no per-address override. The dword is stored at the
  // completing poll, so it uses whatever VpdData_ holds at that time.
  VpdFlag_ = true;
  VpdWriting_ = true;
  Polls_ = 0;
  ReadyOn_ = VpdReadyOnPoll;
}

uint32_t NetworkFunction::ConfigRead(uint16_t Offset, unsigned Width) {
  // Every byte of the eight serial-number bytes the access touches is noted; for example, a dword
  // read at 0x144 adds four entries, 0x144 to 0x147.
  if (Journal != nullptr && Offset < DEVICE_SERIAL_OFFSET + 8u && Offset + Width > DEVICE_SERIAL_OFFSET) {
    for (unsigned I = 0; I < Width; I++) {
      uint16_t At = uint16_t(Offset + I);
      if (At >= DEVICE_SERIAL_OFFSET && At < DEVICE_SERIAL_OFFSET + 8u) {
        Journal->push_back({this, AnsweredRead::SerialNumber, At, uint8_t(Get(At, 1))});
      }
    }
  }
  // Accesses that miss bytes VpdCap_+2 to +7 go to the base. With VpdCap_ = 0x60, a two-byte read
  // at 0x60 ends at 0x62 and is not intercepted.
  if (VpdCap_ == 0 || Offset + Width <= VpdCap_ + 2u || Offset >= VpdCap_ + 8u) {
    return PciFunction::ConfigRead(Offset, Width);
  }
  const uint16_t AddrReg = uint16_t(VpdCap_ + PCI_VPD_ADDRESS);
  const uint16_t DataReg = uint16_t(VpdCap_ + PCI_VPD_DATA);
  // Only reads that touch the address register advance the handshake; reads of the data register
  // alone never do.
  if (Offset <= AddrReg + 1u && Offset + Width > AddrReg) {
    // A read of the address register is one poll of the handshake.
    Polls_++;
    // Because the test is >=, every poll after the ready one also counts as ready, so completion
    // has to be guarded by the flag. A write stores only while the flag is still set, and a read
    // latches data only while the flag is clear. Repeated polls therefore neither store twice nor
    // change the data already delivered.
    if (ReadyOn_ != VPD_NEVER_READY && Polls_ >= ReadyOn_) {
      if (VpdWriting_) {
        if (VpdFlag_) {
          for (unsigned I = 0; I < 4; I++) {
            uint32_t A = VpdAddress_ + I;
            if (A < VPD_ADDRESS_SPACE) {
              // The image grows with 0xFF fill, and bytes at or beyond VPD_ADDRESS_SPACE are
              // dropped.
              if (VpdImage.size() <= A) VpdImage.resize(A + 1, 0xFF);
              VpdImage[A] = uint8_t(VpdData_ >> (8 * I));
            }
          }
        }
        VpdFlag_ = false;
      } else {
        if (!VpdFlag_) {
          VpdData_ = 0;
          for (unsigned I = 0; I < 4; I++) {
            // The dword is built little-endian from the image, and bytes past its end read 0xFF.
            VpdData_ |= uint32_t(VpdByte(VpdAddress_ + I)) << (8 * I);
          }
          // An entry is added only when the previous one is not a VpdData entry of this function,
          // so a walk of consecutive dwords leaves one entry holding the first address.
          if (Journal != nullptr && (Journal->empty() || Journal->back().What != AnsweredRead::VpdData ||
                                     Journal->back().Function != this)) {
            Journal->push_back({this, AnsweredRead::VpdData, VpdAddress_, 0});
          }
        }
        VpdFlag_ = true;
      }
    }
  }
  // Reg is built after the poll, so the poll that completes a read already returns the flag set.
  const uint16_t Reg = uint16_t(VpdAddress_ | (VpdFlag_ ? VPD_FLAG : 0));
  uint32_t Value = 0;
  // Bytes are assembled one at a time, so a wide read can mix the capability header from the base
  // with the VPD registers.
  for (unsigned I = 0; I < Width; I++) {
    uint16_t At = uint16_t(Offset + I);
    uint8_t Byte;
    if (At == AddrReg || At == AddrReg + 1) {
      Byte = uint8_t(Reg >> (8 * (At - AddrReg)));
    } else if (At >= DataReg && At < DataReg + 4) {
      Byte = uint8_t(VpdData_ >> (8 * (At - DataReg)));
    } else {
      Byte = uint8_t(PciFunction::ConfigRead(At, 1));
    }
    Value |= uint32_t(Byte) << (8 * I);
  }
  return Value;
}

void NetworkFunction::ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) {
  if (VpdCap_ == 0 || Offset + Width <= VpdCap_ + 2u || Offset >= VpdCap_ + 8u) {
    PciFunction::ConfigWrite(Offset, Width, Value);
    return;
  }
  const uint16_t AddrReg = uint16_t(VpdCap_ + PCI_VPD_ADDRESS);
  const uint16_t DataReg = uint16_t(VpdCap_ + PCI_VPD_DATA);
  // Reg starts from the current address and flag, so a one-byte write replaces only its own byte;
  // for example, writing 0x80 to the high byte keeps the low address byte.
  uint16_t Reg = uint16_t(VpdAddress_ | (VpdFlag_ ? VPD_FLAG : 0));
  bool AddressWritten = false;
  for (unsigned I = 0; I < Width; I++) {
    uint16_t At = uint16_t(Offset + I);
    uint8_t Byte = uint8_t(Value >> (8 * I));
    if (At == AddrReg || At == AddrReg + 1) {
      unsigned Shift = 8 * (At - AddrReg);
      Reg = uint16_t((Reg & ~(0xFFu << Shift)) | (uint32_t(Byte) << Shift));
      AddressWritten = true;
    } else if (At >= DataReg && At < DataReg + 4) {
      unsigned Shift = 8 * (At - DataReg);
      VpdData_ = (VpdData_ & ~(0xFFu << Shift)) | (uint32_t(Byte) << Shift);
    } else {
      PciFunction::ConfigWrite(At, 1, Byte);
    }
  }
  // Any write touching the address register starts a transaction, and the flag bit selects write
  // or read. Data bytes written in the same access are already in VpdData_ by this point.
  if (AddressWritten) {
    if (Reg & VPD_FLAG) {
      StartVpdWrite(Reg);
    } else {
      StartVpdRead(Reg);
    }
  }
}

void NetworkFunction::SetBar(uint64_t Base, bool Is64Bit) {
  // The memory flag bits are masked off, so BarBase_ is the base that Read and Write subtract. A
  // 64-bit BAR carries the type bits in BAR 0 and the high half in BAR 1.
  BarBase_ = Base & ~PCI_BAR_MEMORY_FLAGS;
  if (Is64Bit) {
    Set(PCI_BAR0, 4, uint32_t(BarBase_) | PCI_BAR_MEMORY_TYPE_64_BIT);
    Set(PCI_BAR1, 4, uint32_t(BarBase_ >> 32));
  } else {
    Set(PCI_BAR0, 4, uint32_t(BarBase_));
  }
}

void NetworkFunction::SetMemoryByte(uint64_t Offset, uint8_t Value) {
  // Memory_ stays sorted by offset with one entry per offset: an existing offset is updated, and a
  // new one is inserted at its sorted place.
  auto It = std::lower_bound(Memory_.begin(), Memory_.end(), Offset,
                             [](const std::pair<uint64_t, uint8_t> &E, uint64_t At) { return E.first < At; });
  if (It != Memory_.end() && It->first == Offset) {
    It->second = Value;
  } else {
    Memory_.insert(It, {Offset, Value});
  }
}

void NetworkFunction::SetMemory(uint64_t Offset, const std::vector<uint8_t> &Bytes) {
  for (size_t I = 0; I < Bytes.size(); I++) {
    SetMemoryByte(Offset + I, Bytes[I]);
  }
}

uint8_t NetworkFunction::MemoryByte(uint64_t Offset) const {
  auto It = std::lower_bound(Memory_.begin(), Memory_.end(), Offset,
                             [](const std::pair<uint64_t, uint8_t> &E, uint64_t At) { return E.first < At; });
  // Unset bytes read 0.
  return It != Memory_.end() && It->first == Offset ? It->second : 0;
}

void NetworkFunction::SetMacAddress(MacLayout Layout, const std::array<uint8_t, 6> &Mac) {
  for (unsigned I = 0; I < 6; I++) {
    // Plain uses six consecutive bytes from MAC_REG_PLAIN. Split puts bytes 0-3 at
    // MAC_REG_SPLIT_LOW+0..3 and bytes 4-5 at MAC_REG_SPLIT_HIGH+0..1.
    uint64_t Register = Layout == MacLayout::Plain ? MAC_REG_PLAIN + I
                        : I < 4                    ? MAC_REG_SPLIT_LOW + I
                                                   : MAC_REG_SPLIT_HIGH + (I - 4);
    SetMemoryByte(Register, Mac[I]);
  }
}

// The mapping uses BarBase_ as it is now, so SetBar must come first.
void NetworkFunction::MapMemory(Machine &M) { M.MapMmio(BarBase_, WindowSize, this); }

uint64_t NetworkFunction::Read(uint64_t Address, unsigned Width) {
  // Command register bit 1 gates the window; while it is clear, reads return all ones of the
  // access width.
  if (!MemoryEnabled()) {
    return WidthMask(Width);
  }
  uint64_t Value = 0;
  for (unsigned I = 0; I < Width; I++) {
    // Offsets are taken relative to BarBase_, and each byte read is journaled separately.
    uint8_t Byte = MemoryByte(Address - BarBase_ + I);
    Value |= uint64_t(Byte) << (8 * I);
    if (Journal != nullptr) Journal->push_back({this, AnsweredRead::RegisterWindow, uint32_t(Address - BarBase_ + I), Byte});
  }
  return Value;
}

void NetworkFunction::Write(uint64_t Address, unsigned Width, uint64_t Value) {
  if (!MemoryEnabled()) {
    return;
  }
  for (unsigned I = 0; I < Width; I++) {
    SetMemoryByte(Address - BarBase_ + I, uint8_t(Value >> (8 * I)));
  }
}

void NetworkFunction::SetSerialNumber(uint64_t Serial) {
  // The low dword goes at the serial offset and the high dword 4 bytes above it.
  Set(DEVICE_SERIAL_OFFSET, 4, uint32_t(Serial));
  Set(DEVICE_SERIAL_OFFSET + 4, 4, uint32_t(Serial >> 32));
}

void NetworkFunction::SetMultiFunction() {
  // The bit is ORed into Config directly, so setting it again changes nothing.
  Config[PCI_HEADER_TYPE] = uint8_t(Config[PCI_HEADER_TYPE] | PCI_HEADER_TYPE_MULTI_FUNCTION);
}

// ---- NetworkDevice ---------------------------------------------------------

NetworkDevice &NetworkDevice::Subsystem(uint16_t Vendor, uint16_t Device) {
  // The identifiers are kept so that functions added later get them; functions already added are
  // updated now.
  SubVendor_ = Vendor;
  SubDevice_ = Device;
  for (auto &Entry : Functions_) {
    Entry.second->SetSubsystem(Vendor, Device);
  }
  return *this;
}

NetworkDevice &NetworkDevice::Layout(MacLayout L) {
  // The layout applies only to functions added after this call; station addresses already written
  // are not moved.
  Layout_ = L;
  return *this;
}

std::shared_ptr<NetworkFunction> NetworkDevice::AddFunction(uint8_t Function, uint64_t BarBase, bool Bar64,
                                                            const std::array<uint8_t, 6> &Mac) {
  // SetBar precedes MapMemory so the window is mapped at the BAR base.
  auto F = std::make_shared<NetworkFunction>(Vendor_, Device_);
  F->SetSubsystem(SubVendor_, SubDevice_);
  F->SetBar(BarBase, Bar64);
  F->SetMacAddress(Layout_, Mac);
  F->MapMemory(M_);
  // The function number is masked to 0-7, and re-adding a number replaces its map entry.
  Functions_[uint8_t(Function & 7)] = F;
  // Once a second function exists, every function, the first included, gets the multi-function
  // bit; a lone function never does.
  if (Functions_.size() > 1) {
    for (auto &Entry : Functions_) {
      Entry.second->SetMultiFunction();
    }
  }
  return F;
}

std::shared_ptr<NetworkFunction> NetworkDevice::Function(uint8_t Function) const {
  // The number is masked the same way as in AddFunction; an absent function gives nullptr.
  auto It = Functions_.find(uint8_t(Function & 7));
  return It == Functions_.end() ? nullptr : It->second;
}

void NetworkDevice::AttachTo(PciFunction &Bridge) {
  for (auto &Entry : Functions_) {
    // Each function is attached as device 0, under the function number it has as its map key.
    Bridge.Attach(0, Entry.first, Entry.second);
  }
}

std::shared_ptr<PciFunction> MakeRootPort(uint16_t VendorId, uint16_t DeviceId, uint8_t Secondary,
                                          uint8_t Subordinate) {
  auto Port = std::make_shared<PciFunction>(VendorId, DeviceId);
  MakeRootPort(*Port, Secondary, Subordinate);
  return Port;
}

void MakeRootPort(PciFunction &Port, uint8_t Secondary, uint8_t Subordinate) {
  // The header is made a bridge first, and only then are the bus numbers written.
  Port.MakeBridge();
  Port.Set(PCI_BRIDGE_SECONDARY_BUS, 1, Secondary);
  Port.Set(PCI_BRIDGE_SUBORDINATE_BUS, 1, Subordinate);
}

}  // namespace sim
