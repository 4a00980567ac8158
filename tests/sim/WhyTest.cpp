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

// The address hook: a port that read its controller although the VPD was
// read names the entry that failed and why; a VPD whose walk stopped names
// the tag or the resource; a root port that forwards nothing, or a location
// token naming a place where nothing answers, says so.
TEST(Why, AddressHookNamesTheVpdFaultAndTheEntry) {
  // A raw VPD image: the identifier string "KV", then Tail.
  auto Vpd = [](const std::string &Tail) {
    return [Tail](json &D) { D["pci"][0]["behind"][0]["vpd"] = {{"bytes", "82 02 00 4B 56 " + Tail}}; };
  };
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    Lines Expected;
  };
  const Case Cases[] = {
      {"CountTooShort", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["count"] = 2; },
       {"ports 2, 3 read their controller instead of the VPD text: the VPD's entry count (VA \"2\") gives 2 "
        "entries, none for ports 2 and 3"}},
      {"EntryNotHex", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][1] = "001B21A0B0CG"; },
       {"port 1 read its controller instead of the VPD text: its VPD entry \"001B21A0B0CG\" is not twelve "
        "hexadecimal digits (character 12 is \"G\")"}},
      {"EntryShort", [](json &D) { D["pci"][0]["behind"][0]["vpd"]["macText"][3] = "001B21"; },
       {"port 3 read its controller instead of the VPD text: its VPD entry \"001B21\" is 6 characters long, not "
        "twelve hexadecimal digits"}},
      // A VPD-R resource with one V2 entry and no VA keyword.
      {"NoCount", Vpd("90 0F 00 56 32 0C 30 30 31 42 32 31 41 30 42 30 43 30 78"),
       {"ports 0, 1, 2, 3 read their controller instead of the VPD text: the VPD has no VA keyword, so its entry "
        "count is 0"}},
      {"NoV2", Vpd("90 07 00 56 41 01 34 58 58 00 78"),
       {"ports 0, 1, 2, 3 read their controller instead of the VPD text: the VPD's read-only resource has no V2 "
        "field, so it holds no address entries"}},
      {"UnknownTag", Vpd("84 03 00 01 02 03 78"),
       {"network addresses returned EFI_INVALID_PARAMETER: the VPD resource at address 0x0005 of 17:00.0 has tag "
        "0x84, not VPD-R (0x90), VPD-W (0x91) or the end tag (0x78), so every port read its registers"}},
      {"FirstTagNotIdentifier",
       [](json &D) { D["pci"][0]["behind"][0]["vpd"] = {{"bytes", "90 02 00 4B 56 78"}}; },
       {"network addresses returned EFI_NOT_FOUND: the VPD at 17:00.0 begins with tag 0x90, not the identifier "
        "string tag 0x82, so every port read its registers"}},
      {"ResourcePastTheAddressSpace", Vpd("90 FF 7F 56 41 01 34"),
       {"network addresses returned EFI_INVALID_PARAMETER: the VPD resource at address 0x0005 of 17:00.0 (tag "
        "0x90, length 0x7FFF) runs past the VPD's 32 KiB address space, so every port read its registers"}},
      // Token 104 names a bridge whose bus numbers were never programmed.
      {"RootPortForwardsNothing",
       [](json &D) {
         D["pci"].push_back({{"bus", "0x16"}, {"device", 5}, {"vendor", "0x8086"}, {"deviceId", "0x2035"},
                             {"bridge", true}, {"linkStatus", "0x43"}});
         D["tokens"]["104"] = "0x00110028";
       },
       {"nothing written: root port 16:05.0 (token 104 = 0x00110028, its bus from token 121 = 0x0000000016001600) "
        "leads nowhere, its secondary bus number reads 0x00: the bridge forwards no bus, so the hook touched no "
        "controller (bus 0 holds the chipset's own devices)"}},
      // Token 104 names a device that is not there; the link check's
      // retries are used up, so the boot goes on to the address hook.
      {"LocationTokenNamesNothing",
       [](json &D) {
         D["tokens"]["104"] = "0x00110030";
         D["cmos"] = {{"0xE8", 5}};
       },
       {"no device answers at 16:06.0 (token 104 = 0x00110030, its bus from token 121 = 0x0000000016001600): its "
        "bus numbers read as all ones, so the hook took bus 0xFF for the controllers behind it",
        "network addresses returned EFI_LOAD_ERROR: no VPD read was started: the capabilities pointer of FF:00.0 "
        "read 0xFF, capability identifiers 0xFF (VPD is 0x03)"}},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched(C.Patch);
    EXPECT_EQ(WhyOf(R.Boots.back(), "addresses"), C.Expected) << C.Name;
  }
  // Revision 1 reads the VPD and does not use it.
  EXPECT_EQ(WhyOf(RunExample("rev1-register-path").Boots[0], "addresses"),
            Lines{"every port read its controller: on board revision 1 the firmware reads the VPD but does not use "
                  "its text"});
}

// Device location tokens read after the address hook: 45 and 96 mark a
// device absent (its setup items suppressed); 122 names the root port the
// SAS controller sits behind, where nothing may answer.
TEST(Why, LocationTokensOfTheSetupItemsAndTheSlotsNameTheirDevice) {
  struct Case {
    const char *Name;
    std::function<void(json &)> Patch;
    Lines Setup, Slots;
  };
  const Case Cases[] = {
      {"Token45MarksAbsent", [](json &D) { D["tokens"]["45"] = "0x88888888"; },
       {"items 0x5DD and 0x5DE suppressed: token 45 reads 0x88888888, the location that marks its device absent"},
       {}},
      {"Token96MarksAbsent", [](json &D) { D["tokens"]["96"] = "0x88888888"; },
       {"items 0x5DF and 0x5E0 suppressed: token 96 reads 0x88888888, the location that marks its device absent"},
       {}},
      // Another location: the items stay.
      {"Token45ElsewhereKeepsItsItems", [](json &D) { D["tokens"]["45"] = "0x88888880"; }, {}, {}},
      {"Token122NamesAnAbsentPort", [](json &D) { D["tokens"]["122"] = "0x00130030"; }, {},
       {"SAS controller taken as absent: token 122 = 0x00130030 names root port 16:06.0, where no device answers "
        "(its secondary bus read as 0xFF); nothing answers at FF:00.0, so the slots were pruned as on a board "
        "without it"}},
      {"NothingBehindThePortToken122Names", [](json &D) { D["pci"][2].erase("behind"); }, {},
       {"SAS controller taken as absent: token 122 = 0x00130018 names root port 16:03.0, secondary bus 0x19; nothing "
        "answers at 19:00.0, so the slots were pruned as on a board without it"}},
      {"AnotherDeviceBehindThePort", [](json &D) { D["pci"][2]["behind"][0]["deviceId"] = "0x0097"; }, {},
       {"SAS controller taken as absent: token 122 = 0x00130018 names root port 16:03.0, secondary bus 0x19; the "
        "device at 19:00.0 is 0x1000:0x0097, not the SAS controller 0x1000:0x005D, so the slots were pruned as on "
        "a board without it"}},
  };
  for (const Case &C : Cases) {
    korvane::RunResult R = RunPatched(C.Patch);
    EXPECT_EQ(WhyOf(R.Boots.back(), "setup"), C.Setup) << C.Name;
    EXPECT_EQ(WhyOf(R.Boots.back(), "slots"), C.Slots) << C.Name;
  }
}

// A link check at a root port where nothing answers reads all ones and says
// so.
TEST(Why, LinkCheckAtAnAbsentPortSaysNothingAnswers) {
  korvane::RunResult R = RunPatched([](json &D) { D["tokens"]["104"] = "0x00110030"; });
  EXPECT_EQ(WhyOf(R.Boots[0], "link"),
            Lines{"link-training recovery: root port 16:06.0 link status 0xFF (trained: 0x43; no device answers "
                  "there, so the read gave all ones); CMOS 0xE8 0 -> 1, 0xE9 0 -> 0; reset requested"});
}

}  // namespace
