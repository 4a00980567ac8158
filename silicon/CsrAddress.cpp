/*
 * Turns a processor configuration register, named by a descriptor's address and location words,
 * into a memory address in PCI Express configuration space. CsrGetAddress records the access
 * width, then either reuses a one-entry cache kept in HostData, or derives bus, device and
 * function through the three helpers and passes a PCI Express descriptor to SegmentBase. Any name
 * a step cannot place goes to CsrFatalStop, which never returns, so a returned address either
 * passed every check or came from the cache.
 */
#include "Csr.h"

#include "HardwareAccess.h"
#include "RegisterAccess.h"

#if !defined(KORVANE_FIRMWARE)
// Null by default, so a host build stops without reporting anything unless a program sets this
// observer.
KorvaneCsrStopObserver KorvanePeiCsrStopObserver = nullptr;
#endif

namespace KORVANE_NS {

// Indexed [box type][column] by CsrFunctionNumber, and through ByInstance for box types 7, 8 and
// 11; a CSR_NO_FUNCTION cell used as a function fails the final range check there.
const UINT8 CsrFunctionTable[CSR_BOX_TYPES][CSR_FUNCTIONAL_BLOCKS] = {
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 0 CHA
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 1 CHA
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 2 CHA
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // 3 CHABC
    {0, 1, 2, 3, 4, 5, 6, 7},                       // 4 PCU
    {0, 1, 2, 3, 4, 5, 6, 7},                       // 5 VCU
    {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},     // 6 M2MEM
    {0, 4, 0, 0, 4, 0, 0xFF, 0xFF},                 // 7, by instance mod divisor
    {0, 2, 4, 0, 2, 4, 0xFF, 0xFF},                 // 8, by instance mod divisor
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // 9 KTI
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // 10
    {2, 6, 2, 2, 6, 2, 0xFF, 0xFF},                 // 11, by instance mod divisor
    {0, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},        // 12 KTI message
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 13 IIO PCIE DMI
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 14 IIO PCIE
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 15 IIO PCIE NTB
    {0, 1, 2, 3, 4, 5, 6, 7},                       // 16 IIO CB
    {0, 1, 2, 4, 5, 6, 0xFF, 0xFF},                 // 17 IIO VTD
    {0, 0, 7, 7, 4, 4, 0xFF, 0xFF},                 // 18 IIO DFX
    {0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},        // 19 Ubox
    {0, 0, 0, 0, 0, 0, 0, 0},                       // 20 FPGA
};

namespace {

// Box types.
enum : UINT32 {
  BOX_CHA_0 = 0,
  BOX_CHA_1 = 1,
  BOX_CHA_2 = 2,
  BOX_CHABC = 3,
  BOX_PCU = 4,
  BOX_VCU = 5,
  BOX_M2MEM = 6,
  BOX_7 = 7,
  BOX_8 = 8,
  BOX_KTI = 9,
  BOX_10 = 10,
  BOX_11 = 11,
  BOX_KTI_MESSAGE = 12,
  BOX_IIO_PCIE_DMI = 13,
  BOX_IIO_PCIE = 14,
  BOX_IIO_PCIE_NTB = 15,
  BOX_IIO_CB = 16,
  BOX_IIO_VTD = 17,
  BOX_IIO_DFX = 18,
  BOX_UBOX = 19,
  BOX_FPGA = 20,
};

// A pseudo offset clears the whole lower half of the address word.
constexpr UINT32 CSR_LOW_HALF = 0xFFFF;
// Five stack buses of four instances each, per IioStackBus; instance 0 is handled separately.
constexpr UINT32 IIO_PCIE_LAST_INSTANCE = 20;
// VT-d instances 0 to 5 also serve as bus indices in CsrBusNumber.
constexpr UINT32 IIO_VTD_LAST_INSTANCE = 5;
constexpr UINT32 LAST_DEVICE = 31;

// printf-style formats for CsrFatalStop; each %d takes the stop values in order, and the firmware
// image prints none of them.
constexpr CHAR8 MSG_SOCKET[] = "\nInvalid Socket Id %d. \n";
constexpr CHAR8 MSG_IIO_PCIE_BUS[] = "\nInvalid IIO_PCIE BoxInstance %d. \n";
constexpr CHAR8 MSG_NTB_BUS[] = "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n";
constexpr CHAR8 MSG_VTD_BUS[] = "\nInvalid BOX_IIO_VTD BoxInstance %d. \n";
constexpr CHAR8 MSG_BOX_BLOCK[] = "\nInvalid BoxType %d, Functional block %d. \n";
constexpr CHAR8 MSG_BOX_TYPE[] = "\nInvalid BoxType %d. \n";
constexpr CHAR8 MSG_CPU_TYPE[] = "\nInvalid Cpu type.\n";
constexpr CHAR8 MSG_CHA[] = "\nInvalid CHA Box Instance Number %d. \n";
constexpr CHAR8 MSG_CHABC[] = "\nInvalid CHABC Box Instance Number %d. \n";
constexpr CHAR8 MSG_PCU[] = "\nInvalid PCU Box Instance Number %d. \n";
constexpr CHAR8 MSG_VCU[] = "\nInvalid VCU Box Instance Number %d. \n";
constexpr CHAR8 MSG_M2MEM[] = "\nInvalid M2MEM Box Instance Number %d. \n";
constexpr CHAR8 MSG_KTI[] = "\nInvalid KTI Box Instance Number %d. \n";
constexpr CHAR8 MSG_BOX_INSTANCE[] = "\nInvalid Box instance.\n";
constexpr CHAR8 MSG_IIO_PCIE_DMI[] = "\nInvalid IIO PCIE DMI Box Instance Number %d. \n";
constexpr CHAR8 MSG_IIO_PCIE[] = "\nInvalid IIO PCIE Box Instance Number %d. \n";
constexpr CHAR8 MSG_IIO_CB[] = "\nInvalid IIO CB Box Instance Number %d. \n";
constexpr CHAR8 MSG_IIO_VTD[] = "\nInvalid IIO VTD Box Instance Number %d. \n";
constexpr CHAR8 MSG_IIO_DFX[] = "\nInvalid IIO DFX Box Instance Number %d. \n";
constexpr CHAR8 MSG_UBOX[] = "\nInvalid Ubox Instance Number %d. \n";
constexpr CHAR8 MSG_FPGA[] = "\nInvalid FPGA Instance number %d. \n";
constexpr CHAR8 MSG_DEVICE[] = "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n";
constexpr CHAR8 MSG_FUNCTION[] =
    "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n";
// Descriptors the translation cannot work with at all.
constexpr CHAR8 MSG_NO_HOST_DATA[] = "\nMissing host data for CSR access.\n";
constexpr CHAR8 MSG_DIVISOR[] = "\nInvalid box instance divisor %d. \n";

// The instance message of each box type (0..20), used for out-of-range
// instances and, outside box types 7 to 12, for a processor type the tables
// do not describe. Box types 7, 8 and 11 accept every instance.
constexpr const CHAR8 *INSTANCE_MESSAGE[CSR_BOX_TYPES] = {
    MSG_CHA,          MSG_CHA,      MSG_CHA,      MSG_CHABC,        MSG_PCU,          MSG_VCU,
    MSG_M2MEM,        MSG_CPU_TYPE, MSG_CPU_TYPE, MSG_KTI,          MSG_BOX_INSTANCE, MSG_CPU_TYPE,
    MSG_KTI,          MSG_IIO_PCIE_DMI, MSG_IIO_PCIE, MSG_IIO_PCIE, MSG_IIO_CB,       MSG_IIO_VTD,
    MSG_IIO_DFX,      MSG_UBOX,     MSG_FPGA,
};

// Bus is a per-socket bus index (0 to 5 from the callers here), not a bus number; the result is
// the number HostData records for that index.
UINT32 SocketBus(const HostData *Host, UINT32 Socket, UINT32 Bus) { return Host->SocketBus[Socket][Bus]; }

// Bus index of an IIO PCI Express stack instance 1-20: four per bus.
UINT32 IioStackBus(UINT32 Instance) { return 1 + (Instance - 1) / 4; }

// Checked on every use, so a zero divisor stops with MSG_DIVISOR instead of faulting in the modulo
// or the division.
UINT32 Divisor(const HostData *Host) {
  if (Host->InstanceDivisor == 0) {
    CsrFatalStop(MSG_DIVISOR, 0);
  }
  return Host->InstanceDivisor;
}

// Column of the function table chosen by instance mod divisor; a column past
// the table reads as "no function".
UINT32 ByInstance(const HostData *Host, UINT32 BoxType, UINT32 Instance) {
  // With divisor 6, instance 8 gives column 2; a divisor above 8 can produce columns 8 and up,
  // which have no table cell.
  UINT32 Column = Instance % Divisor(Host);
  return Column < CSR_FUNCTIONAL_BLOCKS ? CsrFunctionTable[BoxType][Column] : CSR_NO_FUNCTION;
}

}  // namespace

// Both builds end in CpuDeadLoop; only host builds first hand the five values, as an array, to the
// observer.
VOID CsrFatalStop(const CHAR8 *Message, UINT32 Value0, UINT32 Value1, UINT32 Value2, UINT32 Value3,
                  UINT32 Value4) {
#if !defined(KORVANE_FIRMWARE)
  if (KorvanePeiCsrStopObserver != nullptr) {
    const UINT32 Values[5] = {Value0, Value1, Value2, Value3, Value4};
    KorvanePeiCsrStopObserver(Message, Values);
  }
#else
  (VOID) Message;
  (VOID) Value0;
  (VOID) Value1;
  (VOID) Value2;
  (VOID) Value3;
  (VOID) Value4;
#endif
  CpuDeadLoop();
}

// Each box type maps to a fixed bus index, except the IIO stack boxes, whose index comes from the
// instance.
UINT32 CsrBusNumber(const HostData *Host, UINT32 Socket, UINT32 BoxType, UINT32 Instance, UINT32 FunctionalBlock) {
  UINT32 Present = BoxType == BOX_FPGA ? Host->FpgaPresent : Host->SocketPresent;
  // Socket % 32 keeps the shift in range for any socket; a socket whose present bit is clear, or
  // that lies past HOST_MAX_SOCKETS, stops, and FPGA boxes are checked against FpgaPresent.
  if (((Present >> (Socket % 32)) & 1) == 0 || Socket >= HOST_MAX_SOCKETS) {
    CsrFatalStop(MSG_SOCKET, Socket);
  }
  switch (BoxType) {
    case BOX_CHA_0:
    case BOX_CHA_1:
    case BOX_CHA_2:
    case BOX_CHABC:
    case BOX_PCU:
    case BOX_VCU:
      return SocketBus(Host, Socket, 1);
    case BOX_M2MEM:
    case BOX_7:
    case BOX_8:
    case BOX_11:
      return SocketBus(Host, Socket, 2);
    case BOX_KTI:
    case BOX_10:
    case BOX_KTI_MESSAGE:
      return SocketBus(Host, Socket, 3);
    case BOX_IIO_PCIE_DMI:
    case BOX_IIO_CB:
    case BOX_UBOX:
    case BOX_FPGA:
      return SocketBus(Host, Socket, 0);
    case BOX_IIO_PCIE:
      if (Instance == 0) {
        return SocketBus(Host, Socket, 0);
      }
      if (Instance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalStop(MSG_IIO_PCIE_BUS, Instance);
      }
      // Instance 6 gives bus index 1 + 5 / 4 = 2; instances 17 to 20 share index 5.
      return SocketBus(Host, Socket, IioStackBus(Instance));
    case BOX_IIO_PCIE_NTB:
      // Unlike BOX_IIO_PCIE, NTB has no instance 0.
      if (Instance == 0 || Instance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalStop(MSG_NTB_BUS, Instance);
      }
      return SocketBus(Host, Socket, IioStackBus(Instance));
    case BOX_IIO_VTD:
      if (Instance > IIO_VTD_LAST_INSTANCE) {
        CsrFatalStop(MSG_VTD_BUS, Instance);
      }
      return SocketBus(Host, Socket, Instance);
    case BOX_IIO_DFX:
      switch (FunctionalBlock) {
        case 0:
          // Block 0 follows the PCI Express stack of the same instance, including that stack's
          // range check.
          return CsrBusNumber(Host, Socket, BOX_IIO_PCIE, Instance, 0);
        case 1:
        case 3:
        case 5:
          return SocketBus(Host, Socket, 0);
        case 2:
        case 4:
          // Instances past the last stack address bus number 0 itself.
          return Instance <= IIO_VTD_LAST_INSTANCE ? SocketBus(Host, Socket, Instance) : 0;
        // The stop never returns, so neither switch can reach the end of the function without a
        // value.
        default:
          CsrFatalStop(MSG_BOX_BLOCK, BOX_IIO_DFX, FunctionalBlock);
      }
    default:
      CsrFatalStop(MSG_BOX_TYPE, BoxType);
  }
}

// Only processor type 0 is described: any other type stops, with MSG_CPU_TYPE for box types 7 to
// 12 and the box's instance message otherwise. An out-of-range instance breaks out of the switch
// to the stop at the end.
UINT32 CsrDeviceNumber(const HostData *Host, UINT32 BoxType, UINT32 Instance) {
  if (BoxType >= CSR_BOX_TYPES) {
    CsrFatalStop(MSG_BOX_TYPE, BoxType);
  }
  const CHAR8 *InstanceMessage = INSTANCE_MESSAGE[BoxType];
  if (Host->CpuType != 0) {
    if (BoxType >= BOX_7 && BoxType <= BOX_KTI_MESSAGE) {
      CsrFatalStop(MSG_CPU_TYPE);
    }
    CsrFatalStop(InstanceMessage, Instance);
  }
  switch (BoxType) {
    case BOX_CHA_0:
    case BOX_CHA_1:
    case BOX_CHA_2: {
      // Eight instances per device from each box's first device: box 1, instance 19 gives 14 + 19
      // / 8 = 16.
      static constexpr UINT8 FIRST_DEVICE[3] = {8, 14, 20};
      if (Instance > 27) {
        break;
      }
      return FIRST_DEVICE[BoxType] + Instance / 8;
    }
    case BOX_CHABC:
      if (Instance == 0) return 29;
      break;
    case BOX_PCU:
      if (Instance == 0) return 30;
      break;
    case BOX_VCU:
      if (Instance == 0) return 31;
      break;
    case BOX_M2MEM:
      if (Instance <= 1) return 8 + Instance;
      break;
    case BOX_7:
    case BOX_11: {
      static constexpr UINT8 DEVICE[6] = {10, 10, 11, 12, 12, 13};
      // Instances past 5 give device 0 rather than stopping.
      return Instance < 6 ? DEVICE[Instance] : 0;
    }
    case BOX_8: {
      // With divisor 3, instance 7 gives 22 + 2 = 24; a result past 31 stops.
      UINT32 Device = 22 + Instance / Divisor(Host);
      if (Device > LAST_DEVICE) {
        CsrFatalStop(MSG_DEVICE, Device, BoxType, Instance);
      }
      return Device;
    }
    case BOX_KTI:
      if (Instance <= 2) return 14 + Instance;
      break;
    case BOX_10:
      if (Instance <= 1) return 18;
      break;
    case BOX_KTI_MESSAGE: {
      static constexpr UINT8 DEVICE[5] = {22, 21, 22, 23, 21};
      if (Instance < 5) return DEVICE[Instance];
      break;
    }
    case BOX_IIO_PCIE_DMI:
      if (Instance <= 3) return 0;
      break;
    case BOX_IIO_PCIE:
      if (Instance == 0) return 0;
      // The device is the position within a stack: instance 6 gives (6 - 1) % 4 = 1.
      if (Instance <= IIO_PCIE_LAST_INSTANCE) return (Instance - 1) % 4;
      break;
    case BOX_IIO_PCIE_NTB:
      return 0;
    case BOX_IIO_CB:
      return 4;
    case BOX_IIO_VTD:
      return 5;
    case BOX_IIO_DFX:
      if (Instance <= IIO_PCIE_LAST_INSTANCE) return 7;
      break;
    case BOX_UBOX:
      if (Instance == 0) return 8;
      break;
    case BOX_FPGA:
      if (Instance == 0) return 16;
      break;
    default:
      break;
  }
  // MSG_BOX_INSTANCE has no %d, so it stops without passing the instance.
  if (InstanceMessage == MSG_BOX_INSTANCE) {
    CsrFatalStop(InstanceMessage);
  }
  CsrFatalStop(InstanceMessage, Instance);
}

// Reads the function from the box type's table row, with per-type adjustments for the instance;
// any result above 7 stops.
UINT32 CsrFunctionNumber(const HostData *Host, UINT32 BoxType, UINT32 Instance, UINT32 FunctionalBlock) {
  if (BoxType >= CSR_BOX_TYPES) {
    CsrFatalStop(MSG_BOX_TYPE, BoxType);
  }
  if (FunctionalBlock >= CSR_FUNCTIONAL_BLOCKS) {
    CsrFatalStop(MSG_FUNCTION, FunctionalBlock, Host->CpuType, 0, BoxType, Instance);
  }
  const UINT8 *Row = CsrFunctionTable[BoxType];
  UINT32 Function = 0;
  switch (BoxType) {
    case BOX_CHA_0:
    case BOX_CHA_1:
    case BOX_CHA_2:
      // CHA instances cycle through all eight functions: instance 19 gives function 3, on the
      // device 16 found above.
      Function = Instance % 8;
      break;
    case BOX_7:
      // Blocks above 1 return function 4 directly and skip the final range check.
      if (FunctionalBlock > 1) {
        return 4;
      }
      Function = ByInstance(Host, BoxType, Instance) + FunctionalBlock;
      break;
    case BOX_8:
      // Block 2 adds 3 and the other blocks add their own number: a column value of 2 with block 2
      // gives 5.
      Function = ByInstance(Host, BoxType, Instance) + (FunctionalBlock == 2 ? 3 : FunctionalBlock);
      break;
    case BOX_10:
      // Instance 1 adds 4 to the cell value, so a cell of 1 gives 5.
      Function = Row[FunctionalBlock] + (Instance == 1 ? 4 : 0);
      break;
    case BOX_11:
      Function = ByInstance(Host, BoxType, Instance) + FunctionalBlock;
      break;
    case BOX_KTI_MESSAGE:
      Function = Row[FunctionalBlock] + (Instance == 2 || Instance == 4 ? 4 : 0);
      break;
    case BOX_IIO_DFX:
      // The cell is checked here because block 0 takes its function from the instance, not from
      // the cell.
      if (Row[FunctionalBlock] == CSR_NO_FUNCTION) {
        CsrFatalStop(MSG_IIO_DFX, Instance);
      }
      if (FunctionalBlock == 0) {
        // Matches the PCI Express stack's device position: instance 6 gives function 1.
        Function = Instance == 0 ? 0 : (Instance - 1) % 4;
      } else {
        Function = Row[FunctionalBlock];
      }
      break;
    case BOX_FPGA:
      Function = 0;
      break;
    default:
      Function = Row[FunctionalBlock];
      break;
  }
  // Catches a CSR_NO_FUNCTION cell and any sum past 7, since a PCI function number has only three
  // bits.
  if (Function > 7) {
    CsrFatalStop(MSG_FUNCTION, FunctionalBlock, Host->CpuType, 0, BoxType, Instance);
  }
  return Function;
}

// Changes the caller's descriptor (Address on a pseudo offset, and Attribute's width) as well as
// the HostData cache; it returns only EFI_SUCCESS, because every failure stops instead.
EFI_STATUS CsrGetAddress(RegAccessDescriptor *Descriptor, UINTN *Address) {
  HostData *Host = static_cast<HostData *>(Descriptor->HostData);
  if (Host == nullptr) {
    CsrFatalStop(MSG_NO_HOST_DATA);
  }
  if (CsrAddressFields::PseudoOffset::Get(Descriptor->Address) != 0) {
    // The cleared word is what the cache key and the PCI offset below both use.
    Descriptor->Address &= ~CSR_LOW_HALF;
  }
  UINT32 Csr = Descriptor->Address;
  UINT32 Location = Descriptor->Location;
  UINT32 Width = CsrAddressFields::Width::Get(Csr);
  // Set before the cache test, so both paths report the width.
  Descriptor->Attribute = RegAttributeFields::Width::Set(Descriptor->Attribute, Width);

  constexpr UINT32 PAGE = CsrAddressFields::Page::MASK;
  // A hit needs caching enabled plus the same page bits and location word; the register offset is
  // then ORed into the kept base.
  if (Host->CacheEnable != 0 && (Csr & PAGE) == Host->CacheKey && Location == Host->CacheLocation) {
    *Address = static_cast<UINTN>(CsrAddressFields::Offset::Get(Csr) | Host->CacheBase);
    return EFI_SUCCESS;
  }

  UINT32 BoxType = CsrAddressFields::BoxType::Get(Csr);
  UINT32 FunctionalBlock = CsrAddressFields::FunctionalBlock::Get(Csr);
  UINT32 Instance = CsrLocationFields::Instance::Get(Location);
  UINT32 Socket = CsrLocationFields::Socket::Get(Location);
  // Each of these three calls stops on a bad name, so their order decides which message a bad
  // descriptor reports.
  UINT32 Bus = CsrBusNumber(Host, Socket, BoxType, Instance, FunctionalBlock);
  UINT32 Device = CsrDeviceNumber(Host, BoxType, Instance);
  UINT32 Function = CsrFunctionNumber(Host, BoxType, Instance, FunctionalBlock);

  RegAccessDescriptor Pcie = {PciConfigOffset(Bus, Device, Function, Csr), PcieLocationWord(Socket, 0),
                              RegAttribute(REG_TYPE_PCIE, Width), Host};
  // The sum is held in 32 bits, so the segment base plus the offset has to fit below 4 GiB.
  UINT32 Result = SegmentBase(&Pcie) + (Pcie.Address & PCI_CONFIG_ADDRESS_MASK);

  // Refreshed after every full translation, even when CacheEnable is 0, and only one page is kept.
  Host->CacheKey = Csr & PAGE;
  Host->CacheLocation = Location;
  Host->CacheBase = Result & PAGE;
  *Address = static_cast<UINTN>(Result);
  return EFI_SUCCESS;
}

}  // namespace KORVANE_NS
