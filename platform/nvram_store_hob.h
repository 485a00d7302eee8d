// The store HOB: a GUID-extension HOB under NVRAM_STORE_HOB_GUID that tells the variable
// driver where its flash areas are, how large one is, and the start-up flags. Offsets are
// from the start of the HOB.
#pragma once

#include "platform/efi_types.h"

inline constexpr UINTN NVRAM_STORE_HOB_OFFSET_MAIN_AREA = 24;
inline constexpr UINTN NVRAM_STORE_HOB_OFFSET_BACKUP_AREA = 32;
inline constexpr UINTN NVRAM_STORE_HOB_OFFSET_AREA_SIZE = 40;
inline constexpr UINTN NVRAM_STORE_HOB_OFFSET_STARTUP_FLAGS = 48;
inline constexpr UINTN NVRAM_STORE_HOB_FIELDS_END = 52;

// Without a store HOB the variable driver keeps a memory-only live store of this size, and
// the boot-time driver's live image that it takes over has the same size.
inline constexpr UINTN NVRAM_DEFAULT_LIVE_SIZE = 0x30000;
