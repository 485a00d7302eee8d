// Data as a person reads it: offset, sixteen bytes in hexadecimal, the printable characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

std::string HexDump(const std::uint8_t* data, std::size_t size);

}  // namespace tool
