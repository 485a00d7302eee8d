// Builds a defaults file: the bare store image the firmware volume serves for a reset to
// defaults. It holds the variable "StdDefaults" and, when given, "MfgDefaults", both of
// NVRAM_DEFAULTS_GUID, and the data of each is itself a bare store image of its default
// variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/defaults_definition.h"

namespace tool {

// nullopt and a reason when a variable or a whole default store does not fit in a record.
std::optional<std::vector<std::uint8_t>> BuildDefaultsFile(const DefaultsDefinition& spec, std::string* error);

}  // namespace tool
