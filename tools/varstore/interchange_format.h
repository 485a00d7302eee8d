// The interchange formats by name, and reading a source in one of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/varstore/interchange_variable.h"

namespace tool {

enum class InterchangeFormat : std::uint8_t { Json, Efivarfs, Edk2 };

inline constexpr const char* INTERCHANGE_FORMATS = "json, efivarfs or edk2";

std::optional<InterchangeFormat> InterchangeFormatFromText(const std::string& text);
// Why `text` names no format the tool reads and writes, with the formats it does.
std::string InterchangeFormatUnknown(const std::string& text);
// A folder is efivarfs; a file that holds "_FVH" where a firmware volume has it is edk2; one
// that starts with "{" is json. Nothing, with `error`, otherwise.
std::optional<InterchangeFormat> InterchangeFormatDetect(const std::filesystem::path& source, std::string* error);
InterchangeParse InterchangeRead(const std::filesystem::path& source, InterchangeFormat format);

}  // namespace tool
