// The host's settings provider: published only when the machine has one, answering through
// its table, and started over from the configuration at every boot.
#include "host/settings_provider.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/guids.h"

namespace {

constexpr std::uint64_t CSM_SUPPORT = 0x8000000100007009;

// A configuration with exactly one setting, CSM_SUPPORT; everything else keeps its default.
host::PlatformConfig WithProvider(std::vector<std::uint8_t> value) {
  host::PlatformConfig config;
  config.settings_provider = host::SettingsProviderConfig{{host::Setting{CSM_SUPPORT, std::move(value)}}};
  return config;
}

SETUP_OVERRIDE_ENTRY EntryOf(std::uint64_t id) { return {id, {}, u"Setup", 0, 1}; }

// Copies the answer out at once, so later calls or reboots cannot change what a test compares. On
// an error the result is empty and the address is not read.
std::vector<std::uint8_t> Answered(const SETTINGS_PROVIDER* provider, std::uint64_t id, EFI_STATUS* status) {
  const SETUP_OVERRIDE_ENTRY entry = EntryOf(id);
  void* address = nullptr;
  UINTN size = 0;
  *status = provider->GetSetting(&entry, &address, &size);
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  return EfiError(*status) ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(bytes, bytes + size);
}

TEST(SettingsProvider, IsPublishedOnlyWhenTheMachineHasOne) {
  host::Platform bare;
  bare.Boot({});
  EXPECT_EQ(bare.SmmConfigurationTable(SETTINGS_PROVIDER_GUID), nullptr);
  // Publishing also works on a machine that has already booted without a provider.
  bare.InstallSettingsProvider();
  EXPECT_EQ(bare.SmmConfigurationTable(SETTINGS_PROVIDER_GUID), host::SettingsProvider::Table());
}

TEST(SettingsProvider, EachBootStartsFromItsConfiguration) {
  host::Platform machine(WithProvider({0x01}));
  machine.Boot({});
  const auto* provider = static_cast<const SETTINGS_PROVIDER*>(machine.SmmConfigurationTable(SETTINGS_PROVIDER_GUID));
  ASSERT_NE(provider, nullptr);
  const SETUP_OVERRIDE_ENTRY entry = EntryOf(CSM_SUPPORT);
  const std::uint8_t two = 0x02;
  ASSERT_EQ(provider->SetSetting(&entry, &two, 1), EFI_SUCCESS);
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(Answered(provider, CSM_SUPPORT, &status), std::vector<std::uint8_t>{0x02});
  EXPECT_EQ(Answered(provider, 0x800000000000700B, &status), std::vector<std::uint8_t>{});
  EXPECT_EQ(status, EFI_NOT_FOUND) << "a setting not configured";
  // One SetSetting and two GetSetting calls; the lookup that found nothing is recorded too.
  EXPECT_EQ(machine.Settings().Calls().size(), 3u);

  machine.Reboot();
  // The 0x02 written before the reboot is gone and the configured 0x01 is back. The old `provider`
  // pointer still serves, as what gets published is the table from SettingsProvider::Table().
  EXPECT_EQ(Answered(provider, CSM_SUPPORT, &status), std::vector<std::uint8_t>{0x01});
  EXPECT_EQ(machine.Settings().Calls().size(), 1u) << "a new boot, a new record";

  // The change applies to the boot that follows, which then publishes no table.
  machine.Reboot([](host::PlatformConfig& next) { next.settings_provider.reset(); });
  EXPECT_EQ(machine.SmmConfigurationTable(SETTINGS_PROVIDER_GUID), nullptr);
}

}  // namespace
