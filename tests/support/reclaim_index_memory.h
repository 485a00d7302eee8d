// Memory for the copies' index, as start-up reserves it beside the scratch pool, for rigs
// that put the driver's state together themselves.
#pragma once

#include <cstddef>
#include <vector>

#include "varstore/update/scratch_pool.h"

namespace fixture {

class ReclaimIndexMemory {
 public:
  // An index sized for stores of up to imageSize bytes, attached to pool.
  void Attach(ScratchPool* pool, std::size_t imageSize);

 private:
  std::vector<UINT32> memory_;
};

}  // namespace fixture
