// Describes a store image as start-up sees it: the area header, every store of the store
// table with its records as the walk steps over them, and the enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/varstore/json.h"

namespace tool {

struct DumpRequest {
  std::vector<std::uint8_t> image;  // a flash area image, or a bare store image
  std::uint32_t startupFlags = 0;
};

// The description as one JSON object (see the tool's README for its keys).
Json DescribeStoreImage(DumpRequest request);

// The same facts as a readable table.
std::string DumpAsText(const Json& description);

}  // namespace tool
