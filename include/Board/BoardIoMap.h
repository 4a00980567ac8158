// The Korvane board's I/O map: every port, CMOS cell, bus address, device
// register and name by which the board modules reach the board's own
// hardware. The modules, the
// simulator's models, korvane-sim's trace names and reports, and the tests
// read these from here.
#pragma once
#include "KorvaneBase.h"
#include "IndustryStandard/Ipmi.h"
#include "RegisterRow.h"

// The real-time clock's CMOS: index port, then data port. Two cells count
// the resets the link-training recovery has asked for in a row (first check:
// revisions 7 and 12; second check: revision 12).
constexpr UINT16 CMOS_INDEX_PORT = 0x70;
constexpr UINT16 CMOS_DATA_PORT = 0x71;
constexpr UINT8 CMOS_LINK_RETRY_COUNTER_A = 0xE8;
constexpr UINT8 CMOS_LINK_RETRY_COUNTER_B = 0xE9;

// The chipset's reset control register; the value the board writes asks for
// a system reset with the processor reset (bits 1 and 2).
constexpr UINT16 RESET_CONTROL_PORT = 0xCF9;
constexpr UINT8 RESET_CONTROL_HARD_RESET = 0x06;

// An unused port whose writes pass time before memory: one pass writes the
// first byte, then the second.
constexpr UINT16 DELAY_PORT = 0xEB;
constexpr UINT8 DELAY_PASS_FIRST = 0x55;
constexpr UINT8 DELAY_PASS_SECOND = 0xAA;

// The ACPI I/O block the modules program into the chipset (bus 0, device 31,
// function 2), and the power-management timer in it: 24 bits at 3.579545 MHz.
constexpr UINT16 ACPI_IO_BASE = 0x0500;
constexpr UINT16 PM_TIMER_OFFSET = 0x08;
constexpr UINT16 PM_TIMER_PORT = ACPI_IO_BASE + PM_TIMER_OFFSET;
constexpr UINT32 PM_TIMER_MASK = 0x00FFFFFF;

// The I/O ports above by name, as korvane-sim's trace shows them.
inline constexpr RegisterRow BOARD_IO_PORTS[] = {{CMOS_INDEX_PORT, 1, "CMOS index"},
                                                 {CMOS_DATA_PORT, 1, "CMOS data"},
                                                 {RESET_CONTROL_PORT, 1, "reset control"},
                                                 {DELAY_PORT, 1, "delay port"},
                                                 {PM_TIMER_PORT, 4, "PM timer"}};

// The SMBus multiplexer in front of the add-on card (7-bit address): no
// channel, or the channel of the card's EEPROMs, which answer at 7-bit
// addresses 0x50 to 0x57.
constexpr UINT8 SMBUS_MUX_ADDRESS = 0x71;
constexpr UINT8 SMBUS_MUX_NO_CHANNEL = 0x00;
constexpr UINT8 SMBUS_MUX_CARD_CHANNEL = 0x04;
constexpr UINT8 CARD_EEPROM_FIRST = 0x50;
constexpr UINT8 CARD_EEPROM_LAST = 0x57;

// The device on the BMC's private I2C bus 6 (channel 0) at 7-bit address
// 0x33, reached through IPMI Master Write-Read requests framed by the BMC
// firmware's OEM device-access request: a register that tells the card byte,
// one that takes the port-kind report.
constexpr UINT8 BMC_DEVICE_BUS = IpmiPrivateBus(0, 6);
constexpr UINT8 BMC_DEVICE_ADDRESS = 0x33 << 1;  // 8-bit form
constexpr UINT8 BMC_DEVICE_CARD_REGISTER = 0x07;
constexpr UINT8 BMC_DEVICE_REPORT_REGISTER = 0x08;
constexpr UINT8 BMC_OEM_DEVICE_ACCESS = 0x70;
// The card byte that marks the 8P6Q card's second (direct) configuration.
constexpr UINT8 BMC_CARD_BYTE_8P6Q_DIRECT = 0x3B;

// Model names of the add-on cards the board knows.
inline constexpr CHAR8 CARD_NAME_8P6Q[] = "VUN-TRD6-8P6Q";
inline constexpr CHAR8 CARD_NAME_4K4[] = "VUN-TRD6-4K4";
inline constexpr CHAR8 CARD_NAME_4K4_R100[] = "VUN-TRD6-4K4 R1.00";

// The card name buffer the configuration hook hands the identification: names
// are at most 31 characters in text form and at most 32 bytes (then without
// terminator) in FRU form.
constexpr UINTN CARD_NAME_SIZE = 32;

// The slot pruning's list of type 40 structures to delete, flushed when full.
// A flush removes structures from the table and the scan steps back over
// them. A table holds at most 0xFFFE structures; as many full lists as fit
// in it bound how often a scan steps back. Once they are used up a scan only
// moves forward, so a service that refuses deletions cannot hold it.
constexpr UINTN SLOT_HANDLE_LIST_ENTRIES = 128;
constexpr UINTN SLOT_SCAN_FLUSH_LIMIT = 0xFFFE / SLOT_HANDLE_LIST_ENTRIES + 1;

// The port-kind report to the BMC device: the bit that stands for each port
// (set: the port is of kind 3, clear: kind 4). The onboard ports 26 to 29
// take bits 0 to 3. The card's ports 4 and 3 take bits 4 and 5 on the card's
// direct configuration (card byte 0x3B); otherwise the card's branch that
// reports them takes bits 0 and 1, in place of onboard ports 26 and 27.
struct PortReportBit {
  UINT8 Port;
  UINT8 Bit;
};
inline constexpr PortReportBit ONBOARD_PORT_REPORT_BITS[] = {{26, 0}, {27, 1}, {28, 2}, {29, 3}};
inline constexpr PortReportBit CARD_DIRECT_REPORT_BITS[] = {{4, 4}, {3, 5}};
inline constexpr PortReportBit CARD_SHARED_REPORT_BITS[] = {{4, 0}, {3, 1}};

// Configuration registers of the board's own PCI Express devices: the byte
// of an onboard root port that reads 0x43 ('C') once its link has trained as
// the board expects, and where the onboard network controllers keep their
// device serial number (8 bytes).
constexpr UINT32 ROOT_PORT_LINK_STATUS = 0xA2;
constexpr UINT8 ROOT_PORT_LINK_TRAINED = 0x43;
constexpr UINT32 NIC_DEVICE_SERIAL_NUMBER = 0x140;
inline constexpr RegisterRow ROOT_PORT_REGISTERS[] = {{ROOT_PORT_LINK_STATUS, 1, "LinkStatus"}};
inline constexpr RegisterRow NIC_CONFIG_REGISTERS[] = {{NIC_DEVICE_SERIAL_NUMBER, 8, "DeviceSerialNumber"}};

// Where an onboard network controller keeps its station address in its
// register window: six bytes in a row (plain), or bytes 0-3 and, 0x20
// further on than their place, bytes 4-5 (split).
constexpr UINT32 NIC_MAC_REGISTER_PLAIN = 0x5400;
constexpr UINT32 NIC_MAC_REGISTER_SPLIT = 0x1E2120;
constexpr UINT32 NIC_MAC_SPLIT_LOW_BYTES = 4;
constexpr UINT32 NIC_MAC_SPLIT_HIGH_DISTANCE = 0x20;

// PCI subsystem vendor identifier of the board maker (a build option).
#ifndef KORVANE_BOARD_VENDOR_ID
#define KORVANE_BOARD_VENDOR_ID 0x4B56
#endif
constexpr UINT16 BOARD_VENDOR_ID = KORVANE_BOARD_VENDOR_ID;
