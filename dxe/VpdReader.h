// Reader of the station-address text kept in the onboard network
// controller's PCI Vital Product Data (VPD).
//
// The VPD is read a dword at a time through the VPD capability's address
// register (16-bit, capability offset 2, bit 15 the completion flag) and
// data register (32-bit, capability offset 4) into a pool image, and its
// resources are walked: the identifier string first, then read-only (VPD-R)
// and read-write (VPD-W) resources up to the end tag. The "VA" keyword of a
// VPD-R resource gives the number of address entries as one ASCII digit;
// the entries are the "V2" field and the fields that follow it, each copied
// into MacTextArea entry k (bytes 12k to 12k + 11).
#pragma once
#include "Uefi/UefiBaseType.h"
#include "IndustryStandard/Pci.h"

namespace KORVANE_NS {

// Size of the caller's text area: 20 entries of 12 characters.
constexpr UINTN MAC_TEXT_ENTRY_SIZE = 12;
constexpr UINTN MAC_TEXT_ENTRIES = 20;
constexpr UINTN MAC_TEXT_AREA_SIZE = MAC_TEXT_ENTRY_SIZE * MAC_TEXT_ENTRIES;

// The image buffer the VPD is read into, VPD address a at offset a.
constexpr UINTN VPD_IMAGE_SIZE = 0x10000;
// VPD addresses are 15 bits wide.
constexpr UINT32 VPD_ADDRESS_LIMIT = PCI_VPD_ADDRESS_LIMIT;

// The VPD reader's working record, one per read.
struct VpdWorkRecord {
  CHAR8 Signature[4];  // "_VPD"
  UINT16 Version;      // 2
  UINT16 TotalLength;  // bytes walked, end tag included, once the walk ends
  UINT16 ImageOffset;  // where the image starts in the buffer
  UINT8 EntryCount;    // address entries announced by "VA"
  UINT8 *Image;        // VPD_IMAGE_SIZE bytes
};

// Reads the VPD of device 0, function 0 on Bus and copies its address
// entries into Area (MAC_TEXT_AREA_SIZE bytes). Statuses: the pool's error
// when the image cannot be allocated; EFI_LOAD_ERROR without a VPD
// capability or when any VPD read times out; EFI_NOT_FOUND when the VPD
// does not start with an identifier string; EFI_INVALID_PARAMETER for an
// unknown resource tag or a walk that runs past the VPD address space.
EFI_STATUS ReadVpdMacText(UINT8 Bus, UINT8 *Area);

// One VPD read: the dword at Address (below VPD_ADDRESS_LIMIT) through the
// capability's address register at AddressRegister. Out is written only on
// success; EFI_LOAD_ERROR when the flag is not seen within 10,002 polls.
EFI_STATUS VpdReadDword(UINTN AddressRegister, UINT16 Address, UINT32 *Out);

// Reads and walks the VPD resources into Record's image and copies the
// address entries into Area.
EFI_STATUS ParseVpdMacEntries(UINTN AddressRegister, VpdWorkRecord *Record, UINT8 *Area);

}  // namespace KORVANE_NS
