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
UINTN ScratchSlotSize(const ScratchPool* pool);
UINT8* ScratchTake(ScratchPool* pool, UINTN size);
// Whether ScratchTake (size) would give a buffer now.
bool ScratchCanTake(const ScratchPool* pool, UINTN size);
void ScratchRelease(ScratchPool* pool, const void* buffer);
