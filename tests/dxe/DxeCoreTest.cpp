// The simulated DXE core behaves as the module's tests rely on: notification
// levels, install notifications, pool bookkeeping, faults and reset.
#include "DxeFixture.h"

using namespace sim;

namespace {

// Guid1 and Guid2 are arbitrary GUIDs used only by these tests. TokenGuid is the token protocol's
// GUID, which the last fault test expects the core to have installed again after Reset.
const EFI_GUID Guid1 = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
const EFI_GUID TokenGuid = KORVANE_TOKEN_PROTOCOL_GUID;
const EFI_GUID Guid2 = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

// Log records the order in which the notify functions ran. The fixture constructor clears it, so
// each test starts empty.
std::vector<std::string> Log;
// EFI notify functions receive only the event and a context, so the free functions below reach the
// test's core through this pointer, which the fixture constructor sets.
DxeCore *Core_ = nullptr;

// Runs for a Guid1 install and installs Guid2 itself, between its two log lines. If the Guid2
// listener were run nested, "second" would appear between "first begins" and "first ends".
VOID EFIAPI InstallsGuid2(EFI_EVENT, VOID *) {
  Log.push_back("first begins");
  // Static so the installed interface keeps a valid address after the notify function returns.
  static int Interface;
  EFI_HANDLE Handle = nullptr;
  Core_->BootServices()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid2), EFI_NATIVE_INTERFACE,
                                                  &Interface);
  Log.push_back("first ends");
}
VOID EFIAPI HearsGuid2(EFI_EVENT, VOID *) { Log.push_back("second"); }

class DxeCoreTest : public DxeTest {
 protected:
  // Runs before every test: it empties the shared log and points Core_ at this test's core, so
  // callbacks never reach a core from an earlier test.
  DxeCoreTest() {
    Log.clear();
    Core_ = &Core;
  }
  EFI_BOOT_SERVICES *Bs() { return Core.BootServices(); }
  // Creates a TPL_CALLBACK signal event for Function and registers it for Guid, discarding the
  // registration key. It uses EXPECT rather than ASSERT because the helper returns a value.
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
  // Both notifications ran at TPL_CALLBACK, and once the nested install finished the level dropped
  // back to TPL_APPLICATION.
  EXPECT_EQ(Core.NotifyTpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
  EXPECT_EQ(Core.Tpl, EFI_TPL(TPL_APPLICATION));

  // Raised to the notification level, the caller holds them back until it restores.
  EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  // While the caller is at TPL_NOTIFY, the pending Guid2 notification does not run: the log stays
  // at 3 entries and reaches 4 only inside RestoreTPL.
  InstallProtocol(Guid2, &Interface);
  EXPECT_EQ(Log.size(), 3u);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Log.size(), 4u);
}

// Before is installed ahead of the registration, so the key must skip it. With the key, A and then
// B come back, and a third call gives EFI_NOT_FOUND with the output set to null. A null key
// ignores registrations and returns the first instance, which is Before.
TEST_F(DxeCoreTest, RegistrationKeyLocatesEachLaterInterfaceOnce) {
  int Before = 0, A = 0, B = 0;
  InstallProtocol(Guid1, &Before);
  EFI_EVENT Event = nullptr;
  VOID *Key = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HearsGuid2, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&Guid1), Event, &Key), EFI_SUCCESS);
  InstallProtocol(Guid1, &A);
  InstallProtocol(Guid1, &B);
  // There is one notification per install made after the registration, and none for Before.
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
  // Closing an already closed event is rejected rather than ignored.
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_INVALID_PARAMETER);
  InstallProtocol(Guid1, &A);
  EXPECT_EQ(Log.size(), 2u);
}

// A fresh buffer is filled with 0xAF and is not zeroed. EveryAllocationFreedOnce is false while
// any buffer is outstanding, true once all are freed, and false again after the rejected double
// free of B.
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

// Freed pool buffers are kept for later requests of the same size (by any
// core of the process): one handed out again carries the pattern of a fresh
// buffer, never what the firmware wrote before, and stays a separate
// allocation in the bookkeeping.
TEST_F(DxeCoreTest, AReusedPoolBufferComesBackAsAFreshOne) {
  // The sizes cover a single byte, a small buffer and a large one, so each size's reuse path is
  // exercised.
  for (UINTN Size : {UINTN(1), UINTN(24), UINTN(0x8000)}) {
    SCOPED_TRACE(Size);
    VOID *First = nullptr, *Again = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &First), EFI_SUCCESS);
    // Writing 0x11 makes leftover firmware data visible if the reused buffer were returned
    // unrefilled.
    std::memset(First, 0x11, Size);
    ASSERT_EQ(Bs()->FreePool(First), EFI_SUCCESS);
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Again), EFI_SUCCESS);
    const uint8_t *Bytes = static_cast<const uint8_t *>(Again);
    // Every byte must read 0xAF. For Size 24, count must be 24, and a single surviving 0x11 would
    // make it 23.
    EXPECT_EQ(std::count(Bytes, Bytes + Size, 0xAF), std::ptrdiff_t(Size));
    EXPECT_EQ(Core.Outstanding(), 1u);
    EXPECT_EQ(Bs()->FreePool(Again), EFI_SUCCESS);
    EXPECT_TRUE(Core.EveryAllocationFreedOnce());
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature while GCC defines __SANITIZE_ADDRESS__, so
// this macro lets either compiler enable the test below.
#define POOL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(POOL_TEST_ASAN)
// A buffer the firmware freed is still unusable while it waits to be handed
// out again: AddressSanitizer reports a write to it.
TEST_F(DxeCoreTest, AFreedPoolBufferKeptForReuseIsStillReported) {
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 64, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  // EXPECT_DEATH performs the write in a child process. Volatile keeps the compiler from
  // discarding a store it could otherwise see as dead.
  EXPECT_DEATH(static_cast<volatile uint8_t *>(Buffer)[10] = 1, "AddressSanitizer: use-after-poison");
}
#endif

TEST_F(DxeCoreTest, FaultsCountMatchingCallsAndResetClearsEverything) {
  // ForGuid fails only calls for the given GUID. The Guid1 lookup below still succeeds while the
  // Guid2 lookup fails.
  Core.FailLocateProtocol = ServiceFault::ForGuid(EFI_NOT_FOUND, Guid2);
  int Interface = 0;
  InstallProtocol(Guid1, &Interface);
  InstallProtocol(Guid2, &Interface);
  VOID *Found = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid1), nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&Guid2), nullptr, &Found), EFI_NOT_FOUND);

  // AfterCalls with a count of 1 lets the first call through and fails every call after it, as the
  // two failing allocations show.
  Core.FailAllocatePool = ServiceFault::AfterCalls(EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_OUT_OF_RESOURCES);

  // Reset removes installed protocols and pool records and clears the faults, since the next
  // allocation succeeds again. It leaves the token protocol installed.
  Core.Reset();
  EXPECT_EQ(Core.Find(Guid1), nullptr);
  EXPECT_TRUE(Core.Pool.empty());
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Found), EFI_SUCCESS);
  EXPECT_NE(Core.Find(TokenGuid), nullptr);
}

// Two cores share one Machine. Destroying the older one after the newer one was created must not
// leave Current pointing at a destroyed core.
TEST(DxeCoreCurrent, ACoreReplacedOutOfOrderLeavesTheNewOneCurrent) {
  Machine M;
  auto Old = std::make_unique<DxeCore>(M);
  auto New = std::make_unique<DxeCore>(M);
  Old.reset();
  EXPECT_EQ(&DxeCore::Current(), New.get());
  VOID *Found = nullptr;
  EXPECT_EQ(New->BootServices()->AllocatePool(EfiBootServicesData, 4, &Found), EFI_SUCCESS);
  // The allocation is recorded in the newer core's pool.
  EXPECT_EQ(New->Pool.size(), 1u);
}

}  // namespace
