/*
 * Formats bytes as hex dump rows with offsets and printable characters. HexDataForLine parses
 * longer hex text and passes the bytes to HexDumpIndented, which indents the rows made by HexDump;
 * text that does not parse is returned unchanged.
 */
#include "tools/varstore/hex_dump.h"

#include <cstdio>

#include "tools/varstore/text.h"

namespace tool {

std::string HexDump(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t LINE = 16;
  std::string out;
  char buf[16];
  for (std::size_t line = 0; line < size; line += LINE) {
    // The mask holds the offset to eight digits, which keeps the columns aligned and the text
    // within buf; offsets start again from zero after 4 GiB.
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
        // Pads a short last row so its characters line up: five bytes leave eleven blank cells.
        out += "   ";
      }
    }
    out += "  |" + printable + "|\n";
  }
  return out;
}

std::string HexDumpIndented(const std::uint8_t* data, std::size_t size, std::size_t indent) {
  const std::string rows = HexDump(data, size);
  std::string out;
  std::size_t start = 0;
  while (start < rows.size()) {
    const std::size_t end = rows.find('\n', start);
    out += std::string(indent, ' ') + rows.substr(start, end == std::string::npos ? end : end - start + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string HexDataForLine(const std::string& hex, std::size_t indent) {
  constexpr std::size_t INLINE_BYTES = 16;
  if (hex.size() <= 2 * INLINE_BYTES) return hex;
  const auto bytes = HexParse(hex);
  if (!bytes) return hex;
  return std::to_string(bytes->size()) + " bytes\n" + HexDumpIndented(bytes->data(), bytes->size(), indent);
}

}  // namespace tool
