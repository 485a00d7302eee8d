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

// What is wrong with a defaults file as the firmware would read it: the first damage `check`
// finds in it as a bare store image, or that it holds no "StdDefaults". Empty when it is sound.
std::string DefaultsFileProblem(std::vector<std::uint8_t> bytes);

}  // namespace tool
