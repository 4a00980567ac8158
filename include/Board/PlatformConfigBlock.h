// Layout of the platform's configuration block as the board configuration
// hook reads and writes it. The block belongs to the platform and is larger
// than this; only the fields below are touched. All offsets are bytes from the
// start of the block, multi-byte fields little-endian.
#pragma once
#include "KorvaneBase.h"

namespace PlatformConfigBlock {

// A byte holding this value has not been set by the platform.
constexpr UINT8 UNSET = 0xFF;

// Per-port arrays: one byte for each of the 84 ports.
constexpr UINTN PORT_COUNT = 84;

// Root-port map: entry k is enabled by a byte and names a 16-bit port index.
constexpr UINTN PORT_MAP_ENABLE = 0x000;  // + k
constexpr UINTN PORT_MAP_PORT = 0x048;    // + 2k, 16 bits
constexpr UINTN PortMapEnable(UINTN Entry) { return PORT_MAP_ENABLE + Entry; }
constexpr UINTN PortMapPort(UINTN Entry) { return PORT_MAP_PORT + 2 * Entry; }

// Per-port settings written by SetPortConfig (+ port index).
constexpr UINTN PORT_SETTING_A = 0x204;
constexpr UINTN PORT_SETTING_B = 0x258;
constexpr UINTN PORT_SETTING_C = 0x2AC;
constexpr UINTN PORT_SETTING_D = 0x300;
constexpr UINTN PORT_SETTING_E = 0x3A8;
constexpr UINTN PORT_SETTING_F = 0x3FC;
constexpr UINTN PORT_SETTING_G = 0x91B;
constexpr UINTN PORT_SETTING_H = 0x96F;
constexpr UINTN PORT_SETTING_I = 0x9C3;

// Port group codes: group g = 0..4, socket s = 0..3.
constexpr UINTN PORT_GROUP_CODE = 0x4A4;
constexpr UINTN PortGroupCode(UINTN Group, UINTN Socket) { return PORT_GROUP_CODE + 4 * Group + Socket; }

constexpr UINTN REVISION_ONE_FLAG = 0x826;

// The platform's choice of port kind: 0 selects kind 4, anything else kind 3.
constexpr UINTN PORT_KIND_SELECT_3 = 0x11FD;
constexpr UINTN PORT_KIND_SELECT_4 = 0x11FE;
constexpr UINTN PORT_KIND_SELECT_26 = 0x120B;
constexpr UINTN PORT_KIND_SELECT_27 = 0x120C;
constexpr UINTN PORT_KIND_SELECT_28 = 0x120D;
constexpr UINTN PORT_KIND_SELECT_29 = 0x120E;

constexpr UINTN FIXED_ENABLE_FLAG = 0x12CD;

// The block reaches at least this far.
constexpr UINTN MINIMUM_SIZE = FIXED_ENABLE_FLAG + 1;

static_assert(PortMapPort(15) == 0x066 && PortMapPort(20) == 0x070 && PortMapPort(38) == 0x094 &&
                  PortMapPort(41) == 0x09A,
              "map entries used by the board");
static_assert(PortGroupCode(4, 1) == 0x4B5, "last group code touched");

// The fields above by name, for programs that show the block (the module
// itself uses the constants). Each row is Count elements of Width bytes from
// Offset, element i named Name[First + i], or Name[i / Row][i % Row] when Row
// is not 0; a row with Count 0 is one field of Width bytes named Name.
struct Field {
  const char *Name;
  UINTN Offset;
  UINT8 Width;
  UINT8 Count;
  UINT8 First;
  UINT8 Row;
};

// The port map holds 42 port indexes; its enable bytes reach up to them.
constexpr UINT8 PORT_MAP_ENTRIES = 42;
constexpr UINT8 PORT_MAP_ENABLE_BYTES = PORT_MAP_PORT - PORT_MAP_ENABLE;
constexpr UINT8 PORT_GROUPS = 5;
constexpr UINT8 PORT_GROUP_SOCKETS = 4;

inline constexpr Field FIELDS[] = {
    {"PortMapEnable", PORT_MAP_ENABLE, 1, PORT_MAP_ENABLE_BYTES, 0, 0},
    {"PortMapPort", PORT_MAP_PORT, 2, PORT_MAP_ENTRIES, 0, 0},
    {"PortSettingA", PORT_SETTING_A, 1, PORT_COUNT, 0, 0},
    {"PortSettingB", PORT_SETTING_B, 1, PORT_COUNT, 0, 0},
    {"PortSettingC", PORT_SETTING_C, 1, PORT_COUNT, 0, 0},
    {"PortSettingD", PORT_SETTING_D, 1, PORT_COUNT, 0, 0},
    {"PortSettingE", PORT_SETTING_E, 1, PORT_COUNT, 0, 0},
    {"PortSettingF", PORT_SETTING_F, 1, PORT_COUNT, 0, 0},
    {"PortGroupCode", PORT_GROUP_CODE, 1, PORT_GROUPS * PORT_GROUP_SOCKETS, 0, PORT_GROUP_SOCKETS},
    {"RevisionOneFlag", REVISION_ONE_FLAG, 1, 0, 0, 0},
    {"PortSettingG", PORT_SETTING_G, 1, PORT_COUNT, 0, 0},
    {"PortSettingH", PORT_SETTING_H, 1, PORT_COUNT, 0, 0},
    {"PortSettingI", PORT_SETTING_I, 1, PORT_COUNT, 0, 0},
    {"PortKindSelect", PORT_KIND_SELECT_3, 1, 2, 3, 0},
    {"PortKindSelect", PORT_KIND_SELECT_26, 1, 4, 26, 0},
    {"FixedEnableFlag", FIXED_ENABLE_FLAG, 1, 0, 0, 0},
};

constexpr bool FieldsInBlockOrderApart() {
  for (UINTN I = 1; I < sizeof(FIELDS) / sizeof(FIELDS[0]); I++) {
    const Field &Before = FIELDS[I - 1];
    if (Before.Offset + Before.Width * (Before.Count == 0 ? 1 : Before.Count) > FIELDS[I].Offset) return false;
  }
  return true;
}
static_assert(FieldsInBlockOrderApart(), "one name for each byte, in block order");
static_assert(PORT_KIND_SELECT_4 == PORT_KIND_SELECT_3 + 1 && PORT_KIND_SELECT_27 == PORT_KIND_SELECT_26 + 1 &&
                  PORT_KIND_SELECT_28 == PORT_KIND_SELECT_26 + 2 && PORT_KIND_SELECT_29 == PORT_KIND_SELECT_26 + 3,
              "port kind selects of neighbouring ports are neighbouring bytes");
static_assert(PortGroupCode(PORT_GROUPS - 1, PORT_GROUP_SOCKETS - 1) == PORT_GROUP_CODE + PORT_GROUPS * PORT_GROUP_SOCKETS - 1,
              "group codes are rows of four sockets");

}  // namespace PlatformConfigBlock
