#include "tools/varstore/number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tool {

std::optional<std::uint64_t> NumberFromText(const std::string& text, std::uint64_t max) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Decimal, or hexadecimal after 0x: a leading zero is not an octal prefix here.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

}  // namespace tool
