/*
 * Converts attribute masks to text and back through one table, so a token added to TOKENS is both
 * printed and read.
 */
#include "tools/varstore/attributes_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/variable_attributes.h"

namespace tool {
namespace {

struct Token {
  const char* Text;
  std::uint32_t Bit;
};

// The order here is the order of printing.
constexpr Token TOKENS[] = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", EFI_VARIABLE_APPEND_WRITE},
};

}  // namespace

std::string AttributesToText(std::uint32_t attributes) {
  std::string out;
  std::uint32_t rest = attributes;
  for (const Token& t : TOKENS) {
    if ((attributes & t.Bit) == 0) continue;
    if (!out.empty()) out += ',';
    out += t.Text;
    rest &= ~t.Bit;
  }
  // Bits without a token are kept as one hexadecimal number at the end: 0x107 prints as
  // NV,BS,RT,0x100.
  if (rest != 0) {
    if (!out.empty()) out += ',';
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", rest);
    out += buf;
  }
  return out.empty() ? "-" : out;
}

std::optional<std::uint32_t> AttributesFromText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The limit also catches a number too large for strtoull, which then returns its largest
    // value.
    if (*end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  std::uint32_t mask = 0;
  std::size_t start = 0;
  // With <=, a trailing comma still gives one more, empty word, so "NV," is refused instead of
  // read as NV. Blanks are not trimmed, so "NV, BS" is refused too.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool known = false;
    for (const Token& t : TOKENS) {
      if (word == t.Text) {
        mask |= t.Bit;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return mask;
}

}  // namespace tool
