/*
 * Boots the variable driver's entry point on a simulated machine and checks what it leaves behind:
 * published protocols, the patched runtime table, the contents of flash and, after a failure, no
 * SMRAM still held. A test fills a config, constructs the machine from it, calls Boot with the
 * entry points and then works through a located protocol. Flash keeps its contents across Reboot,
 * which takes an optional function that edits the config for the next start. Tests that go on
 * using a protocol after a reboot locate it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/smm_variable_protocol.h"
#include "platform/variable_attributes.h"
#include "setupmap/setup_map_entry.h"
#include "tests/support/store_image_builder.h"
#include "varstore/services/variable_lock.h"
#include "varstore/startup/var_store_entry.h"

namespace startup {
namespace {

using fixture::Bytes;
using fixture::Head;

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint32_t AREA = 0x10000;
constexpr EFI_GUID VENDOR_GUID = {0x5E7A11D0, 0x1234, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};

// The result is plain bytes, so a whole store image can serve as the data of a variable in another
// store. `size` must leave room for the records: the outer image in DefaultsFile takes 0x1000
// because it carries two images of 0x400.
Bytes StoreOf(std::initializer_list<Head> heads, std::size_t size = 0x400) {
  fixture::StoreImage image(size);
  for (const Head& h : heads) image.Add(h);
  return image.Image();
}

// A defaults file as the firmware volume offers it: "StdDefaults" and "MfgDefaults", each a
// store image of its default variables, in one bare store image.
Bytes DefaultsFile() {
  // "StdOnly" exists in the standard set alone. StartupOrder reads it in manufacturing mode too
  // and expects 1, so a name missing from "MfgDefaults" has to be found in "StdDefaults".
  return StoreOf({Head{u"StdDefaults", NVRAM_DEFAULTS_GUID,
                       StoreOf({Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'s', 't', 'd'}, 0x81},
                                Head{u"StdOnly", EFI_GLOBAL_VARIABLE_GUID, {1}, 0x81}})},
                  Head{u"MfgDefaults", NVRAM_DEFAULTS_GUID,
                       StoreOf({Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'m', 'f', 'g'}, 0x81}})}},
                 0x1000);
}

host::PlatformConfig Config(std::uint32_t startupFlags = 0) {
  host::PlatformConfig config;
  config.area_size = AREA;
  config.startup_flags = startupFlags;
  config.defaults_file = DefaultsFile();
  return config;
}

// The first test prints statuses[0] as the variable driver's result, so VarStoreSmmEntry has to
// stay first.
std::vector<EFI_IMAGE_ENTRY_POINT> Drivers() { return {VarStoreSmmEntry, SetupMapSmmEntry}; }

const EFI_SMM_VARIABLE_PROTOCOL* Protocol(host::Platform& machine, const EFI_GUID& guid) {
  return static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(guid));
}

std::string Read(const EFI_SMM_VARIABLE_PROTOCOL* p, const char16_t* name,
                 const EFI_GUID& guid = EFI_GLOBAL_VARIABLE_GUID) {
  char data[64] = {};
  UINTN size = sizeof data;
  const EFI_STATUS s = p->SmmGetVariable(name, &guid, nullptr, &size, data);
  // An error shows as its low byte in decimal: EFI_NOT_FOUND, the high bit plus 14, gives "<14>".
  // A value longer than the 64-byte buffer gives "<5>", EFI_BUFFER_TOO_SMALL. On success the
  // string takes exactly `size` bytes, zeros included.
  return EfiError(s) ? "<" + std::to_string(s & 0xFF) + ">" : std::string(data, size);
}

TEST(DriverEntry, PublishesItsInterfacesAndTakesTheHandoff) {
  host::Platform machine(Config());
  const host::BootResult boot = machine.Boot(Drivers());
  ASSERT_TRUE(boot.Succeeded()) << std::hex << boot.statuses[0];

  const auto* smm = Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID);
  const auto* comm = Protocol(machine, NVRAM_SMM_COMM_GUID);
  ASSERT_NE(smm, nullptr);
  ASSERT_NE(comm, nullptr);
  EXPECT_NE(machine.LocateSmmProtocol(NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(smm->SmmGetVariable, comm->SmmGetVariable);
  EXPECT_NE(smm->SmmSetVariable, comm->SmmSetVariable) << "only the SMM protocol's SetVariable skips locks";

  const EFI_RUNTIME_SERVICES* runtime = machine.PatchedRuntimeTable();
  ASSERT_NE(runtime, nullptr);
  // Runtime callers get the functions of the NVRAM_SMM_COMM_GUID protocol. For SetVariable this
  // keeps variable locks in force, as the other protocol's version skips them.
  EXPECT_EQ(runtime->GetVariable, comm->SmmGetVariable);
  EXPECT_EQ(runtime->GetNextVariableName, comm->SmmGetNextVariableName);
  EXPECT_EQ(runtime->SetVariable, comm->SmmSetVariable);
  EXPECT_EQ(runtime->QueryVariableInfo, comm->SmmQueryVariableInfo);

  // The configuration table holds a callable address of SetRuntimeAccessCheck.
  const auto* table =
      static_cast<const std::uint8_t*>(machine.SmmConfigurationTable(NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID));
  ASSERT_NE(table, nullptr);
  using SetCheck = EFI_STATUS(EFIAPI*)(BOOLEAN);
  // The table entry is an 8-byte little-endian address. Calling it with FALSE shows that it leads
  // to a function with this signature.
  const auto setCheck = reinterpret_cast<SetCheck>(static_cast<std::uintptr_t>(LoadLe64(table)));
  EXPECT_EQ(setCheck(FALSE), EFI_SUCCESS);

  EXPECT_FALSE(machine.Variables().Find(u"NvramMailBox", NVRAM_SMM_COMM_GUID).has_value())
      << "the handoff variable is deleted";
  EXPECT_EQ(machine.BootDriver().ReadyCalls(), 1u);
  EXPECT_EQ(Read(smm, u"Lang"), "std") << "the first boot rebuilt the empty store from the defaults file";
}

TEST(DriverEntry, BoardStepsReachThePortsThroughTheSmmCpuIoProtocol) {
  host::Platform machine(Config());
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  // Forgets the port accesses made during boot, so those found below come from the one
  // SetVariable.
  machine.BoardPortModel().ClearAccesses();
  ASSERT_EQ(
      Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID)->SmmSetVariable(u"Port", &VENDOR_GUID, NV_BS_RT, 1, "p"),
      EFI_SUCCESS);
  EXPECT_FALSE(machine.BoardPortModel().AccessesTo(0x2E).empty()) << "the Super I/O index port";
  EXPECT_FALSE(machine.BoardPortModel().AccessesTo(host::BoardPorts::DELAY_PORT).empty());
}

TEST(DriverEntry, WritesSurviveAReboot) {
  host::Platform machine(Config());
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  const char value[] = "kept";
  // Length 4 leaves out the literal's NUL, so that Read returns exactly "kept".
  ASSERT_EQ(
      Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID)->SmmSetVariable(u"Keep", &VENDOR_GUID, NV_BS_RT, 4, value),
      EFI_SUCCESS);
  EXPECT_EQ(machine.BootDriver().CopiedBits() & 0x01, 0x01) << "the live image went back to the boot-time driver";
  ASSERT_TRUE(machine.Reboot().Succeeded());
  EXPECT_EQ(Read(Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID), u"Keep", VENDOR_GUID), "kept");
}

struct OrderCase {
  const char* name;
  std::uint32_t flags;
  std::string lang;  // what GetVariable answers after the live store got "liv"
};

class StartupOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(StartupOrder, DecidesWhichCopyIsRead) {
  host::Platform machine(Config(GetParam().flags));
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  const auto* smm = Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID);
  // The write succeeds in each mode, and the flags decide whether the read sees it. With flags 0
  // the answer is the "liv" just written. With 4 the defaults stand in front and "std" comes back;
  // with 1 or 5 the manufacturing value "mfg" does.
  ASSERT_EQ(smm->SmmSetVariable(u"Lang", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, 3, "liv"), EFI_SUCCESS);
  EXPECT_EQ(Read(smm, u"Lang"), GetParam().lang);
  EXPECT_EQ(Read(smm, u"StdOnly"), std::string(1, '\x01')) << "a default-only variable reads as any other";
}

INSTANTIATE_TEST_SUITE_P(Flags, StartupOrder,
                         testing::Values(OrderCase{"LiveFirst", 0, "liv"}, OrderCase{"Manufacturing", 1, "mfg"},
                                         OrderCase{"DefaultsFirst", 4, "std"}, OrderCase{"Both", 5, "mfg"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DriverEntry, RebuildFromDefaultsRunsOnceAndClearsTheHobBit) {
  // Bit 0x02 asks for the rebuild. The flags in the HOB read 0 after the boot, so the request has
  // been used up.
  host::Platform machine(Config(0x02));
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  EXPECT_EQ(machine.Hobs().StoreHobStartupFlags(), std::optional<std::uint32_t>(0u));
  const std::uint64_t writes = machine.Flash().Counters().writes;
  // The second boot runs without the bit. The write counter goes on from the first boot, so an
  // equal count means that the whole second start programmed nothing.
  ASSERT_TRUE(machine.Reboot([](host::PlatformConfig& c) { c.startup_flags = 0; }).Succeeded());
  EXPECT_EQ(machine.Flash().Counters().writes, writes) << "the defaults are in the store now: no second rebuild";
}

// Flag 8: the live store is loaded without repair and then replaced by the boot-time
// driver's live image; nothing reaches flash from then on.
TEST(DriverEntry, MemoryOnlyLiveStoreTakesTheBootTimeImage) {
  // This first boot is needed because it builds the store in flash that the memory-only start then
  // loads. On flash that was never built, flag 8 ends in EFI_VOLUME_CORRUPTED, as the
  // MemoryOnlyOverUnusableFlash case shows.
  host::Platform machine(Config());
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  ASSERT_TRUE(machine
                  .Reboot([](host::PlatformConfig& c) {
                    c.startup_flags = 0x08;
                    c.boot_time_driver.live_from_flash = true;
                  })
                  .Succeeded());
  const std::uint64_t changes = machine.Flash().Counters().writes + machine.Flash().Counters().erases;
  const auto* smm = Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID);
  EXPECT_EQ(Read(smm, u"Lang"), "std") << "the boot-time image carries the store the first boot built";
  ASSERT_EQ(smm->SmmSetVariable(u"Lang", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, 3, "liv"), EFI_SUCCESS);
  EXPECT_EQ(Read(smm, u"Lang"), "liv");
  EXPECT_EQ(machine.Flash().Counters().writes + machine.Flash().Counters().erases, changes);
}

TEST(DriverEntry, WithoutAStoreHobTheLiveStoreIsMemoryOnly) {
  host::PlatformConfig config = Config();
  config.store_hob = false;
  host::Platform machine(config);
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  const auto* smm = Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID);
  ASSERT_EQ(smm->SmmSetVariable(u"Mem", &VENDOR_GUID, NV_BS_RT, 1, "m"), EFI_SUCCESS);
  EXPECT_EQ(Read(smm, u"Mem", VENDOR_GUID), "m");
  // The counters start with the machine, so this covers the boot as well as the set.
  EXPECT_EQ(machine.Flash().Counters().writes + machine.Flash().Counters().erases, 0u)
      << "nothing is programmed into flash";
}

struct FailureCase {
  const char* name;
  // Edits the config before the machine is built. A change that needs the machine itself installs
  // a before_entries hook instead.
  std::function<void(host::PlatformConfig&)> change;
  EFI_STATUS status;
  // Also true when the mailbox was never written, as in NoMailbox. For the other cases it tells
  // how far the entry got: a failure ahead of the deletion leaves the variable in place.
  bool mailboxDeleted;
};

class EntryFailures : public testing::TestWithParam<FailureCase> {};

// A failed entry leaves nothing behind in SMRAM: the SMM core unloads the image, and nothing
// would ever give back what it kept.
TEST_P(EntryFailures, ReturnsTheStatusPublishesNothingAfterItAndKeepsNoSmram) {
  host::PlatformConfig config = Config();
  GetParam().change(config);
  host::MemoryUsage before;
  // Saved before before_entries is replaced. The new hook runs the case's own damage first and
  // then takes the snapshot, so memory used by the damage is not counted against the entry. Most
  // cases have no such hook, and calling an empty std::function would throw.
  const std::function<void(host::Platform&)> damage = config.before_entries;
  config.before_entries = [&](host::Platform& m) {
    if (damage) damage(m);
    before = m.Smram().Outstanding();
  };
  host::Platform machine(config);
  // The variable driver boots alone, so SMRAM taken by another driver cannot upset the comparison.
  const host::BootResult boot = machine.Boot({VarStoreSmmEntry});
  EXPECT_EQ(boot.statuses[0], GetParam().status);
  EXPECT_EQ(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(machine.Variables().Find(u"NvramMailBox", NVRAM_SMM_COMM_GUID).has_value(), !GetParam().mailboxDeleted);
  EXPECT_EQ(machine.Smram().Outstanding(), before) << "SMRAM kept by the failed entry";
}

// A mailbox that names memory inside SMRAM as the boot-time driver's buffers.
void PointMailboxIntoSmram(host::PlatformConfig& c) {
  // The hook runs when the boot-time driver's mailbox already exists. It copies that mailbox and
  // changes one address, to 0x100 past the start of SMRAM, so this address is the one thing that
  // differs from a good handoff.
  c.before_entries = [](host::Platform& m) {
    std::array<std::uint8_t, host::MAILBOX_SIZE> mailbox = m.BootDriver().Mailbox();
    StoreLe64(mailbox.data() + host::MAILBOX_SYNC_STATUS, m.SmramBase() + 0x100);
    m.Variables().Set(u"NvramMailBox", &NVRAM_SMM_COMM_GUID, host::MAILBOX_ATTRIBUTES, mailbox.size(),
                      mailbox.data());
  };
}

// Image sizes must match exactly: 0x10001 and 0xFFFF are both refused for the volatile image. The
// last column shows the order of the steps. The mailbox survives when its own contents, the flash
// or the HOB is refused, and is gone when an image size, the lock list or the ready callback
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailures,
    testing::Values(FailureCase{"NoMailbox",
                                [](host::PlatformConfig& c) { c.boot_time_driver.writes_mailbox = false; },
                                EFI_NOT_FOUND, true},
                    FailureCase{"MailboxTooLarge",
                                [](host::PlatformConfig& c) { c.boot_time_driver.mailbox_size = 32; },
                                EFI_BUFFER_TOO_SMALL, false},
                    FailureCase{"VolatileImageOneByteLarger",
                                [](host::PlatformConfig& c) { c.boot_time_driver.volatile_size = 0x10001; },
                                EFI_INVALID_PARAMETER, true},
                    FailureCase{"VolatileImageOneByteSmaller",
                                [](host::PlatformConfig& c) { c.boot_time_driver.volatile_size = 0xFFFF; },
                                EFI_INVALID_PARAMETER, true},
                    FailureCase{"MemoryOnlyLiveImageOfAnotherSize",
                                [](host::PlatformConfig& c) {
                                  c.store_hob = false;  // memory-only, 0x30000 bytes
                                  c.boot_time_driver.live_size = 0x30000 - 1;
                                },
                                EFI_INVALID_PARAMETER, true},
                    FailureCase{"MailboxPointsIntoSmram", PointMailboxIntoSmram, EFI_SECURITY_VIOLATION, false},
                    FailureCase{"MemoryOnlyOverUnusableFlash",
                                [](host::PlatformConfig& c) { c.startup_flags = 0x08; }, EFI_VOLUME_CORRUPTED, false},
                    FailureCase{"NoFlashProtocol", [](host::PlatformConfig& c) { c.flash_protocol = false; },
                                EFI_NOT_FOUND, false},
                    FailureCase{"HobWithoutArea",
                                [](host::PlatformConfig& c) {
                                  c.store_hob_fields = host::StoreHobFields{0, 0, AREA, 0};
                                },
                                EFI_INVALID_PARAMETER, false},
                    FailureCase{"LockListNotAllocated",
                                [](host::PlatformConfig& c) {
                                  c.before_entries = [](host::Platform& m) {
                                    m.Smram().SetHook([](const host::SmramRequest& r) {
                                      // Refuses a pool request of exactly the lock list's size and
                                      // lets the others through, so the entry gets as far as that
                                      // step and has to give back what it took before.
                                      return r.kind == host::SmramBlockKind::Pool && r.size == VARIABLE_LOCK_LIST_SIZE
                                                 ? EFI_OUT_OF_RESOURCES
                                                 : EFI_SUCCESS;
                                    });
                                  };
                                },
                                EFI_OUT_OF_RESOURCES, true},
                    FailureCase{"ReadyCallbackFails",
                                [](host::PlatformConfig& c) { c.boot_time_driver.ready_status = EFI_DEVICE_ERROR; },
                                EFI_DEVICE_ERROR, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DriverEntry, ProtocolsServeAfterEndOfBootWithTheRuntimeView) {
  host::Platform machine(Config());
  ASSERT_TRUE(machine.Boot(Drivers()).Succeeded());
  const auto* smm = Protocol(machine, EFI_SMM_VARIABLE_PROTOCOL_GUID);
  // Lacks EFI_VARIABLE_RUNTIME_ACCESS, so it must disappear from view once the boot has ended,
  // while "Lang" stays readable.
  ASSERT_EQ(smm->SmmSetVariable(u"BootOnly", &VENDOR_GUID,
                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "b"),
            EFI_SUCCESS);
  machine.SignalReadyToLock();
  EXPECT_EQ(machine.SignalEndOfBoot().status, EFI_SUCCESS);
  EXPECT_EQ(Read(smm, u"BootOnly", VENDOR_GUID), "<14>") << "EFI_NOT_FOUND in the runtime-only view";
  EXPECT_EQ(Read(smm, u"Lang"), "std");
}

}  // namespace
}  // namespace startup
