#include "tools/varstore/hex_dump.h"

#include <cstdio>

namespace tool {

std::string HexDump(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t LINE = 16;
  std::string out;
  char buf[16];
  for (std::size_t line = 0; line < size; line += LINE) {
    std::snprintf(buf, sizeof buf, "%08zx ", line & 0xFFFFFFFFu);
    out += buf;
    std::string printable;
    for (std::size_t i = 0; i < LINE; ++i) {
      if (i == LINE / 2) out += ' ';
      if (line + i < size) {
        const std::uint8_t b = data[line + i];
        std::snprintf(buf, sizeof buf, " %02x", b);
        out += buf;
        printable += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + printable + "|\n";
  }
  return out;
}

}  // namespace tool
