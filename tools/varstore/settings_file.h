// The settings file of --settings: what the board's settings provider answers on this run.
//
//   {"settings": [{"id": "0x800000000000700B", "value": "01", "refuse_writes": false}, ...]}
//
// "id" is one of the SettingIds the provider knows, as a decimal or 0x hex string; "value"
// is the setting's bytes in hex, served as given whatever size the variable's field has;
// "refuse_writes" (false when absent) makes the provider refuse new values with
// EFI_WRITE_PROTECTED.
#pragma once

#include <optional>
#include <string>

#include "host/settings_provider.h"

namespace tool {

// Nothing, with the reason in `error`, for text that is not JSON, unknown keys, an id the
// provider does not know or one named twice, or a value that is not hex.
std::optional<host::SettingsProviderConfig> SettingsFileParse(const std::string& text, std::string* error);

}  // namespace tool
