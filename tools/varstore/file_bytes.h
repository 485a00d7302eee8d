// Whole files as bytes, for the tool's inputs (defaults files, data files, images) and its
// raw outputs. "-" names standard input or output. Every failure comes back as one line that
// names the file and the reason the system gave ("cannot read nvram.bin: Permission denied").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool {

// No store image or flash area the tool reads comes near this; a larger input (a device
// such as /dev/zero, a wrong file) is refused instead of read until memory runs out.
inline constexpr std::uint64_t FILE_BYTES_IMAGE_LIMIT = 64u << 20;

// At most `limit` bytes: a file that holds more is refused whole. `error` may be null.
std::optional<std::vector<std::uint8_t>> FileBytesRead(const std::string& path,
                                                       std::uint64_t limit = FILE_BYTES_IMAGE_LIMIT,
                                                       std::string* error = nullptr);
// Creates or truncates the file (standard output for "-").
bool FileBytesWrite(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error);

// "cannot VERB FILE: REASON", or, when the file is missing and its folder is what refused,
// "cannot VERB FILE: its folder DIR: REASON".
std::string FileProblem(const char* verb, const std::filesystem::path& path, int error);
// The text of a system error number.
std::string SystemReason(int error);

}  // namespace tool
