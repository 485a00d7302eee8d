// Describes a store image as start-up sees it: the area header, every store of the store
// table with its records as the walk steps over them, and the enumeration. It works on a
// store table of its own, so it leaves a booted driver's state alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/varstore/json.h"

namespace tool {

struct DumpRequest {
  std::vector<std::uint8_t> image;  // a flash area image, or a bare store image
  std::uint32_t startupFlags = 0;
  // The volatile store's image of a booted machine: it joins the store table last, as
  // start-up places it (an offline image has none).
  std::optional<std::vector<std::uint8_t>> volatileImage;
};

// The description as one JSON object (see the tool's README for its keys).
Json DescribeStoreImage(DumpRequest request);

// Where in a flash image the area start-up loads begins: the main area, unless the image
// has a backup area (`backup`) that start-up prefers or that alone is usable.
std::size_t StoreDumpAreaInUse(std::span<const std::uint8_t> flash, std::size_t areaSize, bool backup);

// The same facts as a readable table.
std::string DumpAsText(const Json& description);

}  // namespace tool
