// The scratch pool: three equal work buffers taken at start-up, so the update engine never
// allocates while a variable is being written.
#pragma once

#include "platform/efi_types.h"
#include "varstore/update/reclaim_index.h"

inline constexpr UINTN SCRATCH_SLOTS = 3;

struct ScratchPool {
  UINT8* Base = nullptr;
  UINTN Size = 0;
  UINT8 InUse = 0;  // bit i: slot i is taken
  // The copies' index lives beside the slots; it keeps its own memory when the slots are
  // attached anew.
  ReclaimIndex Index = {};
};

void ScratchAttach(ScratchPool* pool, UINT8* base, UINTN size);
// Slots start on 8-byte boundaries, so a name or a 64-bit field placed at a slot's start is
// aligned whatever the pool's size.
inline UINTN ScratchSlotSize(const ScratchPool* pool) { return (pool->Size / SCRATCH_SLOTS) & ~UINTN{7}; }
UINT8* ScratchTake(ScratchPool* pool, UINTN size);
// Whether ScratchTake (size) would give a buffer now.
inline bool ScratchCanTake(const ScratchPool* pool, UINTN size) {
  constexpr UINT8 ALL = (1u << SCRATCH_SLOTS) - 1;
  return pool->Base != nullptr && size <= ScratchSlotSize(pool) && (pool->InUse & ALL) != ALL;
}
void ScratchRelease(ScratchPool* pool, const void* buffer);
