/*
 * Checks the two separate protocol databases of a Platform: the SMM one, reached through the SMM
 * services table, and the one behind the boot services. The fixture gives each test a fresh
 * Platform, and notifications land in a global list that SetUp clears. Tests install interfaces
 * directly or boot the probe driver to do it, then look them up by GUID, by handle or by
 * registration. The final test varies the configuration and checks which outside services appear.
 */
#include "host/protocol_database.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/guids.h"
#include "probe_driver.h"

namespace {

using host::Platform;

constexpr EFI_GUID LATER_GUID = {0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

struct Seen {
  EFI_GUID protocol;
  void* interface;
  EFI_HANDLE handle;
};
// The notification function has no context argument, so what it sees has to go into a global.
std::vector<Seen> gSeen;

EFI_STATUS EFIAPI RecordNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle) {
  gSeen.push_back({*Protocol, Interface, Handle});
  return EFI_SUCCESS;
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { gSeen.clear(); }
  Platform platform;
  // Members are initialised in declaration order, so the platform must stay above this line. The
  // table is usable before Boot(), and several tests install protocols without booting.
  EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
};

TEST_F(ProtocolTest, InstallThenLocateOnNewAndExistingHandles) {
  int first = 1;
  int second = 2;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&handle, &LATER_GUID, EFI_NATIVE_INTERFACE, &first), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // The handle is no longer null, so this asks to add to the existing handle, which already
  // carries the GUID.
  EXPECT_EQ(smst->SmmInstallProtocolInterface(&handle, &LATER_GUID, EFI_NATIVE_INTERFACE, &second),
            EFI_INVALID_PARAMETER)
      << "one interface per protocol and handle";
  EFI_HANDLE same = handle;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&same, &probe::PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &second),
            EFI_SUCCESS);
  EXPECT_EQ(same, handle) << "a given handle is kept";
  // This value never came from the database. A non-null handle has to be one it created, otherwise
  // the install is refused.
  EFI_HANDLE stranger = reinterpret_cast<EFI_HANDLE>(0x1234);
  EXPECT_EQ(smst->SmmInstallProtocolInterface(&stranger, &LATER_GUID, EFI_NATIVE_INTERFACE, &second),
            EFI_INVALID_PARAMETER);

  void* found = nullptr;
  ASSERT_EQ(smst->SmmLocateProtocol(&LATER_GUID, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &first);
  EXPECT_EQ(platform.LocateSmmProtocol(probe::PROBE_PROTOCOL_GUID), &second);
  // The pointer is set to something valid first, so the null afterwards proves that a failed
  // lookup clears it.
  found = &first;
  EXPECT_EQ(smst->SmmLocateProtocol(&EFI_SMM_VARIABLE_PROTOCOL_GUID, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(smst->SmmLocateProtocol(&LATER_GUID, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Registering fires nothing for what is installed already; every later install of the GUID
// fires once, inside the install, with the interface and the handle it went on.
TEST_F(ProtocolTest, NotificationsFireForLaterInstallsOnly) {
  int early = 1;
  int late = 2;
  int other = 3;
  EFI_HANDLE earlyHandle = nullptr;
  // This install comes before the registration on purpose: it must neither fire the notification
  // nor be named later through the registration.
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&earlyHandle, &LATER_GUID, EFI_NATIVE_INTERFACE, &early), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&LATER_GUID, &RecordNotify, &registration), EFI_SUCCESS);
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(gSeen.empty());

  EFI_HANDLE otherHandle = nullptr;
  ASSERT_EQ(
      smst->SmmInstallProtocolInterface(&otherHandle, &probe::PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &other),
      EFI_SUCCESS);
  EXPECT_TRUE(gSeen.empty()) << "another GUID";
  EFI_HANDLE lateHandle = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&lateHandle, &LATER_GUID, EFI_NATIVE_INTERFACE, &late), EFI_SUCCESS);
  ASSERT_EQ(gSeen.size(), 1U);
  EXPECT_TRUE(GuidEqual(&gSeen[0].protocol, &LATER_GUID));
  EXPECT_EQ(gSeen[0].interface, &late);
  EXPECT_EQ(gSeen[0].handle, lateHandle);

  // The registration also names what arrived since it was made, once each.
  void* next = nullptr;
  // Passing the registration limits the search to installs made after it. The result is therefore
  // &late although &early is still installed, and the second call has nothing left to return.
  EXPECT_EQ(smst->SmmLocateProtocol(&LATER_GUID, registration, &next), EFI_SUCCESS);
  EXPECT_EQ(next, &late);
  EXPECT_EQ(smst->SmmLocateProtocol(&LATER_GUID, registration, &next), EFI_NOT_FOUND);

  // Unhooked, it stays silent.
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&LATER_GUID, nullptr, &registration), EFI_SUCCESS);
  // The call above passed a null function together with the old registration, which takes the hook
  // off. The next install of the same GUID must leave the list at one entry.
  EFI_HANDLE quiet = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&quiet, &LATER_GUID, EFI_NATIVE_INTERFACE, &other), EFI_SUCCESS);
  EXPECT_EQ(gSeen.size(), 1U);
  // LATER_GUID was installed three times, before, during and after the registration's life, and
  // only the middle install counts.
  EXPECT_EQ(platform.SmmProtocols().NotificationsFired(LATER_GUID), 1U);
}

// Ready-to-lock is the notification drivers depend on: the probe driver registers for it in
// its entry, and SignalReadyToLock() reaches it with the protocol's null interface.
TEST_F(ProtocolTest, ReadyToLockReachesNotificationsRegisteredAtEntry) {
  // The fresh state has notify_ready_to_lock set, so the entry registers for the protocol without
  // further preparation.
  probe::gProbe = {};
  ASSERT_TRUE(platform.Boot({&probe::ProbeEntry}).Succeeded());
  EXPECT_TRUE(probe::gProbe.notifications.empty());
  platform.SignalReadyToLock();
  ASSERT_EQ(probe::gProbe.notifications.size(), 1U);
  EXPECT_TRUE(GuidEqual(&probe::gProbe.notifications[0].protocol, &EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID));
  EXPECT_EQ(probe::gProbe.notifications[0].interface, nullptr);
  EXPECT_EQ(platform.Phase(), host::PlatformPhase::ReadyToLock);
  EXPECT_TRUE(platform.SmmCore().Access2()->LockState);
}

// Boot services see their own database: the SMM core's protocols and the firmware volumes,
// never what drivers installed in SMM.
TEST_F(ProtocolTest, BootServicesLocateHandleAndListFromTheirOwnDatabase) {
  probe::gProbe = {};
  ASSERT_TRUE(platform.Boot({&probe::ProbeEntry}).Succeeded());
  EFI_BOOT_SERVICES* bs = platform.SystemTable()->BootServices;
  void* found = nullptr;
  // ProbeEntry has just installed this GUID through the SMM table, so the failure comes from the
  // separation of the databases and not from a missing install.
  EXPECT_EQ(bs->LocateProtocol(&probe::PROBE_PROTOCOL_GUID, nullptr, &found), EFI_NOT_FOUND);
  ASSERT_EQ(bs->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, platform.SmmCore().Base2());

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1U);
  EXPECT_EQ(bs->HandleProtocol(handles[0], &EFI_SMM_ACCESS2_PROTOCOL_GUID, &found), EFI_SUCCESS);
  EXPECT_EQ(found, platform.SmmCore().Access2());
  // The handle is valid but does not carry this protocol, which gives EFI_UNSUPPORTED here. The
  // two SMM core protocols therefore sit on different handles.
  EXPECT_EQ(bs->HandleProtocol(handles[0], &EFI_SMM_BASE2_PROTOCOL_GUID, &found), EFI_UNSUPPORTED);
  EXPECT_TRUE(platform.BootMemory().Owns(handles)) << "the list is the caller's to free";
  // The list comes from boot pool. Without this call the check for zero outstanding memory at the
  // end would fail.
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  // Both outputs still hold the earlier result, a count of 1 and the address of the freed list, so
  // the checks below show that a failed search resets them.
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &probe::PROBE_PROTOCOL_GUID, nullptr, &count, &handles),
            EFI_NOT_FOUND);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(platform.BootMemory().Outstanding(), host::MemoryUsage{});
}

TEST(PlatformServices, OutsideServicesAreInstalledAsConfigured) {
  struct Case {
    const char* what;
    void (*change)(host::PlatformConfig&);
    // Null marks the row for the runtime table, which is looked for in the configuration table and
    // not among the protocols.
    const EFI_GUID* absent;
  };
  const Case cases[] = {
      {"flash protocol", [](host::PlatformConfig& c) { c.flash_protocol = false; }, &NVRAM_FLASH_PROTOCOL_GUID},
      {"buffer validation", [](host::PlatformConfig& c) { c.buffer_validation = false; },
       &NVRAM_BUFFER_VALIDATION_PROTOCOL_GUID},
      {"status codes", [](host::PlatformConfig& c) { c.status_code = false; }, &EFI_SMM_STATUS_CODE_PROTOCOL_GUID},
      {"runtime table", [](host::PlatformConfig& c) { c.smm_runtime_table = false; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::PlatformConfig config;
    // The change has to come before construction, since the platform is built from this
    // configuration.
    c.change(config);
    Platform machine(config);
    ASSERT_TRUE(machine.Boot({}).Succeeded());
    for (const EFI_GUID* guid :
         {&NVRAM_FLASH_PROTOCOL_GUID, &NVRAM_BUFFER_VALIDATION_PROTOCOL_GUID, &EFI_SMM_STATUS_CODE_PROTOCOL_GUID}) {
      // Each lookup must fail exactly for the row's own GUID. In the flash row the first GUID is
      // absent and the other two are present; in the runtime table row all three are present.
      // GUIDs are matched by address, so rows and list must name the same objects.
      EXPECT_EQ(machine.LocateSmmProtocol(*guid) == nullptr, guid == c.absent);
    }
    EXPECT_EQ(machine.PatchedRuntimeTable() == nullptr, c.absent == nullptr);
  }
}

}  // namespace
