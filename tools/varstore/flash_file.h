// The flash image file a run works on: its layout is checked before any machine is built,
// so that a file of the wrong size for its areas is refused and left as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/varstore/global_options.h"

namespace tool {

struct FlashLayout {
  std::filesystem::path file;
  std::uint32_t areaSize = 0;
  bool backup = false;
  bool exists = false;
};

// A new file takes --area-size (default 0x40000). An existing file keeps its layout: its
// size is one area, or two with --backup, and any --area-size given must agree. An area that
// starts with a volume header must say it is one area long, which catches a two-area file
// opened without --backup. Nothing, with a one-line `error`, otherwise.
std::optional<FlashLayout> FlashLayoutResolve(const GlobalOptions& options, std::string* error);

}  // namespace tool
