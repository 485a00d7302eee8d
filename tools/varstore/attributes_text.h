// Attribute masks as the tool prints and reads them: NV,BS,RT,HR,AW,AT,AP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tool {

std::string AttributesToText(std::uint32_t attributes);
// Comma-separated tokens (any case) or a number (decimal or 0x hex).
std::optional<std::uint32_t> AttributesFromText(const std::string& text);

}  // namespace tool
