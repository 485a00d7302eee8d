// The setup field maps as SetupMapSmm's protocol hands them out on the booted machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform.h"

namespace tool {

struct SetupField {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct SetupFieldMap {
  // EFI_NOT_FOUND when the protocol is not installed; else what GetSetupFieldMap answered.
  EFI_STATUS status = EFI_SUCCESS;
  // False when the call left both outputs untouched: the protocol has no table of that index.
  bool present = false;
  std::vector<SetupField> rows;
};

SetupFieldMap SetupFieldMapFetch(host::Platform& platform, std::uint8_t index);

// The row of that name, or null.
const SetupField* SetupFieldFind(const std::vector<SetupField>& rows, const std::string& name);
// Where the structure ends: the last row's Offset + Size (0 for no rows).
std::uint64_t SetupFieldMapStructureSize(const std::vector<SetupField>& rows);

}  // namespace tool
