// The folder form Linux's efivarfs shows: one file per variable, named Name-GUID, holding
// the 4-byte little-endian attributes and then the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/varstore/interchange_variable.h"

namespace tool {

// One file's bytes under its file name; refused with the reason (and the file name).
InterchangeParse InterchangeEfivarfsFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes);
// Every regular file of the folder, in name order.
InterchangeParse InterchangeEfivarfsRead(const std::filesystem::path& folder);
// The file name and bytes of one variable.
std::string InterchangeEfivarfsName(const InterchangeVariable& variable);
std::vector<std::uint8_t> InterchangeEfivarfsBytes(const InterchangeVariable& variable);

}  // namespace tool
