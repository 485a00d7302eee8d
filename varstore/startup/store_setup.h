// Store set-up at the entry: find the flash areas, load the live store, rebuild it from its
// defaults when asked, and build the store table, the volatile store and the name cache.
#pragma once

#include "platform/efi_status.h"
#include "platform/nvram_store_hob.h"

inline constexpr UINTN NVRAM_MIN_BASE_SIZE = 0x10000;
inline constexpr UINTN NVRAM_VOLATILE_SIZE = 0x10000;

EFI_STATUS NvramStoreSetup();
