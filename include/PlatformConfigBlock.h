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

}  // namespace PlatformConfigBlock
