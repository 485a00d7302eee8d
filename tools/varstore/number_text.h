// Numbers as the tool reads them from its command line: decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tool {

// Nothing for a sign, a trailing character or a value above `max`.
std::optional<std::uint64_t> NumberFromText(const std::string& text, std::uint64_t max = UINT64_MAX);

}  // namespace tool
