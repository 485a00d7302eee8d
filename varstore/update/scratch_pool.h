// The scratch pool: three equal work buffers taken at start-up, so the update engine never
// allocates while a variable is being written.
#pragma once

#include "platform/efi_types.h"

inline constexpr UINTN SCRATCH_SLOTS = 3;

struct ScratchPool {
  UINT8* Base = nullptr;
  UINTN Size = 0;
  UINT8 InUse = 0;  // bit i: slot i is taken
};

void ScratchAttach(UINT8* base, UINTN size);
UINTN ScratchSlotSize();
UINT8* ScratchTake(UINTN size);
void ScratchRelease(const void* buffer);
