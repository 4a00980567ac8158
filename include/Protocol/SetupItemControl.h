// The platform's setup-item service: it hides setup-menu items, named by a
// form-set name and an opaque item number, from the setup browser.
#pragma once
#include "Uefi/UefiBaseType.h"

#define SETUP_ITEM_CONTROL_GUID {0x41EADC00, 0x8DB2, 0x4BFE, {0xB0, 0xEA, 0xCB, 0xAA, 0xE7, 0xF4, 0xD3, 0x1B}}

// Name: NUL-terminated single-byte string. Item: the service's own item
// number, passed in a native-width argument.
typedef EFI_STATUS(EFIAPI *SETUP_SUPPRESS_ITEM)(const CHAR8 *Name, UINTN Item);

// Only the first member is called by this board layer.
struct SETUP_ITEM_CONTROL {
  SETUP_SUPPRESS_ITEM SuppressSetupItem;  // 0
};
static_assert(__builtin_offsetof(SETUP_ITEM_CONTROL, SuppressSetupItem) == 0, "");
