// Each board file field reaches the simulated board: a change to the default
// board shows up in what the firmware did. The cases are JSON patches over
// the default board and a check of the JSON report.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "report/Report.h"
#include "boot/Simulation.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// One board-file field to test: a merge patch over the default board and a check of the first
// boot's JSON report.
struct Wiring {
  const char *Name;
  const char *Patch;  // merged into the default board
  std::function<void(const ordered_json &Boot)> Check;
};
// A case shows as its name in test listings and failures.
void PrintTo(const Wiring &C, std::ostream *Os) { *Os << C.Name; }

// Linear search for a string among a JSON array's elements; an empty array gives false.
bool Contains(const ordered_json &List, const std::string &Value) {
  for (const auto &V : List) {
    if (V == Value) return true;
  }
  return false;
}

// The pre-memory configuration hook's section of one boot's report.
const ordered_json &Configure(const ordered_json &Boot) { return Boot["preMemory"]["configure"]; }

// A transaction count of the configuration hook on the default board.
uint64_t DefaultCount(const char *Kind) {
  // The default board is run once, on the first call, and its first boot is kept for every later
  // comparison.
  static const ordered_json Boot = korvane::ReportJson(korvane::RunBoard(korvane::DefaultBoard()))["boots"][0];
  return Boot["transactions"]["configure"][Kind].get<uint64_t>();
}

const Wiring Cases[] = {
    {"SmbusAbsent", R"({"smbus": {"present": false}})",
     [](const ordered_json &B) {
       EXPECT_TRUE(Configure(B)["smbusMultiplexerWrites"].empty());
       EXPECT_EQ(Configure(B)["card"]["branch"], "none");
       EXPECT_EQ(B["transactions"]["configure"]["smbus"], 0);
     }},
    {"CardEepromFailsAfterThePrefix",
     R"({"smbus": {"devices": [{"address": "0x51", "text": "VUN-TRD6-8P6Q", "failOffsets": [40]}]}})",
     [](const ordered_json &B) { EXPECT_EQ(Configure(B)["card"]["branch"], "none"); }},
    {"BmcByteOtherThan3B", R"({"bmc": {"register7": "0x00"}})",
     [](const ordered_json &B) { EXPECT_EQ(Configure(B)["card"]["branch"], "B"); }},
    {"BmcAbsent", R"({"bmc": {"present": false}})",
     [](const ordered_json &B) {
       EXPECT_EQ(Configure(B)["bmcReport"]["attempts"], 0);
       EXPECT_EQ(Configure(B)["card"]["bmcCardByte"], nullptr);
       EXPECT_EQ(Configure(B)["card"]["branch"], "B");
     }},
    {"BmcFailsTwoReports", R"({"bmc": {"reportFailures": 2}})",
     [](const ordered_json &B) {
       EXPECT_EQ(Configure(B)["bmcReport"]["attempts"], 3);
       EXPECT_TRUE(Configure(B)["bmcReport"]["delivered"].get<bool>());
       // Three report attempts are checked against a delay-pass count of 25 + 250 + 3 * 250.
       EXPECT_EQ(B["transactions"]["configure"]["delayPasses"], 25 + 250 + 3 * 250);
     }},
    {"RevisionOne", R"({"straps": {"revision": 1}})",
     [](const ordered_json &B) {
       bool Flag = false;
       // The revision-one flag must appear among the reported block changes under its field name.
       for (const auto &C : Configure(B)["configBlockChanges"]) Flag = Flag || C["field"] == "RevisionOneFlag";
       EXPECT_TRUE(Flag);
       EXPECT_FALSE(Contains(Configure(B)["pads"]["programmed"], "0x010A0000"));
     }},
    {"StrapQ2ForcesGroupOneSocketZero", R"({"straps": {"q": 2}})",
     [](const ordered_json &B) {
       std::string Value = "unchanged";
       for (const auto &C : Configure(B)["configBlockChanges"]) {
         // If the field is never reported, Value stays "unchanged" and the comparison fails.
         if (C["field"] == "PortGroupCode[1][0]") Value = C["new"];
       }
       EXPECT_EQ(Value, "0x02");
     }},
    {"PadOwnedElsewhereIsNotProgrammed", R"({"pads": [{"pad": "0x010A0003", "ownership": 1}]})",
     [](const ordered_json &B) {
       EXPECT_FALSE(Contains(Configure(B)["pads"]["programmed"], "0x010A0003"));
       EXPECT_TRUE(Contains(Configure(B)["pads"]["programmed"], "0x010A0004"));
     }},
    {"LockedPadIsNeitherProgrammedNorLockedAgain", R"({"pads": [{"pad": "0x010A0004", "configLocked": true}]})",
     [](const ordered_json &B) {
       EXPECT_FALSE(Contains(Configure(B)["pads"]["programmed"], "0x010A0004"));
       EXPECT_FALSE(Contains(Configure(B)["pads"]["locked"], "0x010A0004"));
     }},
    {"UnrecognisedChipsetProgramsNoPad", R"({"chipset": {"lpcDeviceId": "0x9D44"}})",
     [](const ordered_json &B) {
       EXPECT_TRUE(Configure(B)["pads"]["programmed"].empty());
       // With an unrecognised LPC device id no pad is programmed, and the identity record still
       // has this exact text.
       EXPECT_EQ(B["preMemory"]["identity"]["record"], "77 09 01 01");
     }},
    {"CmosAtPowerOn", R"({"cmos": {"0xE8": 7, "0xE9": 2}})",
     [](const ordered_json &B) {
       EXPECT_EQ(B["cmos"]["linkRetryCounterA"]["before"], 7);
       EXPECT_EQ(B["cmos"]["linkRetryCounterB"]["before"], 2);
     }},
    {"SetupItemServiceAbsent", R"({"services": {"setupItemControl": false}})",
     [](const ordered_json &B) {
       EXPECT_FALSE(B["driverPhase"]["setupItems"]["servicePresent"].get<bool>());
       EXPECT_TRUE(B["driverPhase"]["setupItems"]["suppressed"].empty());
     }},
    {"SmbiosServiceAbsent", R"({"services": {"smbiosEdit": false}})",
     [](const ordered_json &B) { EXPECT_TRUE(B["driverPhase"]["slotPruning"]["smbiosDeleted"].empty()); }},
    {"PeiInstallFails", R"({"failures": {"peiInstallPpi": true}})",
     [](const ordered_json &B) {
       EXPECT_EQ(B["preMemory"]["entry"]["status"], "EFI_OUT_OF_RESOURCES");
       EXPECT_FALSE(B["preMemory"]["entry"]["hooksPublished"].get<bool>());
       EXPECT_FALSE(B["preMemory"]["identity"]["ran"].get<bool>());
     }},
    {"DxeCreateEventFails", R"({"failures": {"dxeCreateEvent": true}})",
     [](const ordered_json &B) {
       EXPECT_EQ(B["driverPhase"]["entry"]["status"], "EFI_OUT_OF_RESOURCES");
       EXPECT_TRUE(B["driverPhase"]["setupItems"]["suppressed"].empty());
     }},
    {"SlowerTimeStampCounter", R"({"timer": {"tscHz": 1000000000}})",
     [](const ordered_json &B) {
       double Hz = B["driverPhase"]["tscHz"].get<double>();
       // The calibrated rate must be within 1% of the 1 GHz set in the patch.
       EXPECT_NEAR(Hz, 1e9, 1e7);
     }},
    // Each setting of a model reaches the model: the BMC's failing reads,
    // the sideband bridge, the power-management timer, the driver-phase
    // services and the failing services of both cores.
    {"BmcFailsTwoReadsOfTheCardByte", R"({"bmc": {"readFailures": 2}})",
     [](const ordered_json &B) {
       // Two failed reads are retried and a later read succeeds, so branch A is taken.
       EXPECT_EQ(Configure(B)["card"]["branch"], "A");
       // Each failed read is asked again: two requests more than the default board's.
       EXPECT_EQ(B["transactions"]["configure"]["ipmi"], DefaultCount("ipmi") + 2);
     }},
    {"BmcFailsEveryReadOfTheCardByte", R"({"bmc": {"readFailures": 3}})",
     [](const ordered_json &B) {
       // With three failures no card byte is read at all, so bmcCardByte is null and branch B is
       // taken.
       EXPECT_EQ(Configure(B)["card"]["branch"], "B");
       EXPECT_EQ(Configure(B)["card"]["bmcCardByte"], nullptr);
     }},
    {"SidebandBridgeVisibleNeedsNoUnhiding", R"({"chipset": {"sidebandBridgeHidden": false}})",
     [](const ordered_json &B) { EXPECT_LT(B["transactions"]["configure"]["config"], DefaultCount("config")); }},
    {"SidebandBridgeBusyAfterEachStart", R"({"chipset": {"sidebandBusyReads": 5}})",
     // Each busy status read is one more configuration read.
     [](const ordered_json &B) { EXPECT_EQ(B["transactions"]["configure"]["config"], DefaultCount("config") + 5); }},
    {"SidebandErrorAnswerLocksNoPad", R"({"chipset": {"sidebandResponse": 1}})",
     [](const ordered_json &B) {
       // An error answer from the bridge still lets pads be programmed, but none of them gets
       // locked.
       EXPECT_TRUE(Configure(B)["pads"]["locked"].empty());
       EXPECT_FALSE(Configure(B)["pads"]["programmed"].empty());
     }},
    {"PmTimerStoppedCalibratesZero", R"({"timer": {"pmTimerRunning": false}})",
     [](const ordered_json &B) { EXPECT_EQ(B["driverPhase"]["tscHz"], 0); }},
    {"RegisterAccessProtocolAbsent", R"({"services": {"registerAccess": false}})",
     [](const ordered_json &B) {
       bool Marked = false;
       // Scans the report's guards for the id marking the missing register-access protocol.
       for (const auto &G : B["guards"]) Marked = Marked || G["id"] == "register-access-absent";
       EXPECT_TRUE(Marked);
     }},
    {"TokenProtocolAbsent", R"({"services": {"tokenProtocol": false}})",
     [](const ordered_json &B) {
       EXPECT_EQ(B["driverPhase"]["entry"]["status"], "EFI_NOT_FOUND");
       EXPECT_FALSE(B["driverPhase"]["entry"]["hooksPublished"].get<bool>());
     }},
    {"SlotPruneTriggerNeverFires", R"({"services": {"slotPruneTrigger": false}})",
     [](const ordered_json &B) { EXPECT_TRUE(B["driverPhase"]["slotPruning"]["smbiosDeleted"].empty()); }},
    {"PeiNotifyFails", R"({"failures": {"peiNotifyPpi": true}})",
     [](const ordered_json &B) {
       EXPECT_TRUE(B["preMemory"]["entry"]["stoppedInDeadLoop"].get<bool>());
       EXPECT_FALSE(B["driverPhase"]["ran"].get<bool>());
     }},
    {"PeiAllocateFails", R"({"failures": {"peiAllocatePool": true}})",
     [](const ordered_json &B) { EXPECT_TRUE(B["preMemory"]["entry"]["stoppedInDeadLoop"].get<bool>()); }},
    {"DxeAllocateFails", R"({"failures": {"dxeAllocatePool": true}})",
     [](const ordered_json &B) {
       EXPECT_EQ(B["driverPhase"]["entry"]["status"], "EFI_SUCCESS");
       EXPECT_EQ(B["driverPhase"]["macAddresses"]["status"], "EFI_OUT_OF_RESOURCES");
     }},
    {"VpdNeverReady",
     R"({"pci": [{"bus": "0x16", "device": 0, "vendor": "0x8086", "deviceId": "0x2030", "secondary": "0x17",
                  "linkStatus": "0x43", "behind": [{"device": 0, "vendor": "0x8086", "deviceId": "0x1533",
                  "vpd": {"macText": ["001122334455"], "neverReady": true}, "bar": "0xC0000000",
                  "mac": "00-11-22-33-44-66"}]}]})",
     [](const ordered_json &B) {
       // VPD that never becomes ready fails the MAC lookup with EFI_LOAD_ERROR, and the port's
       // address comes from the register instead.
       const auto &Mac = B["driverPhase"]["macAddresses"];
       EXPECT_EQ(Mac["status"], "EFI_LOAD_ERROR");
       EXPECT_EQ(Mac["nicClass"], 0);
       EXPECT_EQ(Mac["ports"][0]["address"], "00-11-22-33-44-66");
       EXPECT_EQ(Mac["ports"][0]["source"], "register");
     }},
};

class BoardWiring : public ::testing::TestWithParam<Wiring> {};

TEST_P(BoardWiring, FieldReachesTheBoard) {
  // merge_patch merges objects key by key, but an array in the patch replaces the default's array
  // whole. So the "pads" and "pci" patches set the full list.
  json Doc = json::parse(korvane::DefaultBoardJson());
  Doc.merge_patch(json::parse(GetParam().Patch));
  // The patched text goes back through ParseBoard, so a bad patch fails with the same validation
  // errors a board file would. The errors name "patched default board" as the file.
  korvane::Board B = korvane::ParseBoard(Doc.dump(), "patched default board");
  korvane::RunResult Run = korvane::RunBoard(B);
  // Asserted before indexing, so a run with no boots stops the test instead of reading past the
  // list.
  ASSERT_FALSE(Run.Boots.empty());
  ordered_json Report = korvane::ReportJson(Run);
  // Every check sees only the first boot.
  GetParam().Check(Report["boots"][0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardWiring, ::testing::ValuesIn(Cases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
