/*
 * Turns a JSON definition of default variables into a DefaultsDefinition, refusing the whole
 * definition at the first mistake. Control runs from the text through the top-level object to
 * ReadList for each list, then to ReadVariable and its helpers for each entry. The helpers return
 * false with a message, and ReadList puts the entry's position in front of it, as in "std[2]:
 * ...". Every `error` pointer must be non-null.
 */
#include "tools/varstore/defaults_definition.h"

#include <cstring>

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/attributes_text.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

constexpr std::uint32_t DEFAULT_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint32_t REQUIRED_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
const char* const VARIABLE_KEYS[] = {"name", "guid", "attributes", "data", "utf8", "utf16"};

// Returns false so that a check can set its message and leave in one statement.
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

bool KnownKey(const std::string& key) {
  for (const char* k : VARIABLE_KEYS) {
    if (key == k) return true;
  }
  return false;
}

// A missing field gives NV, BS and RT, which is 7. A given value must contain NV and BS (3):
// "BS,RT" is 6, and 6 & 3 is 2, so it is refused.
bool ReadAttributes(const Json* field, std::uint32_t* attributes, std::string* error) {
  if (field == nullptr) {
    *attributes = DEFAULT_ATTRIBUTES;
    return true;
  }
  std::optional<std::uint32_t> value;
  if (field->IsString()) value = AttributesFromText(field->AsString());
  // The range check comes before the cast, which would otherwise silently cut a larger number to
  // its low 32 bits.
  if (field->IsUnsigned() && field->AsUnsigned() <= 0xFFFFFFFFu)
    value = static_cast<std::uint32_t>(field->AsUnsigned());
  if (!value) return Fail(error, "\"attributes\" must be NV,BS,RT,HR tokens or a number");
  if ((*value & REQUIRED_ATTRIBUTES) != REQUIRED_ATTRIBUTES) {
    return Fail(error, "a default variable is read back with NV and BS: \"attributes\" must include both");
  }
  *attributes = *value;
  return true;
}

// `data` must arrive empty, because the utf16 branch appends to it; ReadList passes a fresh
// variable for each entry.
bool ReadValue(const Json& entry, std::vector<std::uint8_t>* data, std::string* error) {
  const Json* hex = entry.Find("data");
  const Json* utf8 = entry.Find("utf8");
  const Json* utf16 = entry.Find("utf16");
  // Each comparison counts as 0 or 1, so both no value and two values are refused.
  if ((hex != nullptr) + (utf8 != nullptr) + (utf16 != nullptr) != 1) {
    return Fail(error, "give exactly one of \"data\", \"utf8\" and \"utf16\"");
  }
  const Json& value = hex != nullptr ? *hex : utf8 != nullptr ? *utf8 : *utf16;
  if (!value.IsString()) return Fail(error, "the value must be a string");
  if (hex != nullptr) {
    auto bytes = HexParse(value.AsString());
    if (!bytes) return Fail(error, "\"data\" is not hexadecimal");
    *data = std::move(*bytes);
  } else if (utf8 != nullptr) {
    // The bytes are taken without a terminator: "Hi" becomes 48 69.
    data->assign(value.AsString().begin(), value.AsString().end());
  } else {
    auto units = Utf8ToUtf16(value.AsString());
    if (!units) return Fail(error, "\"utf16\" is not valid UTF-8 text");
    // The NUL is part of the stored data: "Hi" becomes 48 00 69 00 00 00, and an empty text still
    // gives two bytes.
    units->push_back(u'\0');
    for (char16_t u : *units) {
      data->push_back(static_cast<std::uint8_t>(u));
      data->push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  return true;
}

bool ReadVariable(const Json& entry, StoreVariable* v, std::string* error) {
  if (!entry.IsObject()) return Fail(error, "a variable must be an object");
  // Checking the keys first keeps a misspelt "attribute" from being ignored and the default
  // attributes used in its place.
  for (const auto& [key, ignored] : entry.AsObject()) {
    if (!KnownKey(key)) return Fail(error, "unknown key \"" + key + "\"");
  }
  const Json* name = entry.Find("name");
  if (name == nullptr || !name->IsString() || name->AsString().empty()) {
    return Fail(error, "\"name\" must be a non-empty string");
  }
  auto units = Utf8ToUtf16(name->AsString());
  // UEFI variable names end at their first NUL, so one inside the name would cut it short.
  if (!units || units->find(u'\0') != std::u16string::npos) return Fail(error, "\"name\" is not a usable name");
  v->name = std::move(*units);
  v->guid = EFI_GLOBAL_VARIABLE_GUID;
  if (const Json* guid = entry.Find("guid")) {
    auto parsed = guid->IsString() ? GuidFromText(guid->AsString()) : std::nullopt;
    if (!parsed) return Fail(error, "\"guid\" is not a GUID");
    v->guid = *parsed;
  }
  return ReadAttributes(entry.Find("attributes"), &v->attributes, error) && ReadValue(entry, &v->data, error);
}

// Name and GUID together identify a variable; attributes and data do not count, and names
// differing in case are different variables.
bool SameVariable(const StoreVariable& a, const StoreVariable& b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0;
}

bool ReadList(const Json& list, const std::string& key, std::vector<StoreVariable>* out, std::string* error) {
  if (!list.IsArray()) return Fail(error, "\"" + key + "\" must be an array of variables");
  for (std::size_t i = 0; i < list.Size(); ++i) {
    StoreVariable v;
    std::string why;
    const std::string where = key + "[" + std::to_string(i) + "]";
    if (!ReadVariable(list[i], &v, &why)) return Fail(error, where + ": " + why);
    // Only this list is searched, so the same variable may stand in both "std" and "mfg".
    for (const StoreVariable& earlier : *out) {
      if (SameVariable(earlier, v)) return Fail(error, where + ": the variable is named twice");
    }
    out->push_back(std::move(v));
  }
  return true;
}

}  // namespace

std::optional<DefaultsDefinition> DefaultsDefinitionFromJson(const Json& spec, std::string* error) {
  if (!spec.IsObject()) {
    *error = "the definition must be an object {\"std\": [...], \"mfg\": [...]}";
    return std::nullopt;
  }
  for (const auto& [key, ignored] : spec.AsObject()) {
    if (key != "std" && key != "mfg") {
      *error = "unknown key \"" + key + "\"";
      return std::nullopt;
    }
  }
  const Json* standard = spec.Find("std");
  if (standard == nullptr) {
    *error = "the definition needs \"std\"";
    return std::nullopt;
  }
  DefaultsDefinition out;
  if (!ReadList(*standard, "std", &out.standard, error)) return std::nullopt;
  if (const Json* mfg = spec.Find("mfg")) {
    // Created before reading, so that "mfg": [] gives a present but empty list, distinct from a
    // definition without "mfg".
    out.manufacturing.emplace();
    if (!ReadList(*mfg, "mfg", &*out.manufacturing, error)) return std::nullopt;
  }
  return out;
}

std::optional<DefaultsDefinition> DefaultsDefinitionParse(const std::string& text, std::string* error) {
  const auto json = JsonParse(text, error);
  if (!json) return std::nullopt;
  return DefaultsDefinitionFromJson(*json, error);
}

}  // namespace tool
