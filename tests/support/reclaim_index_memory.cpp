/*
 * Gives a ScratchPool's index a zeroed buffer, which must stay alive and unmoved while the pool
 * uses it.
 */
#include "tests/support/reclaim_index_memory.h"

namespace fixture {

void ReclaimIndexMemory::Attach(ScratchPool* pool, std::size_t imageSize) {
  // The division rounds down; the extra element covers a remainder.
  memory_.assign(ReclaimIndexBytes(imageSize) / sizeof(UINT32) + 1, 0);
  ReclaimIndexAttach(&pool->Index, reinterpret_cast<UINT8*>(memory_.data()), imageSize);
}

}  // namespace fixture
