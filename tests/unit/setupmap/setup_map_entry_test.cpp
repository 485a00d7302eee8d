/*
 * Checks the driver entry by booting it on a FakeSmm and reading back what it recorded and what it
 * left in the global gSetupMap. Neither the tests nor FakeSmm reset that global, so the entry
 * itself has to start from a clean state on every boot.
 */
#include "setupmap/setup_map_entry.h"

#include <gtest/gtest.h>

#include "fake_smm.h"
#include "platform/guids.h"
#include "setupmap/driver_state.h"
#include "setupmap/setup_field_map_protocol.h"

namespace {

TEST(SetupMapEntry, InstallsTheConstantInterfaceOnANewNativeHandle) {
  FakeSmm smm;
  ASSERT_EQ(smm.Boot(), EFI_SUCCESS);

  EXPECT_EQ(smm.InSmmCalls, 1);
  EXPECT_EQ(smm.GetSmstCalls, 1);
  ASSERT_EQ(smm.Installs.size(), 1U);
  const FakeSmm::Install& install = smm.Installs[0];
  EXPECT_TRUE(GuidEqual(&install.Protocol, &SETUP_FIELD_MAP_PROTOCOL_GUID));
  EXPECT_EQ(install.InterfaceType, EFI_NATIVE_INTERFACE);
  EXPECT_EQ(install.HandleIn, nullptr) << "the protocol goes on a new handle";
  // Compares addresses: the driver must publish the constant object itself, not a copy of it.
  EXPECT_EQ(install.Interface, &SETUP_FIELD_MAP_INTERFACE);
  EXPECT_EQ(smm.Protocol()->GetSetupFieldMap, &GetSetupFieldMap);
  EXPECT_EQ(gSetupMap.Smst, &smm.Smst);
}

// The entry stops at the first step that fails, with that step's status, and installs nothing.
TEST(SetupMapEntry, AFailureToFindTheServicesTableIsReturnedAndInstallsNothing) {
  // One failing step for each case. The expected call count shows where the entry stopped: a
  // failed locate must not be followed by a request for the services table.
  struct Case {
    const char* what;
    EFI_STATUS locate;
    EFI_STATUS getSmst;
    EFI_STATUS expected;
    int getSmstCalls;
  };
  const Case cases[] = {
      {"base2 protocol absent", EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND, 0},
      {"locate refused", EFI_INVALID_PARAMETER, EFI_SUCCESS, EFI_INVALID_PARAMETER, 0},
      {"not inside SMM", EFI_SUCCESS, EFI_UNSUPPORTED, EFI_UNSUPPORTED, 1},
      {"services table missing", EFI_SUCCESS, EFI_NOT_READY, EFI_NOT_READY, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSmm smm;
    smm.LocateStatus = c.locate;
    smm.GetSmstStatus = c.getSmst;
    EXPECT_EQ(smm.Boot(), c.expected);
    EXPECT_EQ(smm.GetSmstCalls, c.getSmstCalls);
    EXPECT_TRUE(smm.Installs.empty());
    // Must be null even if an earlier boot in this process had stored a table.
    EXPECT_EQ(gSetupMap.Smst, nullptr);
  }
}

// The attempt is recorded and then refused, yet the entry returns EFI_SUCCESS, so callers cannot
// learn of the failure from its status.
TEST(SetupMapEntry, AFailedInstallStillReportsSuccess) {
  FakeSmm smm;
  smm.InstallStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(smm.Boot(), EFI_SUCCESS);
  EXPECT_EQ(smm.Installs.size(), 1U);
}

// The host boots the driver again in the same process: every boot must ask for a new
// handle, not reuse the one the previous boot was given.
TEST(SetupMapEntry, ABootAfterABootStartsFromTheLoadTimeState) {
  FakeSmm first;
  ASSERT_EQ(first.Boot(), EFI_SUCCESS);
  // Makes the later null check meaningful: the first boot really did leave a handle that could be
  // reused.
  ASSERT_NE(gSetupMap.ProtocolHandle, nullptr);

  // Takes over the callbacks from first, which stays alive so that the two Smst addresses differ.
  FakeSmm second;
  ASSERT_EQ(second.Boot(), EFI_SUCCESS);
  ASSERT_EQ(second.Installs.size(), 1U);
  EXPECT_EQ(second.Installs[0].HandleIn, nullptr);
  EXPECT_EQ(gSetupMap.Smst, &second.Smst);
}

}  // namespace
