// The machine routes configuration accesses to the function that answers
// them now: a bridge reprogrammed, a function attached or added, a header
// type changed between two accesses moves the next access with it, however
// often the same bus, device and function were reached before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Machine.h"

using namespace sim;

namespace {

constexpr uint64_t BASE = 0x80000000;
constexpr uint16_t ROOT_VENDOR = 0x1111, BRIDGE_VENDOR = 0x2222, CARD_VENDOR = 0x3333, OTHER_VENDOR = 0x4444;

// A root port at bus 0, device 1 forwarding buses 2-3, with a card at bus 2,
// device 0; a plain function at bus 0, device 2.
struct Rig {
  Machine M;
  std::shared_ptr<PciFunction> Bridge = std::make_shared<PciFunction>(BRIDGE_VENDOR, 0x0001);
  std::shared_ptr<PciFunction> Card = std::make_shared<PciFunction>(CARD_VENDOR, 0x0002);
  std::shared_ptr<PciFunction> Plain = std::make_shared<PciFunction>(ROOT_VENDOR, 0x0003);
  Rig() {
    M.Tracing = false;
    M.EcamBase = BASE;
    Bridge->MakeBridge();
    Bridge->Set(PCI_BRIDGE_SECONDARY_BUS, 1, 2);
    Bridge->Set(PCI_BRIDGE_SUBORDINATE_BUS, 1, 3);
    Bridge->Attach(0, 0, Card);
    M.AddPci(0, 1, 0, Bridge);
    M.AddPci(0, 2, 0, Plain);
  }
  uint16_t Vendor(uint8_t Bus, uint8_t Device, uint8_t Function) {
    return uint16_t(M.MmioRead(M.EcamAddress(Bus, Device, Function, PCI_VENDOR_ID), 2));
  }
};

struct RouteCase {
  const char *Name;
  uint8_t Bus, Device;                 // where the access goes, before and after the change
  uint16_t Before;                     // vendor read there before the change (0xFFFF: nothing answers)
  std::function<void(Rig &)> Change;
  uint16_t After;
};
void PrintTo(const RouteCase &C, std::ostream *Os) { *Os << C.Name; }

class Routes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routes, TheNextAccessGoesWhereTheBusNowSends) {
  const RouteCase &C = GetParam();
  Rig R;
  for (int I = 0; I < 3; I++) EXPECT_EQ(R.Vendor(C.Bus, C.Device, 0), C.Before);
  C.Change(R);
  EXPECT_EQ(R.Vendor(C.Bus, C.Device, 0), C.After);
  PciFunction *Found = R.M.FindPci(C.Bus, C.Device, 0);
  EXPECT_EQ(Found == nullptr ? 0xFFFF : Found->Get(PCI_VENDOR_ID, 2), C.After);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(
        RouteCase{"SecondaryBusWrittenByTheFirmware", 2, 0, CARD_VENDOR,
                  [](Rig &R) { R.M.MmioWrite(R.M.EcamAddress(0, 1, 0, PCI_BRIDGE_SECONDARY_BUS), 1, 3); }, 0xFFFF},
        RouteCase{"BusNumbersWrittenAsOneWord", 4, 0, 0xFFFF,
                  [](Rig &R) { R.M.MmioWrite(R.M.EcamAddress(0, 1, 0, PCI_BRIDGE_PRIMARY_BUS), 4, 0x040400); },
                  CARD_VENDOR},
        RouteCase{"SubordinateBusSetByTheBoard", 4, 0, 0xFFFF,
                  [](Rig &R) {
                    R.Bridge->Set(PCI_BRIDGE_SECONDARY_BUS, 1, 4);
                    R.Bridge->Set(PCI_BRIDGE_SUBORDINATE_BUS, 1, 4);
                  },
                  CARD_VENDOR},
        RouteCase{"FunctionAttachedBehindTheBridge", 2, 5, 0xFFFF,
                  [](Rig &R) { R.Bridge->Attach(5, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9)); }, OTHER_VENDOR},
        RouteCase{"FunctionReplacedBehindTheBridge", 2, 0, CARD_VENDOR,
                  [](Rig &R) { R.Bridge->Attach(0, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9)); }, OTHER_VENDOR},
        RouteCase{"RootFunctionAdded", 0, 7, 0xFFFF,
                  [](Rig &R) { R.M.AddPci(0, 7, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9)); }, OTHER_VENDOR},
        RouteCase{"RootFunctionReplaced", 0, 2, ROOT_VENDOR,
                  [](Rig &R) { R.M.AddPci(0, 2, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9)); }, OTHER_VENDOR},
        RouteCase{"BridgeHeaderWrittenAsAPlainFunction", 2, 0, CARD_VENDOR,
                  [](Rig &R) { R.M.MmioWrite(R.M.EcamAddress(0, 1, 0, PCI_HEADER_TYPE), 1, 0); }, 0xFFFF},
        RouteCase{"PlainFunctionMadeABridge", 2, 0, CARD_VENDOR,
                  [](Rig &R) {
                    R.M.AddPci(0, 1, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9));
                    R.Vendor(2, 0, 0);
                    R.Plain->MakeBridge();
                    R.Plain->Set(PCI_BRIDGE_SECONDARY_BUS, 1, 2);
                    R.Plain->Set(PCI_BRIDGE_SUBORDINATE_BUS, 1, 2);
                    R.Plain->Attach(0, 0, std::make_shared<PciFunction>(OTHER_VENDOR, 9));
                  },
                  OTHER_VENDOR}));

// Two machines route on their own, each to its own functions.
TEST(RoutesPerMachine, AnotherMachineAnswersWithItsOwnFunctions) {
  Rig A;
  EXPECT_EQ(A.Vendor(2, 0, 0), CARD_VENDOR);
  {
    Rig B;
    B.Card->Set(PCI_VENDOR_ID, 2, OTHER_VENDOR);
    EXPECT_EQ(B.Vendor(2, 0, 0), OTHER_VENDOR);
    EXPECT_EQ(A.Vendor(2, 0, 0), CARD_VENDOR);
  }
  EXPECT_EQ(A.Vendor(2, 0, 0), CARD_VENDOR);
}

}  // namespace
