// One setup option as `setup get` and `setup set` name it: VAR:FIELD or VAR:FIELD=VALUE,
// where FIELD is a row name of the field map that describes VAR's data ("BootTimeout",
// "VmdPort[3]"), and the bytes of that field inside the variable's data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/setup_field_map.h"
#include "tools/varstore/variable_name.h"

namespace tool {

struct SetupOption {
  VariableName variable;
  std::string field;
  std::optional<std::string> value;  // the text after '=' of a set
};

// VAR is read as everywhere in the tool ("Setup" and "SaSetup" alone name the setup
// variables under their own GUIDs). FIELD follows
// the last ':' of VAR:FIELD; with `withValue` the text must end in "=VALUE".
std::optional<SetupOption> SetupOptionParse(const std::string& text, bool withValue, std::string* error);

// The field map index of a setup variable the tool knows: "Setup" is table 0, "SaSetup"
// table 3, each under its own GUID.
std::optional<std::uint8_t> SetupKnownTable(const VariableName& variable);

// A number (decimal or 0x hexadecimal) that fits a field of `size` bytes.
std::optional<std::uint64_t> SetupValueParse(const std::string& text, std::uint64_t size, std::string* error);

// The field lies inside the data (a short variable does not hold every field of its map).
bool SetupFieldInside(const std::vector<std::uint8_t>& data, const SetupField& field);
// Little-endian, as the packed structures lay their fields out; the field must lie inside.
std::uint64_t SetupFieldLoad(const std::vector<std::uint8_t>& data, const SetupField& field);
void SetupFieldStore(std::vector<std::uint8_t>& data, const SetupField& field, std::uint64_t value);

}  // namespace tool
