// The variable store firmware volume of OVMF-style firmware (OVMF_VARS*.fd): a firmware
// volume header, a variable store of authenticated variable headers, a fault-tolerant-write
// working block and its spare area.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/varstore/interchange_variable.h"

namespace tool {

// Where the parts of a volume lie; a volume read keeps its own, so that an export over it
// writes the same shape.
struct Edk2VolumeShape {
  std::uint64_t volumeSize = 0x84000;
  std::uint32_t storeSize = 0x3FFB8;     // from the store header at offset 0x48
  std::uint64_t workingBlock = 0x41000;  // offset of the working block
  std::uint64_t workingBlockSize = 0x1000;
};

struct Edk2Parse {
  InterchangeParse parse;
  Edk2VolumeShape shape;
};

Edk2Parse InterchangeEdk2Parse(const std::vector<std::uint8_t>& bytes);
// The volume holding `variables`; empty, with `error`, when they do not fit its store.
std::vector<std::uint8_t> InterchangeEdk2Build(const std::vector<InterchangeVariable>& variables,
                                               const Edk2VolumeShape& shape, std::string* error);

}  // namespace tool
