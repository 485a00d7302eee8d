// Where the data of a write comes from: --data HEX (0x in front allowed), --data-file FILE
// (standard input for "-"), --utf16 TEXT (UTF-16LE with its NUL, as UEFI strings are stored)
// or --utf8 TEXT (the bytes as they stand).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/command_args.h"

namespace tool {

struct VariableDataSource {
  std::vector<std::uint8_t> bytes;  // the data, unless it comes from a file
  std::optional<std::string> file;  // read when the write runs, so a script may make it first
};

inline constexpr const char* VARIABLE_DATA_OPTIONS[] = {"--data", "--data-file", "--utf16", "--utf8"};

// Exactly one of the options must be given; nothing, with `error`, otherwise.
std::optional<VariableDataSource> VariableDataSourceFrom(const CommandArgs& args, std::string* error);
// The bytes: from the file when there is one (nothing, with `error`, when it cannot be read).
std::optional<std::vector<std::uint8_t>> VariableDataLoad(const VariableDataSource& source, std::string* error);

}  // namespace tool
