// Flash ranges as the flash interface sees them: program, erase with the rest of the
// partial blocks preserved, and read back.
#pragma once

#include "platform/flash_protocol.h"

bool FlashProgram(const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size, const void* source);
bool FlashEraseRange(const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size);
bool FlashReadRange(const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size, void* buffer);
