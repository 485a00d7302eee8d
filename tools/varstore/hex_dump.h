// Data as a person reads it: offset, sixteen bytes in hexadecimal, the printable characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

std::string HexDump(const std::uint8_t* data, std::size_t size);
// The rows of HexDump, each `indent` spaces in.
std::string HexDumpIndented(const std::uint8_t* data, std::size_t size, std::size_t indent);
// Data given as lower-case hex, for a line of text: short data stays on the line as it is,
// longer data becomes "N bytes" and hex dump rows below the line.
std::string HexDataForLine(const std::string& hex, std::size_t indent);

}  // namespace tool
