// The report's why lines: each one comes from traffic of the boot (the
// EEPROMs that answered, the BMC byte read, the VPD handshakes and the
// capability list read, the link status bytes read before a reset request).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "report/WhyLines.h"
#include "boot/Simulation.h"

namespace {

using nlohmann::json;

const std::string SourceDir = KORVANE_SOURCE_DIR;

std::vector<std::string> WhyOf(const korvane::BootResult &B, const std::string &Section) {
  std::vector<std::string> Out;
  for (const korvane::WhyLine &L : korvane::WhyLines(B)) {
    if (L.Section == Section) Out.push_back(L.Text);
  }
  return Out;
}

korvane::RunResult RunPatched(const std::function<void(json &)> &Patch) {
  json Doc = json::parse(korvane::DefaultBoardJson());
  Patch(Doc);
  return korvane::RunBoard(korvane::ParseBoard(Doc.dump(), "patched"));
}

korvane::RunResult RunExample(const std::string &Name) {
  return korvane::RunBoard(korvane::LoadBoardFile(SourceDir + "/examples/" + Name + ".json"));
}

using Lines = std::vector<std::string>;

TEST(Why, ABootThatTookEveryPathHasNone) {
  EXPECT_TRUE(korvane::WhyLines(korvane::RunBoard(korvane::DefaultBoard()).Boots[0]).empty());
}

TEST(Why, CardBranchNotTakenOrNotA) {
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    std::string Line;
  };
  const Case Cases[] = {
      {"BmcByte", [](json &D) { D["bmc"]["register7"] = "0x00"; },
       "branch B, not A: the BMC card byte read 0x00, not 0x3B"},
      {"BmcReadsFail", [](json &D) { D["bmc"]["readFailures"] = 3; },
       "branch B, not A: the BMC card byte could not be read (3 reads failed)"},
      {"NoIpmiTransport", [](json &D) { D["bmc"] = {{"present", false}}; },
       "branch B, not A: no IPMI transport was found, so the BMC card byte was never asked for"},
      {"NameUnknown", [](json &D) { D["smbus"]["devices"][1]["text"] = "VUN-TRD6-4K8"; },
       "no card branch: the card EEPROMs that answered (0x50 FRU product \"KV-BACKPLANE-12\", not decoded (the "
       "firmware decodes the FRU form only from the last address, 0x57), 0x51 \"VUN-TRD6-4K8\") gave the firmware none "
       "of the known card names (VUN-TRD6-8P6Q, VUN-TRD6-4K4 R1.00, VUN-TRD6-4K4)"},
      // A known name in FRU form at an address the firmware does not decode
      // the FRU form from.
      {"KnownNameInFruFormNotLast",
       [](json &D) {
         D["smbus"]["devices"] = json::array({{{"address", "0x52"}, {"fru", {{"manufacturer", "KORVANE"}, {"product", "VUN-TRD6-8P6Q"}}}}});
       },
       "no card branch: the card EEPROMs that answered (0x52 FRU product \"VUN-TRD6-8P6Q\", not decoded (the firmware "
       "decodes the FRU form only from the last address, 0x57)) gave the firmware none of the known card names "
       "(VUN-TRD6-8P6Q, VUN-TRD6-4K4 R1.00, VUN-TRD6-4K4)"},
      // At the last address, with the FRU type bits set: the firmware takes
      // the length byte whole and ends with an empty name.
      {"FruTypeBitsAtTheLastAddress",
       [](json &D) {
         D["smbus"]["devices"] = json::array(
             {{{"address", "0x57"}, {"fru", {{"manufacturer", "KORVANE"}, {"product", "VUN-TRD6-8P6Q"}, {"typeBits", "0xC0"}}}}});
       },
       "no card branch: the card EEPROMs that answered (0x57 FRU product \"VUN-TRD6-8P6Q\", decoded by the firmware as "
       "an empty name (it takes the field's length byte whole, type bits included)) gave the firmware none of the "
       "known card names (VUN-TRD6-8P6Q, VUN-TRD6-4K4 R1.00, VUN-TRD6-4K4)"},
      {"NoEeprom", [](json &D) { D["smbus"]["devices"] = json::array(); },
       "no card branch: no card EEPROM answered (8 addresses tried from 0x50)"},
      {"NoSmbus", [](json &D) { D["smbus"]["present"] = false; },
       "no card branch: no SMBus transfer took place, so no card EEPROM was read"},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched(C.Patch);
    EXPECT_EQ(WhyOf(R.Boots[0], "card"), Lines{C.Line}) << C.Name;
  }
}

TEST(Why, AddressHookErrorNamesTheVpdReadThatFailedAndWhere) {
  korvane::RunResult R = RunExample("rev10-split-registers");
  EXPECT_EQ(WhyOf(R.Boots[0], "addresses"),
            Lines{"network addresses returned EFI_LOAD_ERROR: the VPD read of address 0x0000 at 51:00.0 (address "
                  "register 0xD2) saw no completion flag in 10,002 polls"});
  // A read that is answered late enough still completes: no line.
  korvane::RunResult Late = RunPatched([](json &D) {
    D["pci"][0]["behind"][0]["vpd"]["readyAfterPolls"] = 10001;
  });
  EXPECT_EQ(Late.Boots[0].MacStatus, 0u);
  EXPECT_TRUE(WhyOf(Late.Boots[0], "addresses").empty());
}

TEST(Why, AddressHookErrorWithoutAVpdCapabilitySaysSo) {
  korvane::RunResult R = RunExample("rev5-serial-number");
  EXPECT_EQ(WhyOf(R.Boots[0], "addresses"),
            Lines{"network addresses returned EFI_LOAD_ERROR: no VPD read was started: the capabilities pointer of "
                  "30:00.0 read 0x00 (no list)"});
}

TEST(Why, LinkTrainingRecoveryNamesThePortItsStatusAndTheCounter) {
  korvane::RunResult R = RunExample("rev7-link-retries");
  ASSERT_EQ(R.Boots.size(), 3u);
  EXPECT_EQ(WhyOf(R.Boots[0], "link"),
            Lines{"link-training recovery: root port 00:03.0 link status 0x00 (trained: 0x43); CMOS 0xE8 3 -> 4, "
                  "0xE9 0 -> 0; reset requested"});
  EXPECT_EQ(WhyOf(R.Boots[2], "link"),
            Lines{"link not trained, no reset: root port 00:03.0 link status 0x00 (trained: 0x43); CMOS 0xE8 5 -> 5, "
                  "0xE9 0 -> 0"});
}

// Revision 12 checks two ports: the one token 104 names, then device 0 of
// its bus once the expected device answers behind it. The line names the
// port whose status read led to the reset request, read before the request,
// even where a second read follows it (the module goes on after the write).
TEST(Why, LinkTrainingOnRevision12NamesThePortReadBeforeTheResetRequest) {
  struct Case {
    const char *Name;
    const char *AtPort02, *AtPort00;  // link status of 16:02.0 and 16:00.0
    std::string Line;
  };
  const Case Cases[] = {
      {"FirstCheckAtDevice2", "0x00", "0x43",
       "link-training recovery: root port 16:02.0 link status 0x00 (trained: 0x43); CMOS 0xE8 0 -> 1, 0xE9 0 -> 0; "
       "reset requested"},
      {"SecondCheckAtDevice0", "0x43", "0x41",
       "link-training recovery: root port 16:00.0 link status 0x41 (trained: 0x43); CMOS 0xE8 0 -> 0, 0xE9 0 -> 1; "
       "reset requested"},
      {"BothFailTheFirstDecides", "0x00", "0x41",
       "link-training recovery: root port 16:02.0 link status 0x00 (trained: 0x43); CMOS 0xE8 0 -> 1, 0xE9 0 -> 1; "
       "reset requested"},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched([&](json &D) {
      D["tokens"]["104"] = "0x00001610";  // bus 0x16, device 2
      D["pci"][0]["linkStatus"] = C.AtPort00;
      D["pci"][1]["linkStatus"] = C.AtPort02;
    });
    ASSERT_EQ(R.Boots[0].Why.ResetWritten, true) << C.Name;
    EXPECT_EQ(WhyOf(R.Boots[0], "link"), Lines{C.Line}) << C.Name;
  }
}

}  // namespace
