// Names for the write-rule tests, each in a heap buffer of exactly its own size (NUL
// included), so the sanitizer build catches any scan that reads past a terminator.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/efi_types.h"

inline std::vector<CHAR16> ExactName(std::u16string_view text) {
  std::vector<CHAR16> units(text.size() + 1, u'\0');  // sized once: capacity is the size
  std::copy(text.begin(), text.end(), units.begin());
  return units;
}

// The name as test output shows it; units outside ASCII are written as \uXXXX.
inline std::string NarrowName(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}
