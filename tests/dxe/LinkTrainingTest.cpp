// Link-training recovery: the CMOS retry counters, the reset request, the
// second check behind the port on revision 12, and boots across the reset.
#include "Board/BoardIoMap.h"
#include "DxeFixture.h"
#include "ConfigTokenAccess.h"

using namespace KorvaneDxe;
using namespace sim;

namespace {

// Each boot in the reset-loop test checks that this GUID resolves to the hooks module's protocol.
const EFI_GUID HooksGuid = BOARD_HOOKS_DXE_GUID;
// Bus of the root port; the fixture stores it in byte 2 of token 95, so 0x16 becomes the token
// value 0x160000.
constexpr uint8_t PORT_BUS = 0x16;
// CMOS index of the first check's retry counter, read on revisions 7 and 12.
constexpr uint8_t COUNTER_A = 0xE8;
// CMOS index of the second check's retry counter, touched only on revision 12.
constexpr uint8_t COUNTER_B = 0xE9;
// Only this link byte counts as trained; any other value, such as 0x41 or 0x00, is treated as a
// failed link.
constexpr uint8_t TRAINED = 0x43;
// Bus-number register layout: primary 0x16, secondary 0x17, subordinate 0x17, so the controller
// answers on bus 0x17.
constexpr uint32_t PORT_BUS_NUMBERS = 0x00171716;  // what the platform programmed

// ECAM address of a function-0 register, built the same way as the code under test's reads, so
// traces compare exactly.
uint64_t Config(uint8_t Bus, uint8_t Device, uint16_t Reg) {
  return TEST_PCIE_BASE + Machine::EcamOffset(Bus, Device, 0, Reg);
}

// A CMOS read is an index write to port 0x70 followed by a data read from 0x71.
std::vector<Access> CmosRead(uint8_t Index, uint8_t Value) { return {IoW(1, 0x70, Index), IoR(1, 0x71, Value)}; }
// The code under test reads the old counter again before writing the new one, so a write is three
// accesses.
std::vector<Access> CmosWrite(uint8_t Index, uint8_t Old, uint8_t Value) {
  return {IoW(1, 0x70, Index), IoR(1, 0x71, Old), IoW(1, 0x71, Value)};
}
void Append(std::vector<Access> &To, const std::vector<Access> &More) { To.insert(To.end(), More.begin(), More.end()); }

// The root port ahead of the onboard network controller (named by token 104
// in the token form), with the network controller behind it.
class LinkTrainingTest : public DxeTest {
 protected:
  // The controller's subsystem dword at 0x2C holds the subsystem ID in the high half and the
  // vendor in the low half; it sits at device 0, function 0 behind the port.
  LinkTrainingTest() {
    M.Tokens.Set(TOKEN_BUS_NUMBERS_2, uint64_t(PORT_BUS) << 16);      // byte 2 of token 95
    Port->MakeBridge();
    Port->Set(0x18, 4, PORT_BUS_NUMBERS);
    Controller->Set(0x2C, 4, (0x091Fu << 16) | BOARD_VENDOR_ID);
    Port->Attach(0, 0, Controller);
  }

  // The port at device D of its bus; at D != 0 a second function answers as device 0.
  void PlacePort(uint8_t Device, uint8_t LinkByte) {
    // The device number goes in bits 3 to 7 of the low byte, so device 2 gives 0x00220010.
    M.Tokens.Set(TOKEN_DEVICE_LOC_104, 0x00220000u | (uint32_t(Device) << 3));
    Port->Set(0xA2, 1, LinkByte);
    M.AddPci(PORT_BUS, Device, 0, Port);
    PortDevice = Device;
  }

  // Start_ is taken after Attach, so Traffic() shows only what RecoverLinkTraining does.
  void Run(uint32_t Revision) {
    Attach();
    gDxe.BoardRevision = Revision;
    Start_ = M.Trace.size();
    RecoverLinkTraining();
  }
  std::vector<Access> Traffic() const { return M.HardwareAccesses(Start_); }

  std::shared_ptr<PciFunction> Port = std::make_shared<PciFunction>(0x8086, 0x2030);
  std::shared_ptr<PciFunction> Controller = std::make_shared<PciFunction>(0x8086, 0x1563);
  uint8_t PortDevice = 0;
  size_t Start_ = 0;
};

// Counter 0 and an untrained link would cause a reset on a checked revision, so an empty trace
// here shows that the check did not run.
TEST_F(LinkTrainingTest, OtherRevisionsTouchNothing) {
  PlacePort(0, 0x00);
  Cmos.Bytes[COUNTER_A] = 0;
  for (uint32_t Revision = 0; Revision < 16; Revision++) {
    if (Revision == 7 || Revision == 12) continue;
    Run(Revision);
    EXPECT_TRUE(Traffic().empty()) << "revision " << Revision;
  }
  EXPECT_FALSE(Reset.ResetRequested());
}

// Counter is the CMOS value before the run; NewCounter is the value expected after it, whether or
// not it is written.
struct FirstCheckCase {
  const char *Name;
  uint8_t LinkByte;
  uint8_t Counter;
  bool Writes;
  uint8_t NewCounter;
  bool Resets;
};
void PrintTo(const FirstCheckCase &C, std::ostream *Os) { *Os << C.Name; }


class FirstCheck : public LinkTrainingTest, public ::testing::WithParamInterface<FirstCheckCase> {};

// Revision 7: only the first check; CMOS 0xE9 and the bus-number register stay untouched.
TEST_P(FirstCheck, CountsRetriesAndResets) {
  const FirstCheckCase &C = GetParam();
  PlacePort(0, C.LinkByte);
  Cmos.Bytes[COUNTER_A] = C.Counter;
  Run(7);

  std::vector<Access> Expected = CmosRead(COUNTER_A, C.Counter);
  Expected.push_back(MmioR(1, Config(PORT_BUS, 0, 0xA2), C.LinkByte));
  if (C.Writes) Append(Expected, CmosWrite(COUNTER_A, C.Counter, C.NewCounter));
  // The reset request is a byte write of 0x06 to I/O port 0xCF9, placed after the counter update.
  if (C.Resets) Expected.push_back(IoW(1, 0xCF9, 0x06));
  EXPECT_EQ(Traffic(), Expected);
  EXPECT_EQ(Cmos.Bytes[COUNTER_A], C.NewCounter);
  EXPECT_EQ(Reset.ResetRequested(), C.Resets);
}

// A trained link always writes 0, even over 0xFF. A bad link below 5 counts up and resets, for
// example 4 becomes 5 with a reset. At 5 or above there is no write and no reset.
INSTANTIATE_TEST_SUITE_P(Revision7, FirstCheck,
                         ::testing::Values(FirstCheckCase{"GoodLinkClearsCounter3", TRAINED, 3, true, 0, false},
                                           FirstCheckCase{"GoodLinkClearsCounterFF", TRAINED, 0xFF, true, 0, false},
                                           FirstCheckCase{"BadLinkCounter0", 0x41, 0, true, 1, true},
                                           FirstCheckCase{"BadLinkCounter4", 0x00, 4, true, 5, true},
                                           FirstCheckCase{"BadLinkCounter5", 0x00, 5, false, 5, false},
                                           FirstCheckCase{"BadLinkCounterFF", 0x00, 0xFF, false, 0xFF, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// What one check does after reading its link byte.
std::vector<Access> CheckOutcome(uint8_t Counter, uint8_t Old, uint8_t Link) {
  // Mirrors the rule of one check; because Old is below 5 on the increment path, Old + 1 never
  // wraps.
  if (Link == TRAINED) return CmosWrite(Counter, Old, 0);
  if (Old >= 5) return {};
  std::vector<Access> Out = CmosWrite(Counter, Old, uint8_t(Old + 1));
  Out.push_back(IoW(1, 0xCF9, 0x06));
  return Out;
}

TEST_F(LinkTrainingTest, Revision12ChecksBehindThePortAndRestoresItsBusNumbers) {
  constexpr uint32_t EXPECTED = (0x091Fu << 16) | BOARD_VENDOR_ID;
  const struct {
    const char *Name;
    uint8_t PortDevice;
    uint32_t Subsystem;  // 0: nothing behind the port
    uint8_t PortLink;
    uint8_t Device0Link;  // device 0 of the port's bus when the port is not device 0
    uint8_t CounterA, CounterB;
    uint8_t NewA, NewB;
    bool Resets;
  } Cases[] = {
      {"expected device, good link", 0, EXPECTED, TRAINED, 0, 2, 3, 0, 0, false},
      {"expected device, bad link, first retries used", 0, EXPECTED, 0x00, 0, 5, 4, 5, 5, true},
      {"expected device, bad link, all retries used", 0, EXPECTED, 0x00, 0, 5, 5, 5, 5, false},
      {"other subsystem", 0, (0x0920u << 16) | BOARD_VENDOR_ID, 0x00, 0, 5, 1, 5, 1, false},
      {"other vendor", 0, (0x091Fu << 16) | 0x8086, 0x00, 0, 5, 1, 5, 1, false},
      {"nothing behind", 0, 0, 0x00, 0, 5, 1, 5, 1, false},
      {"port at device 2", 2, EXPECTED, TRAINED, 0x00, 0, 0, 0, 1, true},
  };
  // Port is rebuilt for each case so that earlier bus-number writes and attachments do not carry
  // over. Reset.Clear drops the previous case's request.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Port = std::make_shared<PciFunction>(0x8086, 0x2030);
    Port->MakeBridge();
    Port->Set(0x18, 4, PORT_BUS_NUMBERS);
    Controller->Set(0x2C, 4, C.Subsystem);
    if (C.Subsystem != 0) Port->Attach(0, 0, Controller);
    PlacePort(C.PortDevice, C.PortLink);
    // The second check reads its link byte from device 0 of the port's bus, so with the port at
    // device 2 a separate function answers that read.
    if (C.PortDevice != 0) {
      auto Device0 = std::make_shared<PciFunction>(0x8086, 0x2031);
      Device0->Set(0xA2, 1, C.Device0Link);
      M.AddPci(PORT_BUS, 0, 0, Device0);
    }
    Cmos.Bytes[COUNTER_A] = C.CounterA;
    Cmos.Bytes[COUNTER_B] = C.CounterB;
    Reset.Clear();
    Run(12);

    // The first check finishes before counter B is read. The port is then numbered with 0x00171716
    // and the subsystem at bus 0x17 is read, reading all ones when nothing answers. Only the
    // expected subsystem leads to the second check's link read, and the bus numbers are written
    // back last.
    std::vector<Access> Expected = CmosRead(COUNTER_A, C.CounterA);
    Expected.push_back(MmioR(1, Config(PORT_BUS, C.PortDevice, 0xA2), C.PortLink));
    Append(Expected, CheckOutcome(COUNTER_A, C.CounterA, C.PortLink));
    Append(Expected, CmosRead(COUNTER_B, C.CounterB));
    Expected.push_back(MmioR(4, Config(PORT_BUS, C.PortDevice, 0x18), PORT_BUS_NUMBERS));
    Expected.push_back(MmioW(4, Config(PORT_BUS, C.PortDevice, 0x18), 0x00171716));
    Expected.push_back(MmioR(4, Config(PORT_BUS + 1, 0, 0x2C), C.Subsystem != 0 ? C.Subsystem : 0xFFFFFFFF));
    if (C.Subsystem == EXPECTED) {
      uint8_t Link = C.PortDevice == 0 ? C.PortLink : C.Device0Link;
      Expected.push_back(MmioR(1, Config(PORT_BUS, 0, 0xA2), Link));
      Append(Expected, CheckOutcome(COUNTER_B, C.CounterB, Link));
    }
    Expected.push_back(MmioW(4, Config(PORT_BUS, C.PortDevice, 0x18), PORT_BUS_NUMBERS));
    EXPECT_EQ(Traffic(), Expected);
    EXPECT_EQ(Cmos.Bytes[COUNTER_A], C.NewA);
    EXPECT_EQ(Cmos.Bytes[COUNTER_B], C.NewB);
    EXPECT_EQ(Reset.ResetRequested(), C.Resets);
    EXPECT_EQ(Port->Get(0x18, 4), PORT_BUS_NUMBERS);
  }
}

// The last read of the controller's subsystem decides SawController. FindPci returning null shows
// that the controller is reachable only through the port's forwarding.
TEST_F(LinkTrainingTest, WritesThePortsBusNumbersSoTheDeviceBehindAppears) {
  // A port the platform has not numbered yet forwards nothing until the
  // check programs it, and is left as it was found.
  Port->Set(0x18, 4, 0);
  PlacePort(0, TRAINED);
  Run(12);
  bool SawController = false;
  for (const Access &A : Traffic()) {
    if (A.Kind == Op::MmioRead && A.Address == Config(PORT_BUS + 1, 0, 0x2C)) {
      SawController = A.Value == ((0x091Fu << 16) | BOARD_VENDOR_ID);
    }
  }
  EXPECT_TRUE(SawController);
  EXPECT_EQ(Port->Get(0x18, 4), 0u);
  EXPECT_EQ(M.FindPci(PORT_BUS + 1, 0, 0), nullptr);
}

// Index 2 is the access after the CMOS index write and data read, which is the link read at the
// ECAM address taken from gDxe.
TEST_F(LinkTrainingTest, WithoutRegisterAccessTheKeptBaseIsUsed) {
  PlacePort(0, 0x00);
  Cmos.Bytes[COUNTER_A] = 0;
  Attach();
  gDxe.RegisterAccess = nullptr;
  gDxe.BoardRevision = 7;
  Start_ = M.Trace.size();
  RecoverLinkTraining();
  EXPECT_EQ(Traffic()[2], MmioR(1, Config(PORT_BUS, 0, 0xA2), 0x00));
  EXPECT_TRUE(Core.RegisterAccessCalls.empty());
}

// ---- Boots across the requested reset -------------------------------------------

TEST_F(LinkTrainingTest, BootsAcrossResetsUntilTheRetriesAreUsedThenAGoodLinkClears) {
  SetBoardRevision(7);
  PlacePort(0, 0x00);
  Cmos.Bytes[COUNTER_A] = 0;

  std::vector<uint8_t> CounterReadAtBoot;
  // Records the counter value read on each boot: the data read that follows the first index write
  // of COUNTER_A.
  auto BootAndRecord = [&](bool First) {
    size_t From = M.Trace.size();
    EXPECT_EQ(First ? Boot() : Reboot(), EFI_SUCCESS);
    std::vector<Access> T = M.HardwareAccesses(From);
    for (size_t I = 0; I + 1 < T.size(); I++) {
      if (T[I] == IoW(1, 0x70, COUNTER_A) && T[I + 1].Kind == Op::IoRead) {
        CounterReadAtBoot.push_back(uint8_t(T[I + 1].Value));
        break;
      }
    }
    EXPECT_EQ(Core.Find(HooksGuid), &BoardHooksDxe);
  };

  BootAndRecord(true);
  unsigned Resets = 0;
  // The limit of 10 keeps a check that never stops requesting resets from hanging the test.
  while (Reset.ResetRequested() && Resets < 10) {
    Resets++;
    BootAndRecord(false);
  }
  // Counters 0 to 4 each trigger a reset, so there are five resets and six boots reading 0 through
  // 5. The sixth boot sees 5 and requests none.
  EXPECT_EQ(Resets, 5u);
  EXPECT_EQ(CounterReadAtBoot, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Cmos.Bytes[COUNTER_A], 5);

  // Once the link trains, the next boot clears the counter.
  Port->Set(0xA2, 1, TRAINED);
  BootAndRecord(false);
  EXPECT_FALSE(Reset.ResetRequested());
  EXPECT_EQ(Cmos.Bytes[COUNTER_A], 0);
}

}  // namespace
