/*
 * Turns JSON text into the settings provider's configuration, and stops at the first fault with a
 * message and no configuration. SettingsFileParse checks the outer object and looks for repeated
 * ids, while ReadSetting checks and fills one entry. ReadSetting does not know its entry's
 * position, so the caller puts the index before its message.
 */
#include "tools/varstore/settings_file.h"

#include <algorithm>

#include "tools/varstore/json.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// Returning false lets a check set its message and leave in one statement.
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// The provider's own list decides, so this parser keeps no second list of ids to hold in step.
bool Known(std::uint64_t id) {
  const auto known = host::KnownSettingIds();
  return std::find(known.begin(), known.end(), id) != known.end();
}

bool ReadSetting(const Json& entry, host::Setting* setting, std::string* error) {
  if (!entry.IsObject()) return Fail(error, "a setting must be an object");
  // Unknown keys are refused before anything is read: a misspelt "refuse_writes" would otherwise
  // pass unnoticed and leave the setting at its default.
  for (const auto& [key, ignored] : entry.AsObject()) {
    if (key != "id" && key != "value" && key != "refuse_writes") return Fail(error, "unknown key \"" + key + "\"");
  }
  const Json* id = entry.Find("id");
  if (id == nullptr || !id->IsString()) return Fail(error, "\"id\" must be a string such as \"0x800000000000700B\"");
  const auto number = NumberFromText(id->AsString());
  if (!number) return Fail(error, "\"id\" is not a number: " + id->AsString());
  if (!Known(*number)) return Fail(error, "the settings provider knows no setting " + id->AsString());
  setting->id = *number;
  const Json* value = entry.Find("value");
  if (value == nullptr || !value->IsString()) return Fail(error, "\"value\" must be a string of hex bytes");
  auto bytes = HexParse(value->AsString());
  if (!bytes) return Fail(error, "\"value\" is not hexadecimal: " + value->AsString());
  setting->value = std::move(*bytes);
  // The key is optional. When it is absent, the field keeps the value that a new Setting starts
  // with.
  if (const Json* refuse = entry.Find("refuse_writes")) {
    if (!refuse->IsBool()) return Fail(error, "\"refuse_writes\" must be true or false");
    setting->refuse_writes = refuse->AsBool();
  }
  return true;
}

}  // namespace

std::optional<host::SettingsProviderConfig> SettingsFileParse(const std::string& text, std::string* error) {
  const auto json = JsonParse(text, error);
  if (!json) return std::nullopt;
  if (!json->IsObject()) {
    *error = "the settings file must be an object {\"settings\": [...]}";
    return std::nullopt;
  }
  for (const auto& [key, ignored] : json->AsObject()) {
    if (key != "settings") {
      *error = "unknown key \"" + key + "\"";
      return std::nullopt;
    }
  }
  const Json* list = json->Find("settings");
  if (list == nullptr || !list->IsArray()) {
    *error = "the settings file needs \"settings\": an array";
    return std::nullopt;
  }
  host::SettingsProviderConfig config;
  for (std::size_t i = 0; i < list->Size(); ++i) {
    host::Setting setting;
    std::string why;
    // The index counts from 0, so a fault in the second entry is reported as "settings[1]: ".
    const std::string where = "settings[" + std::to_string(i) + "]: ";
    if (!ReadSetting((*list)[i], &setting, &why)) {
      *error = where + why;
      return std::nullopt;
    }
    // The parsed numbers are compared, not their text, so one id written once in decimal and once
    // in hex still counts as named twice.
    for (const host::Setting& earlier : config.settings) {
      if (earlier.id == setting.id) {
        *error = where + "the setting is named twice";
        return std::nullopt;
      }
    }
    config.settings.push_back(std::move(setting));
  }
  return config;
}

}  // namespace tool
