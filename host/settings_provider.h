// The settings provider as the host offers it: an SMM driver of the board that owns some
// setup settings and answers GetSetting and SetSetting through the table it publishes under
// SETTINGS_PROVIDER_GUID in the SMM configuration table. Which settings it answers (by
// SettingId), with what value, and which writes it refuses are configured per boot; every
// call is recorded, with the cells and bytes the caller handed over.
//
// The table's functions carry no instance argument, so they reach the provider through one
// host-side pointer to the newest SettingsProvider made (the host owns one machine at a
// time). With none current they answer EFI_NOT_READY.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/settings_provider.h"

namespace host {

struct Setting {
  std::uint64_t id = 0;
  // Served as given, whatever the size of the entry that asks for it.
  std::vector<std::uint8_t> value;
  bool refuse_writes = false;  // SetSetting answers EFI_WRITE_PROTECTED and keeps the value
  // What GetSetting answers along with the value: a warning still hands the value over, an
  // error does not.
  EFI_STATUS get_status = EFI_SUCCESS;
};

struct SettingsProviderConfig {
  std::vector<Setting> settings;  // a setting not listed is answered EFI_NOT_FOUND
};

struct SettingsCall {
  enum class Kind : std::uint8_t { Get, Set };
  Kind kind = Kind::Get;
  std::uint64_t id = 0;  // the SettingId of the entry handed over
  const SETUP_OVERRIDE_ENTRY* entry = nullptr;
  // Get: the two cells as the caller preset them.
  std::uint64_t address_preset = 0;
  UINTN size_preset = 0;
  // Set: the bytes handed over.
  std::vector<std::uint8_t> value;
  EFI_STATUS status = EFI_SUCCESS;  // what the provider answered

  bool operator==(const SettingsCall&) const = default;
};

// The SettingIds a provider on this board knows.
std::span<const std::uint64_t> KnownSettingIds();

class SettingsProvider {
 public:
  explicit SettingsProvider(SettingsProviderConfig config = {});
  ~SettingsProvider();
  SettingsProvider(const SettingsProvider&) = delete;
  SettingsProvider& operator=(const SettingsProvider&) = delete;

  // What the platform installs in the SMM configuration table.
  static const SETTINGS_PROVIDER* Table();

  // A new set of settings; the record of calls stays.
  void Configure(SettingsProviderConfig config);
  // The setting as it stands now (an accepted write changes its value), or nothing.
  const Setting* Find(std::uint64_t id) const;
  const std::vector<SettingsCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  EFI_STATUS Get(const SETUP_OVERRIDE_ENTRY* entry, void** valueAddress, UINTN* valueSize);
  EFI_STATUS Set(const SETUP_OVERRIDE_ENTRY* entry, const void* value, UINTN size);

 private:
  Setting* FindMutable(std::uint64_t id);

  SettingsProviderConfig config_;
  std::vector<SettingsCall> calls_;
};

}  // namespace host
