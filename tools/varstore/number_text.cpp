#include "tools/varstore/number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tool {

std::optional<std::uint64_t> NumberFromText(const std::string& text, std::uint64_t max) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

}  // namespace tool
