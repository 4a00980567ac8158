/*
 * Writes one port's entries in a configuration block where each setting is a byte array indexed by
 * port, starting at its PORT_SETTING_ offset.
 */
#include "PortConfig.h"

#include "Board/PlatformConfigBlock.h"

namespace KORVANE_NS {

using namespace PlatformConfigBlock;

VOID SetPortConfig(UINT8 *Block, UINTN Port, UINT8 PortSettingH, UINT8 PortSettingI, UINT8 Kind) {
  Block[PORT_SETTING_A + Port] = 1;
  Block[PORT_SETTING_D + Port] = 1;
  Block[PORT_SETTING_C + Port] = 1;
  // Any Kind other than PORT_KIND_DEFAULT takes the else branch, not only PORT_KIND_SELECTED.
  if (Kind == PORT_KIND_DEFAULT) {
    Block[PORT_SETTING_F + Port] = 1;
    Block[PORT_SETTING_E + Port] = 1;
    Block[PORT_SETTING_B + Port] = 0;
  } else {
    Block[PORT_SETTING_F + Port] = 0;
    Block[PORT_SETTING_B + Port] = 1;
  }
  Block[PORT_SETTING_H + Port] = PortSettingH;
  Block[PORT_SETTING_G + Port] = 1;
  Block[PORT_SETTING_I + Port] = PortSettingI;
}

}  // namespace KORVANE_NS
