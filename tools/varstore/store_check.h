// `check`: what is damaged in a flash image or a bare store image, as a list of findings.
//
// A finding names the byte it is about (an offset into the image file), the store it lies
// in and what is wrong, in words. The checks: every field of the area header that start-up
// or a store switch relies on (signature, HeaderLength, the extended header's bounds,
// FvLength, the FFS file's Name, Type and Size) and the State byte; the records of every
// store that start-up would use (the area it loads) and of the default stores inside it:
// spans the walk has to step over, records the walk never reaches, free space that is not
// erased, links that lead nowhere, GUID indexes beyond the GUID table or naming an erased
// entry, names without their NUL, extended areas that do not fit, a variable that is live
// twice, and default stores that do not open. The other area of a pair (retired,
// half-built or erased) is not judged: start-up does not read it, and the next rewrite
// erases it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/varstore/json.h"

namespace tool {

struct CheckFinding {
  std::uint64_t offset = 0;
  std::string store;  // "main", "backup", "store" (a bare image), "StdDefaults", "MfgDefaults"
  std::string what;
};

struct CheckRequest {
  std::vector<std::uint8_t> image;
  // Flash areas the image holds (1, or 2 with a backup area); none: told from the image.
  // An image that starts with a record is a bare store image (a defaults file, a volatile
  // store); any other is one flash area, or two when its first or second half holds an area
  // header whose FvLength is half the image.
  std::optional<unsigned> areas;
};

std::vector<CheckFinding> CheckStoreImage(CheckRequest request);

// How many flash areas an image holds, as CheckRequest::areas describes it; 0 for a bare
// store image.
unsigned StoreImageAreaCount(std::span<const std::uint8_t> image);

// {"findings": [{"offset", "store", "what"}, ...]}
Json FindingsToJson(const std::vector<CheckFinding>& findings);
// One line per finding, or "no findings".
std::string FindingsAsText(const std::vector<CheckFinding>& findings);

}  // namespace tool
