// Models of the board's network controllers as the driver-phase module meets
// them: PCI functions with vendor, device and subsystem identifiers, a
// capability list, a PCI Vital Product Data (VPD) capability whose
// address/data registers run the read handshake, a memory BAR (32-bit, or
// 64-bit spanning BAR 0 and BAR 1) over a window of device registers that
// holds the station address, and the device serial number in configuration
// space.
//
// Typical use:
//
//   auto Port = std::make_shared<sim::PciFunction>(0x8086, 0x2030);
//   Port->MakeBridge();
//   Port->Set(0x19, 1, 0x3A); Port->Set(0x1A, 1, 0x3A);   // secondary/subordinate
//   M.AddPci(0x17, 0, 0, Port);
//
//   sim::NetworkDevice Nic(M, 0x8086, 0x1572);
//   Nic.Subsystem(BOARD_VENDOR_ID, 0x0913).Layout(sim::MacLayout::Split);
//   auto F0 = Nic.AddFunction(0, 0x0000004000000000ull, true /*64-bit*/, {0x00,0x11,0x22,0x33,0x44,0x55});
//   F0->AddVpd(0x60, sim::VpdImageBuilder().Identifier("Korvane LAN").ReadOnly({...}).End().Bytes());
//   Nic.AttachTo(*Port);
//
// Functions that are not added are absent: the bus answers their
// configuration reads with all ones.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/BoardIoMap.h"
#include "Machine.h"
#include "IndustryStandard/Pci.h"

namespace sim {

// ---- VPD images -------------------------------------------------------------

// One keyword field of a VPD-R or VPD-W resource: two keyword characters, a
// length byte and the data.
struct VpdField {
  std::string Keyword;  // two characters
  std::string Data;     // up to 255 bytes, taken as they stand
};

// Builds a VPD image in the PCI resource data format, resource by resource
// in the order of the calls.
class VpdImageBuilder {
 public:
  // Large resource 0x82: the identifier string.
  VpdImageBuilder &Identifier(const std::string &Name);
  // Large resource 0x90: read-only keyword fields (VPD-R).
  VpdImageBuilder &ReadOnly(const std::vector<VpdField> &Fields);
  // Large resource 0x91: read-write keyword fields (VPD-W).
  VpdImageBuilder &ReadWrite(const std::vector<VpdField> &Fields);
  // A large resource of any tag with the given data bytes.
  VpdImageBuilder &Large(uint8_t Tag, const std::vector<uint8_t> &Data);
  // Small resource 0x78: the end tag.
  VpdImageBuilder &End();
  // Bytes appended as they stand (for malformed images).
  VpdImageBuilder &Raw(const std::vector<uint8_t> &Bytes);

  const std::vector<uint8_t> &Bytes() const { return Bytes_; }

  static std::vector<uint8_t> Fields(const std::vector<VpdField> &Fields);

 private:
  std::vector<uint8_t> Bytes_;
};

// The flag of a VPD read is never set.
constexpr uint32_t VPD_NEVER_READY = 0xFFFFFFFFu;

// Where a controller keeps its station address in its register window
// (Board/BoardIoMap.h).
enum class MacLayout {
  Plain,  // six bytes at 0x5400
  Split,  // bytes 0-3 at 0x1E2120, bytes 4-5 at 0x1E2144
};

constexpr uint64_t MAC_REG_PLAIN = NIC_MAC_REGISTER_PLAIN;
constexpr uint64_t MAC_REG_SPLIT_LOW = NIC_MAC_REGISTER_SPLIT;
constexpr uint64_t MAC_REG_SPLIT_HIGH = NIC_MAC_REGISTER_SPLIT + NIC_MAC_SPLIT_LOW_BYTES + NIC_MAC_SPLIT_HIGH_DISTANCE;
static_assert(MAC_REG_SPLIT_HIGH == 0x1E2144, "bytes 4-5 of the split layout");
constexpr uint16_t DEVICE_SERIAL_OFFSET = NIC_DEVICE_SERIAL_NUMBER;

// ---- One function ----------------------------------------------------------

class NetworkFunction;

// One read a function answered from its own registers, as a harness sees
// where a driver's data came from: a byte of its register window, a byte of
// its device serial number, or a VPD dword delivered. A run of VPD dwords
// one function delivered with nothing else answered between them is noted
// once, by its first (a VPD walk delivers thousands).
struct AnsweredRead {
  enum Kind : uint8_t { RegisterWindow, SerialNumber, VpdData };
  const NetworkFunction *Function;
  Kind What;
  uint32_t Offset;  // window offset, configuration offset, or VPD address
  uint8_t Value;    // the byte (RegisterWindow, SerialNumber)
};

class NetworkFunction : public PciFunction, public MmioHandler {
 public:
  // Where the function notes every read it answered, in order, shared by
  // the functions of a board (none: nothing is noted).
  std::vector<AnsweredRead> *Journal = nullptr;

  NetworkFunction(uint16_t VendorId, uint16_t DeviceId);

  // Subsystem vendor (0x2C) and subsystem (0x2E) identifiers.
  void SetSubsystem(uint16_t Vendor, uint16_t Device);

  // Appends a capability of the given ID at Offset (0x40 to 0xFC) to the
  // list that starts at the capabilities pointer (0x34). Returns Offset.
  uint8_t AddCapability(uint8_t Offset, uint8_t Id);
  // Points capability at Offset to Next, whatever the list order (for
  // lists that loop or run off).
  void LinkCapability(uint8_t Offset, uint8_t Next);

  // Adds the VPD capability at Offset holding Image (up to 32 KiB; bytes
  // beyond the image read as 0xFF).
  void AddVpd(uint8_t Offset, const std::vector<uint8_t> &Image);
  uint8_t VpdOffset() const { return VpdCap_; }
  std::vector<uint8_t> VpdImage;
  // Which read of the VPD address register after a read was started first
  // shows the flag (1: the first poll); VPD_NEVER_READY for never. Per-address
  // entries in VpdReadyOnPollAt override it.
  uint32_t VpdReadyOnPoll = 1;
  std::map<uint16_t, uint32_t> VpdReadyOnPollAt;
  // Every VPD address whose read was started, in order.
  std::vector<uint16_t> VpdReadsStarted;
  // Polls of the address register made for the most recent read.
  uint32_t VpdPolls() const { return Polls_; }

  // Memory BAR: 32-bit in BAR 0, or 64-bit in BAR 0 (low, type bits 2:1 =
  // 10b) and BAR 1 (high). Base must be 16-byte aligned.
  void SetBar(uint64_t Base, bool Is64Bit);
  uint64_t BarBase() const { return BarBase_; }

  // The register window behind the BAR: sparse bytes, zero where unset.
  // It answers only while memory space is enabled in the command register;
  // otherwise reads give all ones and writes are dropped.
  void SetMemory(uint64_t Offset, const std::vector<uint8_t> &Bytes);
  uint8_t MemoryByte(uint64_t Offset) const;
  void SetMacAddress(MacLayout Layout, const std::array<uint8_t, 6> &Mac);
  uint64_t WindowSize = 0x400000;  // 4 MiB covers both address layouts
  // Maps the register window at the BAR base into the machine's bus (call
  // after SetBar; the window stays where it was mapped). The machine keeps
  // a plain pointer: the function must live as long as the mapping.
  void MapMemory(Machine &M);

  // Device serial number, stored at configuration offset 0x140, low 32-bit
  // word first.
  void SetSerialNumber(uint64_t Serial);

  // Header type bit 7: the device has more than one function.
  void SetMultiFunction();

  // PciFunction
  uint32_t ConfigRead(uint16_t Offset, unsigned Width) override;
  void ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) override;
  // MmioHandler
  uint64_t Read(uint64_t Address, unsigned Width) override;
  void Write(uint64_t Address, unsigned Width, uint64_t Value) override;

 private:
  bool MemoryEnabled() const { return (Get(0x04, 2) & 0x2) != 0; }
  uint8_t VpdByte(uint32_t Address) const;
  void StartVpdRead(uint16_t Address);
  void StartVpdWrite(uint16_t Address);

  uint8_t LastCap_ = 0;
  uint8_t VpdCap_ = 0;
  uint16_t VpdAddress_ = 0;  // address register without the flag
  bool VpdFlag_ = false;
  bool VpdWriting_ = false;
  uint32_t VpdData_ = 0;
  uint32_t Polls_ = 0;
  uint32_t ReadyOn_ = 1;
  uint64_t BarBase_ = 0;
  // The bytes set, by offset in order (a few registers: a flat list, whose
  // storage a function made anew by assignment keeps).
  std::vector<std::pair<uint64_t, uint8_t>> Memory_;
  void SetMemoryByte(uint64_t Offset, uint8_t Value);
};

// ---- One device of one or more functions -----------------------------------

// Device 0 on a root port's secondary bus: functions sharing identifiers,
// each with its own BAR window and station address.
class NetworkDevice {
 public:
  NetworkDevice(Machine &M, uint16_t VendorId, uint16_t DeviceId) : M_(M), Vendor_(VendorId), Device_(DeviceId) {}

  NetworkDevice &Subsystem(uint16_t Vendor, uint16_t Device);
  NetworkDevice &Layout(MacLayout L);

  // Adds function Function with its BAR and its station address (written in
  // the device's layout), and maps its register window. Functions left out
  // are absent.
  std::shared_ptr<NetworkFunction> AddFunction(uint8_t Function, uint64_t BarBase, bool Bar64,
                                               const std::array<uint8_t, 6> &Mac);
  std::shared_ptr<NetworkFunction> Function(uint8_t Function) const;

  // Attaches every function as device 0 on the bridge's secondary bus.
  void AttachTo(PciFunction &Bridge);

 private:
  Machine &M_;
  uint16_t Vendor_, Device_;
  uint16_t SubVendor_ = 0, SubDevice_ = 0;
  MacLayout Layout_ = MacLayout::Plain;
  std::map<uint8_t, std::shared_ptr<NetworkFunction>> Functions_;
};

// A root port (type 1 header) forwarding Secondary..Subordinate.
std::shared_ptr<PciFunction> MakeRootPort(uint16_t VendorId, uint16_t DeviceId, uint8_t Secondary,
                                          uint8_t Subordinate);
// The same made of a function just constructed.
void MakeRootPort(PciFunction &Port, uint8_t Secondary, uint8_t Subordinate);

}  // namespace sim
