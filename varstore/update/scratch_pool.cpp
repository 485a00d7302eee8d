/*
 * Hands out equal slots of one attached buffer and marks the taken ones as bits in InUse, so
 * taking or releasing a slot never touches its bytes.
 */
#include "varstore/update/scratch_pool.h"

void ScratchAttach(ScratchPool* pool, UINT8* base, UINTN size) {
  const ReclaimIndex index = pool->Index;
  *pool = ScratchPool{};
  pool->Index = index;
  pool->Base = base;
  pool->Size = base != nullptr ? size : 0;
}


UINT8* ScratchTake(ScratchPool* pool, UINTN size) {
  // A 100-byte pool has 32-byte slots (33 rounded down to 8), so a request for 33 bytes fails.
  if (pool->Base == nullptr || size > ScratchSlotSize(pool)) return nullptr;
  for (UINTN slot = 0; slot < SCRATCH_SLOTS; ++slot) {
    const UINT8 bit = static_cast<UINT8>(1u << slot);
    if ((pool->InUse & bit) == 0) {
      pool->InUse |= bit;
      return pool->Base + slot * ScratchSlotSize(pool);
    }
  }
  return nullptr;
}

void ScratchRelease(ScratchPool* pool, const void* buffer) {
  if (pool->Base == nullptr || buffer == nullptr) return;
  for (UINTN slot = 0; slot < SCRATCH_SLOTS; ++slot) {
    // Only a slot's exact start address frees it; a pointer into its middle changes nothing.
    if (buffer == pool->Base + slot * ScratchSlotSize(pool)) {
      pool->InUse &= static_cast<UINT8>(~(1u << slot));
      return;
    }
  }
}
