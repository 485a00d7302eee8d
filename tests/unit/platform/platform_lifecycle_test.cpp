/*
 * Takes whole Platform objects through construction, Boot, the ready-to-lock and end-of-boot
 * signals, Reboot, SaveFlash and destruction. Each test builds its own Platform, passes Boot the
 * driver entries it wants, and then checks the outcome through the firmware tables or the host
 * accessors. The probe driver records into one global that outlives every Platform, so the tests
 * that use it reset it before booting. The last test destroys a Platform on purpose and calls the
 * services through copies of its tables.
 */
#include "host/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "probe_driver.h"
#include "setupmap/setup_field_map_protocol.h"
#include "setupmap/setup_map_entry.h"

namespace {

using host::Platform;
using host::PlatformConfig;

TEST(PlatformLifecycle, SetupMapSmmBootsAndAnswersThroughItsProtocol) {
  Platform platform;
  const host::BootResult result = platform.Boot({&SetupMapSmmEntry});
  // Boot gives one status per entry, so a single driver yields a one-element vector. The test
  // stops here on failure because the protocol lookup below relies on what the entry installed.
  ASSERT_EQ(result.statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  auto* protocol =
      static_cast<const SetupFieldMapProtocol*>(platform.LocateSmmProtocol(SETUP_FIELD_MAP_PROTOCOL_GUID));
  ASSERT_NE(protocol, nullptr);
  UINT16 rows = 0;
  const SetupFieldMapRow* table = nullptr;
  ASSERT_EQ(protocol->GetSetupFieldMap(0, &rows, &table), EFI_SUCCESS);
  EXPECT_GT(rows, 0U);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(platform.SmmCore().GetSmstCalls(), 1U);
  EXPECT_EQ(platform.Smram().Outstanding().count, 0U) << "the driver takes no SMRAM";
}

// Each entry gets its own image handle and the system table; an entry that fails does not
// stop the ones after it, and its status is reported in order.
TEST(PlatformLifecycle, BootCallsEveryEntryInOrder) {
  // The record still holds whatever an earlier test left. Assigning a fresh value also puts the
  // wishes back to their defaults, which the entry's own ProbeReset() would carry over.
  probe::gProbe = {};
  PlatformConfig config;
  // With this off, ProbeEntry gets an error from GetSmstLocation and returns it. It has stored its
  // image handle and system table by then, so both can still be compared below.
  config.drivers_in_smram = false;
  Platform platform(config);
  const host::BootResult result = platform.Boot({&probe::ProbeEntry, &SetupMapSmmEntry});
  EXPECT_EQ(result.statuses, (std::vector<EFI_STATUS>{EFI_UNSUPPORTED, EFI_UNSUPPORTED}))
      << "outside SMRAM no services table is handed out";
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(probe::gProbe.image, platform.ImageHandle(0));
  EXPECT_NE(platform.ImageHandle(0), platform.ImageHandle(1));
  EXPECT_EQ(probe::gProbe.system_table, platform.SystemTable());
  // A platform boots once, and a second Boot throws even with no entries. Reboot() is the way to
  // run the entries again.
  EXPECT_THROW(platform.Boot({}), std::logic_error);
}

// The driver patches the runtime table it finds in the SMM configuration table; the platform
// hands out that very table afterwards.
TEST(PlatformLifecycle, ThePatchedRuntimeTableIsTheOneInTheSmmConfigurationTable) {
  Platform platform;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
  EFI_RUNTIME_SERVICES* found = nullptr;
  for (UINTN i = 0; i < smst->NumberOfTableEntries; ++i) {
    if (GuidEqual(&smst->SmmConfigurationTable[i].VendorGuid, &SMM_RUNTIME_TABLE_GUID)) {
      found = static_cast<EFI_RUNTIME_SERVICES*>(smst->SmmConfigurationTable[i].VendorTable);
    }
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, platform.PatchedRuntimeTable());
  // The name was never set, so a real lookup would answer EFI_NOT_FOUND. EFI_UNSUPPORTED therefore
  // shows that the call ended in the unpatched entry.
  UINTN size = 0;
  EXPECT_EQ(found->GetVariable(u"X", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, nullptr), EFI_UNSUPPORTED)
      << "nothing is patched yet";

  // A driver publishes an 8-byte table the same way it finds this one.
  static UINT64 published = 0x1122334455667788ULL;
  // The table keeps the address it is given, as the pointer comparison below shows, so the object
  // must live as long as the entry does. Being static, it outlives the platform.
  ASSERT_EQ(smst->SmmInstallConfigurationTable(smst, &NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID, &published, 8),
            EFI_SUCCESS);
  EXPECT_EQ(platform.SmmConfigurationTable(NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID), &published);
  EXPECT_EQ(platform.SmmServicesTable().Configuration().SizeOf(NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID), 8U);
  EXPECT_EQ(smst->NumberOfTableEntries, 2U);
  // A null table with size 0 removes the GUID's entry: the count goes from 2 back to 1, and a
  // second removal finds nothing to take out.
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID, nullptr, 0),
            EFI_SUCCESS);
  EXPECT_EQ(smst->NumberOfTableEntries, 1U);
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID, nullptr, 0),
            EFI_NOT_FOUND);
}

TEST(PlatformLifecycle, EndOfBootInstallsTheExitProtocolAndSendsTheRequest) {
  std::vector<std::uint64_t> requests;
  // SmiHandlerRegister takes a plain function pointer, so the lambda cannot capture the local
  // vector and reaches it through this static pointer, which is set anew on each run.
  static std::vector<std::uint64_t>* seen = nullptr;
  seen = &requests;
  auto handler = [](EFI_HANDLE, const void*, void* buffer, UINTN* size) EFIAPI -> EFI_STATUS {
    // A request that is not 8 bytes long is noted as 0 instead of being read, so a wrong size
    // shows up in the comparison below. The answer then overwrites the request in the same buffer.
    seen->push_back(*size == 8 ? LoadLe64(static_cast<std::uint8_t*>(buffer)) : 0);
    StoreLe64(static_cast<std::uint8_t*>(buffer), EFI_SUCCESS);
    return EFI_SUCCESS;
  };
  Platform platform;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  EFI_HANDLE dispatch = nullptr;
  // The handler must be in place before SignalEndOfBoot(), which sends its request to this GUID
  // during the call.
  ASSERT_EQ(platform.Smst()->SmiHandlerRegister(handler, &NVRAM_SMM_COMM_GUID, &dispatch), EFI_SUCCESS);
  const host::SmiResult result = platform.SignalEndOfBoot();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(requests, (std::vector<std::uint64_t>{SMI_VAR_END_OF_BOOT}));
  EXPECT_EQ(LoadLe64(result.buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(platform.SmmProtocols().HandlesWith(SMM_EXIT_BOOT_SERVICES_PROTOCOL_GUID).size(), 1U);
  EXPECT_EQ(platform.Phase(), host::PlatformPhase::EndOfBoot);
}

// A reboot keeps the flash bytes and nothing else: SMRAM, protocols, handlers, variables
// outside SMM, the boot-time driver and the HOBs are built anew, and the entries run again.
TEST(PlatformLifecycle, RebootKeepsTheFlashBytesOnly) {
  probe::gProbe = {};
  // A wish survives the entry's reset, so both boots take a 100-byte block. Finding one block of
  // 100 after the reboot, not two with 200, shows that SMRAM started empty.
  probe::gProbe.pool_bytes_kept = 100;
  PlatformConfig config;
  config.backup_area = true;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({&probe::ProbeEntry}).Succeeded());
  // From here to the power cut the test changes each kind of state that the reboot has to drop:
  // the lock, the stop byte, a variable and the write enable.
  platform.SignalReadyToLock();
  platform.BootDriver().SetStopByte(1);
  const std::uint8_t value = 1;
  platform.SystemTable()->RuntimeServices->SetVariable(u"Left", &EFI_GLOBAL_VARIABLE_GUID, 0x07, 1, &value);
  ASSERT_EQ(platform.Flash().EnableWrites(), EFI_SUCCESS);
  const std::uint8_t programmed[2] = {0x12, 0x34};
  ASSERT_EQ(platform.Flash().Program(platform.BackupArea() + 0x10, 2, programmed), EFI_SUCCESS);
  // A count of 0 leaves no further flash call, so the very next one, the Read below, already
  // fails.
  platform.Flash().Faults().CutPowerAfter(0, host::FlashPowerCut::BetweenCalls);
  std::uint8_t probeByte = 0;
  EXPECT_EQ(platform.Flash().Read(platform.MainArea(), 1, &probeByte), EFI_DEVICE_ERROR) << "the power is off";
  // Bytes() still gives the contents while the power is off and Read() fails. The copy keeps them
  // for comparison after the reboot.
  const std::vector<std::uint8_t> before(platform.Flash().Bytes().begin(), platform.Flash().Bytes().end());

  const host::BootResult again = platform.Reboot();
  ASSERT_TRUE(again.Succeeded());
  EXPECT_EQ(std::vector<std::uint8_t>(platform.Flash().Bytes().begin(), platform.Flash().Bytes().end()), before);
  EXPECT_FALSE(platform.Flash().PowerIsOff()) << "the power came back";
  EXPECT_FALSE(platform.Flash().WritesEnabled());
  EXPECT_EQ(platform.Phase(), host::PlatformPhase::Booted);
  EXPECT_EQ(platform.Boots(), 2U);
  EXPECT_EQ(platform.Smram().Outstanding(), (host::MemoryUsage{1, 100})) << "only this boot's block";
  EXPECT_EQ(platform.Smi().HandlerCount(probe::PROBE_HANDLER_GUID), 1U);
  EXPECT_EQ(platform.SmmProtocols().HandlesWith(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID).size(), 0U);
  EXPECT_FALSE(platform.SmmCore().Access2()->LockState);
  EXPECT_FALSE(platform.Variables().Find(u"Left", EFI_GLOBAL_VARIABLE_GUID).has_value());
  EXPECT_TRUE(platform.Variables().Find(u"NvramMailBox", NVRAM_SMM_COMM_GUID).has_value()) << "written anew";
  EXPECT_EQ(platform.BootDriver().StopByte(), 0);
  EXPECT_EQ(probe::gProbe.image, platform.ImageHandle(0));
  // The first boot recorded a ready-to-lock notification. The list is empty because the entry
  // cleared the record and this boot has not signalled the lock.
  EXPECT_TRUE(probe::gProbe.notifications.empty());

  // The kept flash bytes have to fit the changed configuration, and areas of twice the size do not
  // match them.
  EXPECT_THROW(platform.Reboot([](PlatformConfig& c) { c.area_size *= 2; }), std::invalid_argument);
}

// The tool's flash file: a missing file gives an erased part that SaveFlash() creates; an
// existing file is loaded and must fit the layout.
TEST(PlatformLifecycle, AFlashFileIsLoadedAndSaved) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "platform_lifecycle_flash.bin";
  std::filesystem::remove(file);
  PlatformConfig config;
  config.area_size = 0x2000;
  config.flash_file = file;
  {
    Platform platform(config);
    EXPECT_EQ(platform.Flash().Bytes()[0], 0xFF);
    // The byte is written straight into the array, with no EnableWrites(). Only SaveFlash()
    // carries it to the file, so the second platform can see 0x5A at index 5 only by loading that
    // file.
    platform.Flash().Bytes()[5] = 0x5A;
    ASSERT_TRUE(platform.SaveFlash());
  }
  {
    Platform platform(config);
    EXPECT_EQ(platform.Flash().Bytes()[5], 0x5A);
  }
  config.backup_area = true;
  EXPECT_THROW(Platform{config}, std::invalid_argument) << "one area's bytes for a two-area layout";
  std::filesystem::remove(file);
}

TEST(PlatformLifecycle, WithoutAPlatformTheServicesAreNotReady) {
  EFI_SMM_SYSTEM_TABLE2 copy{};
  EFI_RUNTIME_SERVICES runtime{};
  {
    Platform platform;
    // The tables are copied by value because the originals belong to the platform. The copied
    // function pointers can still be called after it is gone and must then report EFI_NOT_READY.
    copy = *platform.Smst();
    runtime = *platform.SystemTable()->RuntimeServices;
    EXPECT_EQ(Platform::Current(), &platform);
  }
  EXPECT_EQ(Platform::Current(), nullptr);
  void* pool = nullptr;
  EXPECT_EQ(copy.SmmAllocatePool(EfiRuntimeServicesData, 8, &pool), EFI_NOT_READY);
  UINTN size = 0;
  EXPECT_EQ(runtime.GetVariable(u"NvramMailBox", &NVRAM_SMM_COMM_GUID, nullptr, &size, nullptr), EFI_NOT_READY);
}

}  // namespace
