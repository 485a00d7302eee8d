#include "varstore/update/scratch_pool.h"

void ScratchAttach(ScratchPool* pool, UINT8* base, UINTN size) {
  const ReclaimIndex index = pool->Index;
  *pool = ScratchPool{};
  pool->Index = index;
  pool->Base = base;
  pool->Size = base != nullptr ? size : 0;
}

// Slots start on 8-byte boundaries, so a name or a 64-bit field placed at a slot's start is
// aligned whatever the pool's size.
UINTN ScratchSlotSize(const ScratchPool* pool) { return (pool->Size / SCRATCH_SLOTS) & ~UINTN{7}; }

UINT8* ScratchTake(ScratchPool* pool, UINTN size) {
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

bool ScratchCanTake(const ScratchPool* pool, UINTN size) {
  constexpr UINT8 ALL = (1u << SCRATCH_SLOTS) - 1;
  return pool->Base != nullptr && size <= ScratchSlotSize(pool) && (pool->InUse & ALL) != ALL;
}

void ScratchRelease(ScratchPool* pool, const void* buffer) {
  if (pool->Base == nullptr || buffer == nullptr) return;
  for (UINTN slot = 0; slot < SCRATCH_SLOTS; ++slot) {
    if (buffer == pool->Base + slot * ScratchSlotSize(pool)) {
      pool->InUse &= static_cast<UINT8>(~(1u << slot));
      return;
    }
  }
}
