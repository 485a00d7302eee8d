// Flash ranges as the flash interface sees them: program, erase with the rest of the
// partial blocks preserved, and read back.
#pragma once

#include "platform/flash_protocol.h"

struct UpdateContext;

// context: where a failure is reported and, for an erase, the scratch pool the rest of the
// partial blocks is saved into.
bool FlashProgram(const UpdateContext* context, const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size,
                  const void* source);
bool FlashEraseRange(const UpdateContext* context, const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size);
bool FlashReadRange(const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size, void* buffer);
