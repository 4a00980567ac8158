// The PCI and PCI Express configuration space every function presents: the
// common header, the type 0 (device) and type 1 (bridge) headers, command
// and status bits, capability identifiers, and the memory-mapped (enhanced)
// configuration address of a register.
#pragma once
#include "BitField.h"
#include "RegisterRow.h"

// ---- Common header (both header types) --------------------------------------
constexpr UINT32 PCI_VENDOR_ID = 0x00;        // 16 bits
constexpr UINT32 PCI_DEVICE_ID = 0x02;        // 16 bits
constexpr UINT32 PCI_COMMAND = 0x04;          // 16 bits
constexpr UINT32 PCI_STATUS = 0x06;           // 16 bits
constexpr UINT32 PCI_REVISION_ID = 0x08;      // 8 bits; class code in the three bytes above it
constexpr UINT32 PCI_CLASS_CODE = 0x09;       // 24 bits: programming interface, subclass, base class
constexpr UINT32 PCI_CACHE_LINE_SIZE = 0x0C;
constexpr UINT32 PCI_LATENCY_TIMER = 0x0D;
constexpr UINT32 PCI_HEADER_TYPE = 0x0E;
constexpr UINT32 PCI_BIST = 0x0F;
constexpr UINT32 PCI_BAR0 = 0x10;
constexpr UINT32 PCI_BAR1 = 0x14;
constexpr UINT32 PCI_CAPABILITIES_POINTER = 0x34;  // 8 bits; the low two bits are reserved
constexpr UINT32 PCI_INTERRUPT_LINE = 0x3C;
constexpr UINT32 PCI_INTERRUPT_PIN = 0x3D;

inline constexpr RegisterRow PCI_COMMON_REGISTERS[] = {{PCI_VENDOR_ID, 2, "VendorId"},
                                                       {PCI_DEVICE_ID, 2, "DeviceId"},
                                                       {PCI_COMMAND, 2, "Command"},
                                                       {PCI_STATUS, 2, "Status"},
                                                       {PCI_REVISION_ID, 1, "RevisionId"},
                                                       {PCI_CLASS_CODE, 3, "ClassCode"},
                                                       {PCI_CACHE_LINE_SIZE, 1, "CacheLineSize"},
                                                       {PCI_LATENCY_TIMER, 1, "LatencyTimer"},
                                                       {PCI_HEADER_TYPE, 1, "HeaderType"},
                                                       {PCI_BIST, 1, "Bist"},
                                                       {PCI_BAR0, 4, "Bar0"},
                                                       {PCI_BAR1, 4, "Bar1"},
                                                       {PCI_CAPABILITIES_POINTER, 1, "CapabilitiesPointer"},
                                                       {PCI_INTERRUPT_LINE, 1, "InterruptLine"},
                                                       {PCI_INTERRUPT_PIN, 1, "InterruptPin"}};

// Vendor identifier a function that is not there answers (the read of an
// unanswered configuration request returns all ones).
constexpr UINT16 PCI_VENDOR_NONE = 0xFFFF;

// ---- Type 0 header (devices) -------------------------------------------------
constexpr UINT32 PCI_BAR2 = 0x18;
constexpr UINT32 PCI_BAR3 = 0x1C;
constexpr UINT32 PCI_BAR4 = 0x20;
constexpr UINT32 PCI_BAR5 = 0x24;
constexpr UINT32 PCI_CARDBUS_CIS = 0x28;
constexpr UINT32 PCI_SUBSYSTEM_VENDOR_ID = 0x2C;  // 16 bits; subsystem identifier in the next 16
constexpr UINT32 PCI_SUBSYSTEM_ID = 0x2E;         // 16 bits
constexpr UINT32 PCI_EXPANSION_ROM = 0x30;

inline constexpr RegisterRow PCI_DEVICE_REGISTERS[] = {{PCI_BAR2, 4, "Bar2"},
                                                       {PCI_BAR3, 4, "Bar3"},
                                                       {PCI_BAR4, 4, "Bar4"},
                                                       {PCI_BAR5, 4, "Bar5"},
                                                       {PCI_CARDBUS_CIS, 4, "CardbusCis"},
                                                       {PCI_SUBSYSTEM_VENDOR_ID, 2, "SubsystemVendorId"},
                                                       {PCI_SUBSYSTEM_ID, 2, "SubsystemId"},
                                                       {PCI_EXPANSION_ROM, 4, "ExpansionRom"}};

// ---- Type 1 header (PCI-to-PCI bridges, root ports) --------------------------
constexpr UINT32 PCI_BRIDGE_PRIMARY_BUS = 0x18;      // the 32-bit register at 0x18 holds all three
constexpr UINT32 PCI_BRIDGE_SECONDARY_BUS = 0x19;
constexpr UINT32 PCI_BRIDGE_SUBORDINATE_BUS = 0x1A;
constexpr UINT32 PCI_BRIDGE_SECONDARY_LATENCY = 0x1B;
constexpr UINT32 PCI_BRIDGE_IO_BASE = 0x1C;
constexpr UINT32 PCI_BRIDGE_SECONDARY_STATUS = 0x1E;
constexpr UINT32 PCI_BRIDGE_MEMORY_BASE = 0x20;
constexpr UINT32 PCI_BRIDGE_PREFETCH_BASE = 0x24;
constexpr UINT32 PCI_BRIDGE_CONTROL = 0x3E;

// The bridge rows korvane-sim's trace names (the subsystem words of a root
// port sit where a device keeps them).
inline constexpr RegisterRow PCI_BRIDGE_REGISTERS[] = {{PCI_BRIDGE_PRIMARY_BUS, 1, "PrimaryBus"},
                                                       {PCI_BRIDGE_SECONDARY_BUS, 1, "SecondaryBus"},
                                                       {PCI_BRIDGE_SUBORDINATE_BUS, 1, "SubordinateBus"},
                                                       {PCI_BRIDGE_SECONDARY_LATENCY, 1, "SecondaryLatency"},
                                                       {PCI_SUBSYSTEM_VENDOR_ID, 2, "SubsystemVendorId"},
                                                       {PCI_SUBSYSTEM_ID, 2, "SubsystemId"}};

// The 32-bit bus number register of a bridge (at PCI_BRIDGE_PRIMARY_BUS).
namespace PciBridgeBusNumbers {
using Primary = BitField<UINT32, 0, 8>;
using Secondary = BitField<UINT32, 8, 8>;
using Subordinate = BitField<UINT32, 16, 8>;
using SecondaryLatency = BitField<UINT32, 24, 8>;
}  // namespace PciBridgeBusNumbers

// ---- Command and status ---------------------------------------------------------
constexpr UINT16 PCI_COMMAND_IO_SPACE = 1u << 0;
constexpr UINT16 PCI_COMMAND_MEMORY_SPACE = 1u << 1;
constexpr UINT16 PCI_COMMAND_BUS_MASTER = 1u << 2;
constexpr UINT16 PCI_COMMAND_PARITY_ERROR_RESPONSE = 1u << 6;
constexpr UINT16 PCI_COMMAND_SERR = 1u << 8;
constexpr UINT16 PCI_COMMAND_INTERRUPT_DISABLE = 1u << 10;

constexpr UINT16 PCI_STATUS_INTERRUPT = 1u << 3;
constexpr UINT16 PCI_STATUS_CAPABILITIES_LIST = 1u << 4;

// ---- Header type -------------------------------------------------------------------
constexpr UINT8 PCI_HEADER_TYPE_DEVICE = 0x00;
constexpr UINT8 PCI_HEADER_TYPE_BRIDGE = 0x01;
constexpr UINT8 PCI_HEADER_TYPE_CARDBUS = 0x02;
constexpr UINT8 PCI_HEADER_TYPE_LAYOUT_MASK = 0x7F;
constexpr UINT8 PCI_HEADER_TYPE_MULTI_FUNCTION = 0x80;

// ---- Base address registers --------------------------------------------------------
namespace PciBar {
using IoSpace = BitFlag<UINT32, 0>;
using MemoryType = BitField<UINT32, 1, 2>;  // memory BARs only
using Prefetchable = BitFlag<UINT32, 3>;
}  // namespace PciBar
constexpr UINT32 PCI_BAR_MEMORY_TYPE_32 = 0;
constexpr UINT32 PCI_BAR_MEMORY_TYPE_64 = 2;  // the next BAR holds the upper 32 bits
constexpr UINT32 PCI_BAR_MEMORY_TYPE_64_BIT = PciBar::MemoryType::Place(PCI_BAR_MEMORY_TYPE_64);
constexpr UINT64 PCI_BAR_MEMORY_FLAGS = 0xF;  // low bits of a memory BAR that are not address

// ---- Class codes (base class, subclass) ---------------------------------------------
constexpr UINT8 PCI_CLASS_NETWORK = 0x02;
constexpr UINT8 PCI_SUBCLASS_ETHERNET = 0x00;
constexpr UINT8 PCI_CLASS_BRIDGE = 0x06;
constexpr UINT8 PCI_SUBCLASS_PCI_BRIDGE = 0x04;

// ---- Capabilities --------------------------------------------------------------------
// A capability starts with its identifier and the offset of the next one (0
// ends the list); the list starts at the capabilities pointer.
constexpr UINT32 PCI_CAPABILITY_ID = 0x00;
constexpr UINT32 PCI_CAPABILITY_NEXT = 0x01;
constexpr UINT8 PCI_CAPABILITY_POINTER_MASK = 0xFC;

constexpr UINT8 PCI_CAP_ID_POWER_MANAGEMENT = 0x01;
constexpr UINT8 PCI_CAP_ID_VPD = 0x03;
constexpr UINT8 PCI_CAP_ID_MSI = 0x05;
constexpr UINT8 PCI_CAP_ID_VENDOR_SPECIFIC = 0x09;
constexpr UINT8 PCI_CAP_ID_PCI_EXPRESS = 0x10;
constexpr UINT8 PCI_CAP_ID_MSIX = 0x11;

// Vital Product Data capability: a 16-bit address register after the header
// whose top bit the device sets once the 32-bit data register holds the
// addressed dword (written 0 with the address to start a read).
constexpr UINT32 PCI_VPD_ADDRESS = 0x02;
constexpr UINT32 PCI_VPD_DATA = 0x04;
constexpr UINT16 PCI_VPD_ADDRESS_FLAG = 0x8000;
constexpr UINT32 PCI_VPD_ADDRESS_LIMIT = 0x8000;  // 15 address bits
constexpr UINT32 PCI_VPD_CAPABILITY_SIZE = 8;
inline constexpr RegisterRow PCI_VPD_REGISTERS[] = {{PCI_CAPABILITY_ID, 1, "VpdCapabilityId"},
                                                    {PCI_CAPABILITY_NEXT, 1, "VpdNext"},
                                                    {PCI_VPD_ADDRESS, 2, "VpdAddress"},
                                                    {PCI_VPD_DATA, 4, "VpdData"}};

// PCI Express capability: its registers from the capability's start, the
// first 0x14 bytes (device and link).
constexpr UINT32 PCIE_CAPABILITIES = 0x02;         // 16 bits
constexpr UINT32 PCIE_DEVICE_CAPABILITIES = 0x04;  // 32 bits
constexpr UINT32 PCIE_DEVICE_CONTROL = 0x08;       // 16 bits
constexpr UINT32 PCIE_DEVICE_STATUS = 0x0A;        // 16 bits
constexpr UINT32 PCIE_LINK_CAPABILITIES = 0x0C;    // 32 bits
constexpr UINT32 PCIE_LINK_CONTROL = 0x10;         // 16 bits
constexpr UINT32 PCIE_LINK_STATUS = 0x12;          // 16 bits
constexpr UINT32 PCIE_CAPABILITY_DEVICE_AND_LINK_SIZE = 0x14;
inline constexpr RegisterRow PCIE_CAPABILITY_REGISTERS[] = {{PCI_CAPABILITY_ID, 2, "ExpressCapabilityId"},
                                                           {PCIE_CAPABILITIES, 2, "ExpressCapabilities"},
                                                           {PCIE_DEVICE_CAPABILITIES, 4, "DeviceCapabilities"},
                                                           {PCIE_DEVICE_CONTROL, 2, "DeviceControl"},
                                                           {PCIE_DEVICE_STATUS, 2, "DeviceStatus"},
                                                           {PCIE_LINK_CAPABILITIES, 4, "LinkCapabilities"},
                                                           {PCIE_LINK_CONTROL, 2, "LinkControl"},
                                                           {PCIE_LINK_STATUS, 2, "LinkStatus"}};

// PCI Express extended capabilities start after the 256-byte PCI space. Each
// header is a 32-bit word: identifier, version and next offset.
constexpr UINT32 PCIE_EXTENDED_CAPABILITIES = 0x100;
namespace PcieExtendedCapabilityHeader {
using Id = BitField<UINT32, 0, 16>;
using Version = BitField<UINT32, 16, 4>;
using Next = BitField<UINT32, 20, 12>;
}  // namespace PcieExtendedCapabilityHeader
constexpr UINT16 PCIE_EXT_CAP_ID_DEVICE_SERIAL_NUMBER = 0x0003;
constexpr UINT32 PCIE_DEVICE_SERIAL_NUMBER_LOW = 0x04;  // from the capability's start; high dword at 0x08

// ---- Memory-mapped configuration address ---------------------------------------------
// Offset of a configuration register from the configuration base of its
// segment (4 KiB of registers per function). The same word is the address
// word of a PCI Express register descriptor.
namespace PciConfigAddressFields {
using Register = BitField<UINT32, 0, 12>;
using Function = BitField<UINT32, 12, 3>;
using Device = BitField<UINT32, 15, 5>;
using Bus = BitField<UINT32, 20, 8>;
}  // namespace PciConfigAddressFields
// The bits of a word that form a configuration address; the bits above are
// not part of the offset.
constexpr UINT32 PCI_CONFIG_ADDRESS_MASK = PciConfigAddressFields::Bus::MASK | PciConfigAddressFields::Device::MASK |
                                           PciConfigAddressFields::Function::MASK |
                                           PciConfigAddressFields::Register::MASK;
static_assert(PCI_CONFIG_ADDRESS_MASK == 0x0FFFFFFF, "buses, devices, functions and registers: 28 bits");

constexpr UINT32 PciConfigOffset(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return PciConfigAddressFields::Bus::Place(Bus) | PciConfigAddressFields::Device::Place(Device) |
         PciConfigAddressFields::Function::Place(Function) | PciConfigAddressFields::Register::Place(Register);
}

constexpr UINT32 PCI_DEVICES_PER_BUS = 32;
constexpr UINT32 PCI_FUNCTIONS_PER_DEVICE = 8;
constexpr UINT32 PCI_CONFIG_SPACE_SIZE = 0x1000;      // per function, PCI Express
constexpr UINT32 PCI_SEGMENT_CONFIG_SIZE = 256u << 20;  // 256 buses

static_assert(PciConfigOffset(0x3A, 0, 1, 0x140) == 0x03A01140, "bus, function and register in place");
static_assert(PciConfigOffset(0, 31, 0, 0) == 0xF8000, "bus 0, device 31, function 0");
