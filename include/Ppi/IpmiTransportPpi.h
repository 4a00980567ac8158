// IPMI transport PPI of the platform's BMC support: the pre-memory path to the
// baseboard management controller. Only SendCommand is called by this board
// layer; the members before it keep their positions.
#pragma once
#include "IndustryStandard/Ipmi.h"
#include "Uefi/UefiBaseType.h"

#define IPMI_TRANSPORT_PPI_GUID {0x8122CEBD, 0xF4FD, 0x4EA8, {0x97, 0x6C, 0xF0, 0x03, 0xAD, 0xDC, 0x4C, 0xB4}}
// One copy in an image however many files look the interface up.
inline constexpr EFI_GUID IpmiTransportPpiGuid = IPMI_TRANSPORT_PPI_GUID;

struct IPMI_TRANSPORT_PPI;

// Sends one request to the BMC. ResponseDataSize holds the capacity of
// ResponseData on entry and the number of response bytes on return. On
// EFI_SUCCESS the BMC has carried out the command and ResponseData holds its
// data bytes (the completion code is not part of them).
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IPMI_TRANSPORT_PPI *This, UINT8 NetFunction, UINT8 Lun,
                                              UINT8 Command, UINT8 *CommandData, UINT32 CommandDataSize,
                                              UINT8 *ResponseData, UINT8 *ResponseDataSize);

struct IPMI_TRANSPORT_PPI {
  VOID *Slot0;
  VOID *Slot1;
  VOID *Slot2;
  IPMI_SEND_COMMAND SendCommand;  // 3
};
static_assert(__builtin_offsetof(IPMI_TRANSPORT_PPI, SendCommand) == 3 * sizeof(VOID *), "");
#if defined(__i386__)
static_assert(__builtin_offsetof(IPMI_TRANSPORT_PPI, SendCommand) == 12, "SendCommand at byte 12 on IA-32");
#endif
