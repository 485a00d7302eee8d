// Text forms the tool reads and prints: GUIDs, UTF-16 names, hexadecimal data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi_guid.h"

namespace tool {

// Canonical lower-case text of a GUID held as 16 bytes in its standard byte order.
std::string GuidToText(const std::uint8_t* bytes);
std::string GuidToText(const EFI_GUID& guid);
std::optional<EFI_GUID> GuidFromText(const std::string& text);

void AppendUtf8(char32_t codePoint, std::string& out);
// UTF-16 to UTF-8 for display: an unpaired surrogate and a control character are written
// as the text \uXXXX, so a name cannot move the cursor or recolour a terminal.
std::string Utf16ToDisplay(const std::u16string& s);
// The same escapes for control characters in UTF-8 text that is already decoded for display.
std::string DisplayText(const std::string& utf8);
// UTF-8 to UTF-16; nullopt for malformed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(const std::string& s);

// The UTF-16LE units in `size` bytes, up to the first NUL or the last whole unit.
std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t size);

std::string HexLower(const std::uint8_t* data, std::size_t size);

// "1 variable", "2 variables": a count and its noun, in the noun's singular for one.
std::string CountOf(std::uint64_t count, const char* singular, const char* plural);
std::optional<std::vector<std::uint8_t>> HexParse(const std::string& text);

}  // namespace tool
