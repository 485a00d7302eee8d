// The settings provider: an SMM driver of the board that owns a few setup settings in
// hardware and publishes, under SETTINGS_PROVIDER_GUID in the SMM configuration table, a
// table of two functions. The variable driver hands it entries of its setup-override table
// by address, so the entry's layout is part of the interface: a provider reads every field
// at the offset pinned below.
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

struct SETUP_OVERRIDE_ENTRY {
  UINT64 SettingId;     // the setting at the provider; opaque to the variable driver
  EFI_GUID VendorGuid;  // of the variable that holds the setting
  const CHAR16* Name;   // of that variable, NUL-terminated
  UINT64 Offset;        // of the setting inside the variable's data
  UINT64 Size;          // of the setting in bytes
};
static_assert(offsetof(SETUP_OVERRIDE_ENTRY, SettingId) == 0);
static_assert(offsetof(SETUP_OVERRIDE_ENTRY, VendorGuid) == 8);
static_assert(offsetof(SETUP_OVERRIDE_ENTRY, Name) == 24);
static_assert(offsetof(SETUP_OVERRIDE_ENTRY, Offset) == 32);
static_assert(offsetof(SETUP_OVERRIDE_ENTRY, Size) == 40);
static_assert(sizeof(SETUP_OVERRIDE_ENTRY) == 48);

// Writes the address and the size of the setting's current value into the two cells, which
// the caller presets to 0. A status that is neither an error nor EFI_NOT_FOUND means the
// cells are valid; the value stays the provider's, the caller only copies it.
using SETTINGS_PROVIDER_GET_SETTING = EFI_STATUS(EFIAPI*)(const SETUP_OVERRIDE_ENTRY* Entry, void** ValueAddress,
                                                          UINTN* ValueSize);
// Hands the provider a new value of the setting. Callers tell only EFI_WRITE_PROTECTED apart.
using SETTINGS_PROVIDER_SET_SETTING = EFI_STATUS(EFIAPI*)(const SETUP_OVERRIDE_ENTRY* Entry, const void* Value,
                                                          UINTN Size);

struct SETTINGS_PROVIDER {
  SETTINGS_PROVIDER_GET_SETTING GetSetting;
  SETTINGS_PROVIDER_SET_SETTING SetSetting;
};
static_assert(offsetof(SETTINGS_PROVIDER, GetSetting) == 0);
static_assert(offsetof(SETTINGS_PROVIDER, SetSetting) == 8);
static_assert(sizeof(SETTINGS_PROVIDER) == 16);
