// The embedded default board: the same text as examples/default.json (a test
// keeps the two equal), so that the documented example is what runs.
#include "boardfile/Board.h"

namespace korvane {

// Returns a function-local static, built on the first call and kept until the program ends, so
// callers may hold the reference.
const std::string &DefaultBoardJson() {
  // The raw string with the json delimiter needs no escaping of its quotes. The text begins with a
  // newline. Its values fall inside the readers' ranges, for example revision 12 within
  // ReadStraps' 0..15. Token 36 is given as an object, so ReadTokens stores it as a byte block.
  // Every SMBIOS entry is type 9 or 40 without formatted bytes, so ReadSmbios builds their bytes.
  // Each type 40 entry refers to a handle among the type 9 entries.
  static const std::string Text = R"json(
{
  "name": "default",
  "description": "Revision 12: two dual-function network controllers (VPD text on the first), card VUN-TRD6-8P6Q with the BMC answering 0x3B, trained links, SAS controller fitted, SMBIOS slots with additional-information structures, setup-item service present.",
  "straps": { "revision": 12, "p": 0, "q": 0 },
  "chipset": { "lpcDeviceId": "0xA1C6" },
  "configBlock": {
    "portKindSelect": { "3": 1, "4": 0, "26": 1, "27": 0, "28": 1, "29": 1 }
  },
  "tokens": {
    "117": "0x80000000",
    "121": "0x0000000016001600",
    "104": "0x00110000",
    "122": "0x00130018",
    "36": { "block": "4B 56 53 54 41 52 54 55 50 00 01 02 03 04 05 06" }
  },
  "smbus": {
    "devices": [
      { "address": "0x50", "fru": { "manufacturer": "KORVANE", "product": "KV-BACKPLANE-12" } },
      { "address": "0x51", "text": "VUN-TRD6-8P6Q" }
    ]
  },
  "bmc": { "register7": "0x3B" },
  "pci": [
    {
      "bus": "0x16", "device": 0, "vendor": "0x8086", "deviceId": "0x2030",
      "secondary": "0x17", "linkStatus": "0x43",
      "behind": [
        {
          "device": 0, "function": 0, "vendor": "0x8086", "deviceId": "0x1572",
          "subsystemVendor": "0x4B56", "subsystem": "0x091F",
          "vpd": { "macText": ["001B21A0B0C0", "001B21A0B0C1", "001B21A0B0D0", "001B21A0B0D1"] },
          "bar": "0xC0000000", "mac": "00-1B-21-10-00-00", "splitMacRegisters": true
        },
        {
          "device": 0, "function": 1, "vendor": "0x8086", "deviceId": "0x1572",
          "subsystemVendor": "0x4B56", "subsystem": "0x091F",
          "bar": "0xC0400000", "mac": "00-1B-21-10-00-01", "splitMacRegisters": true
        }
      ]
    },
    {
      "bus": "0x16", "device": 2, "vendor": "0x8086", "deviceId": "0x2032",
      "secondary": "0x18", "linkStatus": "0x43",
      "behind": [
        {
          "device": 0, "function": 0, "vendor": "0x8086", "deviceId": "0x1572",
          "subsystemVendor": "0x4B56", "subsystem": "0x091F",
          "bar": "0xC0800000", "mac": "00-1B-21-10-00-02", "splitMacRegisters": true
        },
        {
          "device": 0, "function": 1, "vendor": "0x8086", "deviceId": "0x1572",
          "subsystemVendor": "0x4B56", "subsystem": "0x091F",
          "bar": "0xC0C00000", "mac": "00-1B-21-10-00-03", "splitMacRegisters": true
        }
      ]
    },
    {
      "bus": "0x16", "device": 3, "vendor": "0x8086", "deviceId": "0x2033",
      "secondary": "0x19", "linkStatus": "0x43",
      "behind": [
        { "device": 0, "vendor": "0x1000", "deviceId": "0x005D", "subsystemVendor": "0x4B56", "subsystem": "0x0809" }
      ]
    }
  ],
  "cmos": { "0xE8": 0, "0xE9": 0 },
  "smbios": [
    { "type": 9, "handle": "0x0900", "slotId": 1 },
    { "type": 9, "handle": "0x0901", "slotId": 2 },
    { "type": 9, "handle": "0x0902", "slotId": 3 },
    { "type": 9, "handle": "0x0903", "slotId": 4 },
    { "type": 9, "handle": "0x0904", "slotId": 5 },
    { "type": 9, "handle": "0x0905", "slotId": 6 },
    { "type": 40, "handle": "0x2800", "refersTo": "0x0903" },
    { "type": 40, "handle": "0x2801", "refersTo": "0x0903" },
    { "type": 40, "handle": "0x2802", "refersTo": "0x0904" },
    { "type": 40, "handle": "0x2803", "refersTo": "0x0905" }
  ],
  "services": { "setupItemControl": true, "smbiosEdit": true, "slotPruneTrigger": true }
}
)json";
  // Every call returns the same object; the text is never rebuilt.
  return Text;
}

}  // namespace korvane
