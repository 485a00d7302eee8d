#include "varstore/update/scratch_pool.h"

#include "varstore/driver_state.h"

void ScratchAttach(UINT8* base, UINTN size) {
  gVarStore.Scratch = ScratchPool{};
  gVarStore.Scratch.Base = base;
  gVarStore.Scratch.Size = base != nullptr ? size : 0;
}

// Slots start on 8-byte boundaries, so a name or a 64-bit field placed at a slot's start is
// aligned whatever the pool's size.
UINTN ScratchSlotSize() { return (gVarStore.Scratch.Size / SCRATCH_SLOTS) & ~UINTN{7}; }

UINT8* ScratchTake(UINTN size) {
  ScratchPool& pool = gVarStore.Scratch;
  if (pool.Base == nullptr || size > ScratchSlotSize()) return nullptr;
  for (UINTN slot = 0; slot < SCRATCH_SLOTS; ++slot) {
    const UINT8 bit = static_cast<UINT8>(1u << slot);
    if ((pool.InUse & bit) == 0) {
      pool.InUse |= bit;
      return pool.Base + slot * ScratchSlotSize();
    }
  }
  return nullptr;
}

void ScratchRelease(const void* buffer) {
  ScratchPool& pool = gVarStore.Scratch;
  if (pool.Base == nullptr || buffer == nullptr) return;
  for (UINTN slot = 0; slot < SCRATCH_SLOTS; ++slot) {
    if (buffer == pool.Base + slot * ScratchSlotSize()) {
      pool.InUse &= static_cast<UINT8>(~(1u << slot));
      return;
    }
  }
}
