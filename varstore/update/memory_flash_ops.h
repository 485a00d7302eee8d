// The memory-only operations: for the volatile store, reclaim working copies, images
// handed in by callers, and a live store that must never be programmed into flash.
#pragma once

#include "varstore/update/flash_ops.h"

// Without a context: the operations of working copies and of images handed in by callers.
extern const MemoryBackedOps MemoryFlashOps;

EFI_STATUS EFIAPI MemoryBeginRewrite(FlashOps* ops, UINT8* image, UINTN size);

// Copies the source into the range; TRUE.
BOOLEAN EFIAPI MemoryProgram(FlashOps* ops, UINT8* address, UINTN size, const void* source);

// Whether ops programs by copying into the image and nothing else (it cannot fail), so a
// writer may do that copy itself instead of calling the operation for each field.
inline bool FlashOpsProgramMemory(const FlashOps* ops) { return ops != nullptr && ops->Program == MemoryProgram; }
