// Reads and writes of PCI configuration registers in memory-mapped
// configuration space.
//
// Address is the memory address of the register as the modules form it: a
// configuration base plus PciConfigOffset (Pci.h), ChipsetConfigAddress in
// the pre-memory module, PciConfigAddress or EcamConfigAddress in the
// driver-phase module. Each call is one access of the register's width.
//
//   UINT16 Device = PciRead16(Config + PCI_DEVICE_ID);
//   PciWrite8(Config + PCI_COMMAND, PCI_COMMAND_MEMORY_SPACE);
#pragma once
#include "HardwareAccess.h"
#include "IndustryStandard/Pci.h"

inline UINT8 PciRead8(UINTN Address) { return MmioRead8(Address); }
inline UINT16 PciRead16(UINTN Address) { return MmioRead16(Address); }
inline UINT32 PciRead32(UINTN Address) { return MmioRead32(Address); }
inline VOID PciWrite8(UINTN Address, UINT8 Value) { MmioWrite8(Address, Value); }
inline VOID PciWrite16(UINTN Address, UINT16 Value) { MmioWrite16(Address, Value); }
inline VOID PciWrite32(UINTN Address, UINT32 Value) { MmioWrite32(Address, Value); }
