/*
 * Converts GUIDs, variable names and data between their byte, UTF-16, UTF-8 and hexadecimal forms.
 * The parsers answer nullopt for input they cannot accept, so a caller gets a whole value or none.
 * Utf16ToDisplay and DisplayText write the same escapes, one from UTF-16 units and the other from
 * UTF-8 bytes. HexDigit serves both GuidFromText and HexParse, and no function keeps state between
 * calls.
 */
#include "tools/varstore/text.h"

#include <cstdio>

#include "platform/little_endian.h"

namespace tool {

// The first three fields are loaded as little-endian integers, so their bytes print reversed,
// while the last eight print in stored order. Bytes 01 02 03 04 05 06 07 08 begin the text as
// 04030201-0605-0807.
std::string GuidToText(const std::uint8_t* b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", LoadLe32(b), LoadLe16(b + 4),
                LoadLe16(b + 6), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

std::string GuidToText(const EFI_GUID& guid) {
  std::uint8_t bytes[16];
  __builtin_memcpy(bytes, &guid, sizeof bytes);
  return GuidToText(bytes);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts only the 36-character dashed form, without braces, in either case. Each group has an
// even number of digits, so reading in pairs never straddles a dash and text[i + 1] stays inside
// the text.
std::optional<EFI_GUID> GuidFromText(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::uint8_t raw[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // Text order is big-endian in the first three fields; the standard byte order is little-endian.
  std::uint8_t bytes[16] = {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6]};
  for (int i = 8; i < 16; ++i) bytes[i] = raw[i];
  EFI_GUID guid;
  __builtin_memcpy(&guid, bytes, sizeof guid);
  return guid;
}

// Does not check for surrogates or values above 0x10FFFF, so callers must keep them out. 0xE9
// takes the two-byte branch and gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string DisplayText(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // 0xFFFF means no control was found; the branches below store nothing above 0x9F, so the two
    // cannot clash.
    char32_t control = 0xFFFF;
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are encoded as C2 and then the code point's own value, so the second byte
      // is the number to print. Stepping i here consumes the pair as one character.
      control = static_cast<unsigned char>(utf8[++i]);
    }
    if (control == 0xFFFF) {
      out += utf8[i];
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(control));
    out += buf;
  }
  return out;
}

std::string Utf16ToDisplay(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate that fails this test
    // is unpaired and is escaped below, which keeps it out of AppendUtf8.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00), out);
      ++i;
    } else if ((u >= 0xD800 && u <= 0xDFFF) || IsControl(u)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
      out += buf;
    } else {
      AppendUtf8(u, out);
    }
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t extra = 0;
    if (c < 0x80)
      cp = c;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, extra = 3;
    else
      return std::nullopt;
    // A sequence takes extra + 1 bytes from i, so a truncated one is refused before the loop could
    // read past the end.
    if (s.size() - i <= extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (t & 0x3F);
    }
    i += extra + 1;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
      // and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string CountOf(std::uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string HexLower(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t size) {
  std::u16string units;
  // Testing i + 1 ignores an odd last byte and also copes with size 0, where size - 1 would wrap.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(LoadLe16(bytes + i));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// Separators are dropped before pairing, so they may stand anywhere: "a b" reads as the single
// byte AB. Empty text gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> HexParse(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\n' || c == '\t') continue;
    if (HexDigit(c) < 0) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(HexDigit(digits[i]) << 4 | HexDigit(digits[i + 1])));
  }
  return out;
}

}  // namespace tool
