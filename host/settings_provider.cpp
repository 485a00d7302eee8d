/*
 * Answers GetSetting and SetSetting from a configured list held in a C++ object. A call enters
 * through a plain table function, passes to the current provider and is looked up there by the
 * entry's SettingId. The resulting status is both returned and recorded with the call, refused
 * calls included. A provider must exist before the table is of use, and a call made with none
 * current leaves no record.
 */
#include "host/settings_provider.h"

#include <array>

namespace host {
namespace {

SettingsProvider* gCurrentSettingsProvider = nullptr;

EFI_STATUS EFIAPI SettingsProviderGetSetting(const SETUP_OVERRIDE_ENTRY* Entry, void** ValueAddress,
                                             UINTN* ValueSize) {
  if (gCurrentSettingsProvider == nullptr) return EFI_NOT_READY;
  return gCurrentSettingsProvider->Get(Entry, ValueAddress, ValueSize);
}

EFI_STATUS EFIAPI SettingsProviderSetSetting(const SETUP_OVERRIDE_ENTRY* Entry, const void* Value, UINTN Size) {
  if (gCurrentSettingsProvider == nullptr) return EFI_NOT_READY;
  return gCurrentSettingsProvider->Set(Entry, Value, Size);
}

constexpr SETTINGS_PROVIDER SETTINGS_PROVIDER_TABLE = {SettingsProviderGetSetting, SettingsProviderSetSetting};

// The board's own catalogue: the settings its firmware lets setup variables reflect.
constexpr std::array<std::uint64_t, 20> KNOWN_SETTING_IDS = {
    0x800000000000700B, 0x800000000000700C, 0x800000000000700D, 0x800000000000700E, 0x800000000000700F,
    0x8000000000007010, 0x8000000000007015, 0x8000000000007016, 0x8000000000007003, 0x8000000000007005,
    0x8000000000007006, 0x8000000000007007, 0x8000000000007008, 0x8000000100007009, 0x8000000000007011,
    0x8000000000007012, 0x8000000000007013, 0x8000000000007014, 0x8000000000007017, 0x800000000000700A,
};

}  // namespace

std::span<const std::uint64_t> KnownSettingIds() { return KNOWN_SETTING_IDS; }

SettingsProvider::SettingsProvider(SettingsProviderConfig config) : config_(std::move(config)) {
  gCurrentSettingsProvider = this;
}

SettingsProvider::~SettingsProvider() {
  // An older provider may be destroyed after a newer one took its place, and must then leave the
  // pointer alone. Destroying the current one does not make an older one current again.
  if (gCurrentSettingsProvider == this) gCurrentSettingsProvider = nullptr;
}

const SETTINGS_PROVIDER* SettingsProvider::Table() { return &SETTINGS_PROVIDER_TABLE; }

// Pointers from Find and value addresses from Get lead into the old settings, so they must not be
// used after this.
void SettingsProvider::Configure(SettingsProviderConfig config) { config_ = std::move(config); }

const Setting* SettingsProvider::Find(std::uint64_t id) const {
  // With duplicate ids the first entry is the one read and written.
  for (const Setting& s : config_.settings) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Setting* SettingsProvider::FindMutable(std::uint64_t id) { return const_cast<Setting*>(Find(id)); }

EFI_STATUS SettingsProvider::Get(const SETUP_OVERRIDE_ENTRY* entry, void** valueAddress, UINTN* valueSize) {
  SettingsCall call;
  call.kind = SettingsCall::Kind::Get;
  call.entry = entry;
  if (entry == nullptr || valueAddress == nullptr || valueSize == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    call.id = entry->SettingId;
    call.address_preset = reinterpret_cast<std::uint64_t>(*valueAddress);
    call.size_preset = *valueSize;
    Setting* setting = FindMutable(entry->SettingId);
    if (setting == nullptr) {
      call.status = EFI_NOT_FOUND;
    } else {
      call.status = setting->get_status;
      // The address handed over is that of the setting's own bytes, so a later accepted Set can
      // invalidate it. On an error both cells stay as the caller preset them.
      if (!EfiError(call.status)) {
        *valueAddress = setting->value.data();
        *valueSize = setting->value.size();
      }
    }
  }
  calls_.push_back(call);
  return call.status;
}

EFI_STATUS SettingsProvider::Set(const SETUP_OVERRIDE_ENTRY* entry, const void* value, UINTN size) {
  SettingsCall call;
  call.kind = SettingsCall::Kind::Set;
  call.entry = entry;
  if (entry == nullptr || (value == nullptr && size != 0)) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    call.id = entry->SettingId;
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // Recorded before the lookup, so a refused write still shows its bytes. A null value gets here
    // only with size 0.
    call.value.assign(bytes, bytes + size);
    Setting* setting = FindMutable(entry->SettingId);
    if (setting == nullptr) {
      call.status = EFI_NOT_FOUND;
    } else if (setting->refuse_writes) {
      call.status = EFI_WRITE_PROTECTED;
    } else {
      // The length is replaced too: 4 bytes written over 1 leave a 4-byte setting.
      setting->value = call.value;
      call.status = EFI_SUCCESS;
    }
  }
  calls_.push_back(call);
  return call.status;
}

}  // namespace host
