// The simulated DXE core behaves as the module's tests rely on: notification
// levels, install notifications, pool bookkeeping, faults and reset.
#include "DxeFixture.h"

using namespace sim;

namespace {

const EFI_GUID Guid1 = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
const EFI_GUID TokenGuid = KORVANE_TOKEN_PROTOCOL_GUID;
const EFI_GUID Guid2 = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

std::vector<std::string> Log;
DxeCore *Core_ = nullptr;

VOID EFIAPI InstallsGuid2(EFI_EVENT, VOID *) {
  Log.push_back("first begins");
  static int Interface;
  EFI_HANDLE Handle = nullptr;
  Core_->BootServices()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid2), EFI_NATIVE_INTERFACE,
                                                  &Interface);
  Log.push_back("first ends");
}
VOID EFIAPI HearsGuid2(EFI_EVENT, VOID *) { Log.push_back("second"); }

class DxeCoreTest : public DxeTest {
 protected:
  DxeCoreTest() {
    Log.clear();
    Core_ = &Core;
  }
  EFI_BOOT_SERVICES *Bs() { return Core.BootServices(); }
  EFI_EVENT Notify(EFI_EVENT_NOTIFY Function, const EFI_GUID &Guid) {
    EFI_EVENT Event = nullptr;
    VOID *Key = nullptr;
    EXPECT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, nullptr, &Event), EFI_SUCCESS);
    EXPECT_EQ(Bs()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&Guid), Event, &Key), EFI_SUCCESS);
    return Event;
  }
};

TEST_F(DxeCoreTest, NotificationsAtTheSameLevelDoNotNest) {
  Notify(InstallsGuid2, Guid1);
  Notify(HearsGuid2, Guid2);
  int Interface = 0;
  InstallProtocol(Guid1, &Interface);
  EXPECT_EQ(Log, (std::vector<std::string>{"first begins", "first ends", "second"}));
  EXPECT_EQ(Core.NotifyTpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
  EXPECT_EQ(Core.Tpl, EFI_TPL(TPL_APPLICATION));

  // Raised to the notification level, the caller holds them back until it restores.
  EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  InstallProtocol(Guid2, &Interface);
  EXPECT_EQ(Log.size(), 3u);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Log.size(), 4u);
}

TEST_F(DxeCoreTest, RegistrationKeyLocatesEachLaterInterfaceOnce) {
  int Before = 0, A = 0, B = 0;
  InstallProtocol(Guid1, &Before);
  EFI_EVENT Event = nullptr;
  VOID *Key = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HearsGuid2, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&Guid1), Event, &Key), EFI_SUCCESS);
  InstallProtocol(Guid1, &A);
  InstallProtocol(Guid1, &B);
  EXPECT_EQ(Log.size(), 2u);
  VOID *Found = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &B);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), Key, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Before);

  // A closed event hears nothing more.
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_INVALID_PARAMETER);
  InstallProtocol(Guid1, &A);
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(DxeCoreTest, PoolBookkeepingCatchesLeaksAndDoubleFrees) {
  VOID *A = nullptr, *B = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 16, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 3, &B), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t *>(A)[15], 0xAF);  // not cleared
  EXPECT_EQ(Core.Outstanding(), 2u);
  EXPECT_EQ(Bs()->FreePool(A), EFI_SUCCESS);
  EXPECT_FALSE(Core.EveryAllocationFreedOnce());
  EXPECT_EQ(Bs()->FreePool(B), EFI_SUCCESS);
  EXPECT_TRUE(Core.EveryAllocationFreedOnce());
  EXPECT_EQ(Bs()->FreePool(B), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Core.EveryAllocationFreedOnce());
}

TEST_F(DxeCoreTest, FaultsCountMatchingCallsAndResetClearsEverything) {
  Core.FailLocateProtocol = ServiceFault::ForGuid(EFI_NOT_FOUND, Guid2);
  int Interface = 0;
  InstallProtocol(Guid1, &Interface);
  InstallProtocol(Guid2, &Interface);
  VOID *Found = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid2), nullptr, &Found), EFI_NOT_FOUND);

  Core.FailAllocatePool = ServiceFault::AfterCalls(EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_OUT_OF_RESOURCES);

  Core.Reset();
  EXPECT_EQ(Core.Find(Guid1), nullptr);
  EXPECT_TRUE(Core.Pool.empty());
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_SUCCESS);
  EXPECT_NE(Core.Find(TokenGuid), nullptr);
}

TEST(DxeCoreCurrent, ACoreReplacedOutOfOrderLeavesTheNewOneCurrent) {
  Machine M;
  auto Old = std::make_unique<DxeCore>(M);
  auto New = std::make_unique<DxeCore>(M);
  Old.reset();
  EXPECT_EQ(&DxeCore::Current(), New.get());
  VOID *Found = nullptr;
  EXPECT_EQ(New->BootServices()->AllocatePool(EfiBootServicesData, 4, &Found), EFI_SUCCESS);
  EXPECT_EQ(New->Pool.size(), 1u);
}

}  // namespace
