// What the driver must never do, whatever the platform and the boot-time code hand it: call
// code outside SMRAM, go on when it cannot tell SMRAM from other memory, write into the
// boot-time driver's buffers once they belong to the operating system, or read a caller's
// image where another agent can change it between two reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/smm_access2.h"
#include "platform/smm_variable_protocol.h"
#include "platform/variable_attributes.h"
#include "tests/support/store_image_builder.h"
#include "varstore/driver_state.h"
#include "varstore/services/runtime_access.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/store/nvar_record.h"
#include "varstore/update/store_replacement.h"

namespace startup {
namespace {

using fixture::Bytes;
using fixture::Head;

constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID VENDOR_GUID = {0x0B7D2E4A, 0x61C3, 0x4F0E, {0x8D, 0x25, 0x9A, 0x3B, 0x7C, 0x14, 0xE6, 0x50}};

const EFI_SMM_VARIABLE_PROTOCOL& SmmVariables(host::Platform& machine) {
  const auto* p =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  EXPECT_NE(p, nullptr);
  return *p;
}

EFI_STATUS Write(host::Platform& machine, const char16_t* name, UINT32 attributes, const Bytes& data) {
  return SmmVariables(machine).SmmSetVariable(name, &VENDOR_GUID, attributes, data.size(), data.data());
}

std::optional<Bytes> Read(host::Platform& machine, const char16_t* name, const EFI_GUID& guid = VENDOR_GUID) {
  Bytes data(0x2000);
  UINTN size = data.size();
  if (EfiError(SmmVariables(machine).SmmGetVariable(name, &guid, nullptr, &size, data.data()))) return std::nullopt;
  data.resize(size);
  return data;
}

bool Contains(std::span<const std::uint8_t> haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Rewrites of a small store with two areas whose size is no whole number of erase blocks,
// so every rewrite also erases part of a block.
host::PlatformConfig TwoSmallAreas() {
  host::PlatformConfig config;
  config.area_size = 0x2800;
  config.backup_area = true;
  return config;
}

// Status codes recorded in each phase of a workload that has something to report in each:
// the repair of erased flash at start-up, a failed flash write before ready-to-lock, rewrites
// of a full store after it, and a failed erase of part of a block after end of boot.
struct PhaseReports {
  std::size_t startup = 0;
  std::size_t beforeLock = 0;
  std::size_t afterLock = 0;
  std::size_t afterEndOfBoot = 0;
  std::size_t outsideSmm = 0;  // reports that reached the boot-time protocol
};

PhaseReports ReportEachPhase(host::PlatformConfig config) {
  host::Platform machine(config);
  PhaseReports reports;
  EXPECT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  auto recorded = [&] { return machine.StatusCodes().Reports().size(); };
  reports.startup = recorded();

  machine.Flash().Faults().FailNth(host::FlashOpKind::Program, 1);
  EXPECT_NE(Write(machine, u"Lost", NV_BS_RT, Text("lost")), EFI_SUCCESS);
  reports.beforeLock = recorded() - reports.startup;

  // Each value differs from the one before, so every write adds a record.
  auto fill = [](int i) { return Bytes(0x400, static_cast<std::uint8_t>(i)); };
  machine.SignalReadyToLock();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(Write(machine, u"Fill", NV_BS_RT, fill(i)), EFI_SUCCESS) << i;
  reports.afterLock = recorded() - reports.startup - reports.beforeLock;

  EXPECT_EQ(machine.SignalEndOfBoot().status, EFI_SUCCESS);
  machine.Flash().Faults().FailNth(host::FlashOpKind::Erase, 1);
  for (int i = 0; i < 24; ++i) (void)Write(machine, u"Fill", NV_BS_RT, fill(i + 1));
  reports.afterEndOfBoot = recorded() - reports.startup - reports.beforeLock - reports.afterLock;

  for (const host::StatusCodeReport& r : machine.StatusCodes().Reports()) {
    if (r.channel == host::StatusCodeChannel::Runtime) ++reports.outsideSmm;
  }
  return reports;
}

// The boot-time status-code protocol is code outside SMRAM: SMM may not call it at any time,
// so a platform that offers only that protocol hears nothing from the driver, while one with
// the SMM protocol hears of every phase through it.
TEST(SmmBoundary, StatusCodesGoOnlyThroughTheSmmProtocol) {
  const PhaseReports both = ReportEachPhase(TwoSmallAreas());
  EXPECT_GT(both.startup, 0u);
  EXPECT_GT(both.beforeLock, 0u);
  EXPECT_GT(both.afterLock, 0u);
  EXPECT_GT(both.afterEndOfBoot, 0u);
  EXPECT_EQ(both.outsideSmm, 0u);

  host::PlatformConfig bootTimeOnly = TwoSmallAreas();
  bootTimeOnly.smm_status_code = false;
  const PhaseReports none = ReportEachPhase(bootTimeOnly);
  EXPECT_EQ(none.startup + none.beforeLock + none.afterLock + none.afterEndOfBoot, 0u);
}

// The flash-backed operations keep flash addresses as SMM sees them; converting them for the
// operating system's map would call a boot-time service from SMM. After the entry the driver
// holds no boot-time table or service at all.
TEST(SmmBoundary, ConvertingPointersCallsNoBootTimeService) {
  host::Platform machine;
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  const PlatformServices& platform = gVarStore.Platform;
  EXPECT_EQ(platform.SystemTable, nullptr);
  EXPECT_EQ(platform.BootServices, nullptr);
  EXPECT_EQ(platform.RuntimeServices, nullptr);
  EXPECT_EQ(platform.RuntimeStatusCode, nullptr);
  EXPECT_EQ(platform.ConvertPointer, nullptr);
  FlashBackedOps& ops = gVarStore.LiveOps;
  const FlashBackedOps before = ops;
  EXPECT_EQ(ops.Ops.ConvertPointers(&ops.Ops, gVarStore.Stores.Live->Image), EFI_SUCCESS);
  EXPECT_EQ(machine.Variables().ConvertPointerCalls(), 0u);
  EXPECT_EQ(ops.MainArea, before.MainArea);
  EXPECT_EQ(ops.ImageToFlash, before.ImageToFlash);
  EXPECT_EQ(ops.Flash, before.Flash);
  EXPECT_EQ(ops.Ops.Program, before.Ops.Program);
}

EFI_STATUS EFIAPI SmramMapUnavailable(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN*, EFI_SMRAM_DESCRIPTOR*) {
  return EFI_DEVICE_ERROR;
}

// Without the SMRAM ranges no buffer the boot-time driver names can be told apart from
// SMRAM. Here its volatile image lies in SMRAM: the driver must not start, so it neither
// takes that image over nor ever copies into it.
TEST(SmmBoundary, WithoutTheSmramRangesTheDriverDoesNotStart) {
  host::PlatformConfig config;
  std::vector<std::uint8_t> smramBefore;
  std::uint8_t* window = nullptr;
  host::MemoryUsage before;
  config.before_entries = [&](host::Platform& m) {
    m.SmmCore().Access2()->GetCapabilities = SmramMapUnavailable;
    window = m.SmiBufferArea().PlaceInSmram(Bytes(0x100, 0x3C));
    m.BootDriver().VolatileDescriptor().Image = window;
    smramBefore.assign(window, window + 0x100);
    before = m.Smram().Outstanding();
  };
  host::Platform machine(config);
  const host::BootResult boot = machine.Boot({VarStoreSmmEntry});
  EXPECT_TRUE(EfiError(boot.statuses[0]));
  EXPECT_EQ(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(machine.Smi().HandlerCount(NVRAM_SMM_COMM_GUID), 0u);
  EXPECT_TRUE(std::equal(smramBefore.begin(), smramBefore.end(), window));
  EXPECT_EQ(machine.Smram().Outstanding(), before);
}

// Once boot services end, the boot-time driver's buffers and status area belong to the
// operating system: writes, appends and deletes still succeed but copy nothing into them.
TEST(SmmBoundary, MailboxCopiesStopAtEndOfBoot) {
  host::Platform machine;
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  host::BootTimeDriver& bootDriver = machine.BootDriver();
  ASSERT_EQ(Write(machine, u"Before", NV_BS, Text("copied-before-the-end")), EFI_SUCCESS);
  EXPECT_TRUE(Contains(bootDriver.LiveImage(), "copied-before-the-end")) << "copies run until end of boot";

  machine.SignalReadyToLock();
  ASSERT_EQ(machine.SignalEndOfBoot().status, EFI_SUCCESS);
  const Bytes live(bootDriver.LiveImage().begin(), bootDriver.LiveImage().end());
  const Bytes volatileImage(bootDriver.VolatileImage().begin(), bootDriver.VolatileImage().end());
  const std::uint8_t copied = bootDriver.CopiedBits();
  SetRuntimeAccessCheck(TRUE);  // boot-service-only variables may be written from here on

  EXPECT_EQ(Write(machine, u"BootOnly", NV_BS, Text("after-the-end")), EFI_SUCCESS);
  EXPECT_EQ(Write(machine, u"Runtime", NV_BS_RT, Text("runtime-after-the-end")), EFI_SUCCESS);
  EXPECT_EQ(Write(machine, u"Runtime", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, Text("+more")), EFI_SUCCESS);
  EXPECT_EQ(Write(machine, u"Before", 0, {}), EFI_SUCCESS);
  EXPECT_EQ(Read(machine, u"BootOnly"), Text("after-the-end"));

  EXPECT_TRUE(std::equal(live.begin(), live.end(), bootDriver.LiveImage().begin()));
  EXPECT_TRUE(std::equal(volatileImage.begin(), volatileImage.end(), bootDriver.VolatileImage().begin()));
  EXPECT_EQ(bootDriver.CopiedBits(), copied);
  EXPECT_EQ(bootDriver.StopByte(), 0) << "the status area is not written either";
}

// An area image in memory outside SMRAM, which another agent may rewrite while the driver
// works on it; the driver's flash calls stand in for the moments it could.
struct OutsideImage {
  explicit OutsideImage(host::Platform& machine, const Bytes& bytes) {
    EXPECT_EQ(machine.BootMemory().Allocate(EfiBootServicesData, bytes.size(), &buffer), EFI_SUCCESS);
    std::memcpy(buffer, bytes.data(), bytes.size());
    size = bytes.size();
  }
  std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(buffer); }
  void* buffer = nullptr;
  std::size_t size = 0;
};

// Rewrites `at` in the caller's image at the driver's first flash program, once.
void RewriteAtFirstProgram(host::Platform& machine, std::uint8_t* at, std::uint8_t value) {
  machine.Flash().SetTraceCallback([at, value, done = false](const host::FlashTraceEntry& entry) mutable {
    if (done || entry.op.kind != host::FlashOpKind::Program) return;
    *at = value;
    done = true;
  });
}

// A merge that is applied programs the image into flash. What lands there must be the image
// as the caller handed it, not bytes another agent wrote into the caller's buffer meanwhile.
TEST(SmmBoundary, AnAppliedMergeWritesTheImageAsItWasHanded) {
  host::Platform machine;
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  fixture::StoreImage image = fixture::AreaImage(machine.Config().area_size);
  const std::size_t probe = image.Add(Head{u"Probe", VENDOR_GUID, {0x11}});
  OutsideImage caller(machine, image.Image());
  RewriteAtFirstProgram(machine, caller.Bytes() + probe + image.SizeAt(probe) - 1, 0x22);

  const auto* protocol =
      static_cast<const StoreReplacementProtocol*>(machine.LocateSmmProtocol(NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID));
  ASSERT_NE(protocol, nullptr);
  ASSERT_EQ(protocol->MergePreservedVariables(nullptr, caller.buffer, caller.size, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Read(machine, u"Probe"), Bytes{0x11});
  ASSERT_TRUE(machine.Reboot({}).Succeeded());
  EXPECT_EQ(Read(machine, u"Probe"), Bytes{0x11});
}

// A new defaults image is checked variable by variable and then written. A variable whose
// attributes change is refused by the check, so a change made to the caller's buffer after
// the check must not reach the store either.
TEST(SmmBoundary, ADefaultsImageIsWrittenAsItWasChecked) {
  fixture::StoreImage defaults(0x200);
  const std::size_t lang = defaults.Add(Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'e', 'n', 'g'}, 0x81});
  fixture::StoreImage store(0x400);
  store.Add(Head{u"StdDefaults", NVRAM_DEFAULTS_GUID, defaults.Image()});
  host::PlatformConfig config;
  config.defaults_file = store.Image();
  host::Platform machine(config);
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  ASSERT_EQ(Read(machine, u"StdDefaults", NVRAM_DEFAULTS_GUID), defaults.Image());

  fixture::StoreImage next = defaults;
  next.Put(lang + next.SizeAt(lang) - 3, {'f', 'r', 'a'});
  OutsideImage caller(machine, next.Image());
  // The record's flags: clearing the runtime bit changes Lang's attributes.
  RewriteAtFirstProgram(machine, caller.Bytes() + lang + NVAR_OFFSET_FLAGS, 0x80);
  ASSERT_EQ(
      SmmVariables(machine).SmmSetVariable(u"StdDefaults", &NVRAM_DEFAULTS_GUID, NV_BS, caller.size, caller.buffer),
      EFI_SUCCESS);
  EXPECT_EQ(Read(machine, u"StdDefaults", NVRAM_DEFAULTS_GUID), next.Image());
}

}  // namespace
}  // namespace startup
