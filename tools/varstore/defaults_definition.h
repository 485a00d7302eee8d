// The input of `mkdefaults`: the default variables of a defaults file, read from JSON.
//
//   {"std": [VARIABLE, ...], "mfg": [VARIABLE, ...]}
//
// "std" is required (it may be empty), "mfg" is optional: without it the file has no
// "MfgDefaults". A VARIABLE is an object with
//   "name"        the variable's name (a non-empty string),
//   "guid"        its vendor GUID as text (default: the global variable GUID),
//   "attributes"  NV,BS,RT,HR tokens or a number (default "NV,BS,RT"); a default variable
//                 is always non-volatile with boot-service access, so NV and BS are required,
//   and exactly one of
//   "data"        the value as hexadecimal digits,
//   "utf8"        the value as the UTF-8 bytes of a text, no terminator added,
//   "utf16"       the value as the UTF-16LE units of a text and a NUL unit,
// as `set --utf8` and `set --utf16` read their texts.
// Unknown keys and a variable named twice in one list are refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/json.h"
#include "tools/varstore/store_image_writer.h"

namespace tool {

struct DefaultsDefinition {
  std::vector<StoreVariable> standard;                      // "StdDefaults"
  std::optional<std::vector<StoreVariable>> manufacturing;  // "MfgDefaults", when given
};

// nullopt and a message naming the offending entry when the definition is not usable.
std::optional<DefaultsDefinition> DefaultsDefinitionFromJson(const Json& spec, std::string* error);
std::optional<DefaultsDefinition> DefaultsDefinitionParse(const std::string& text, std::string* error);

}  // namespace tool
