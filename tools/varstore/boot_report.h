// What booting did to a flash file that already existed, in words for standard error: the
// store re-created empty, an area written by another tool taken into use, the store reset to
// its defaults, and the variables the file held that the boot did not keep. A read-only
// command leaves the file as it was, so the user learns what --save would keep.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/varstore/flash_file.h"

namespace tool {

// Empty when the flash after the boot holds what the file held.
std::string BootChanges(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                        const FlashLayout& layout, std::uint32_t startupFlags);

}  // namespace tool
