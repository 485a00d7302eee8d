// Whole files as bytes, for the tool's inputs (defaults files, data files, images) and its
// raw outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tool {

// Nothing when the file cannot be opened or read.
std::optional<std::vector<std::uint8_t>> FileBytesRead(const std::filesystem::path& path);
bool FileBytesWrite(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tool
