// The store table: every store in lookup order, and the cursors of the enumeration.
#pragma once

#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"

inline constexpr UINT32 NVRAM_STORE_TABLE_SIZE = 10;

// Start-up flags (the store HOB's flags word).
inline constexpr UINT32 STARTUP_MANUFACTURING = 0x01;     // "MfgDefaults" in front of everything
inline constexpr UINT32 STARTUP_REBUILD_DEFAULTS = 0x02;  // reset the live store to its defaults
inline constexpr UINT32 STARTUP_DEFAULTS_FIRST = 0x04;    // "StdDefaults" in front of the live store
inline constexpr UINT32 STARTUP_MEMORY_ONLY = 0x08;       // the live store is never written to flash

struct NvramStoreTable {
  NvramStore Stores[NVRAM_STORE_TABLE_SIZE] = {};
  UINT32 StoreCount = 0;
  UINT32 StartupFlags = 0;
  UINT32 Cursor = 0;  // GetNextVariableName store cursor
  NvramStore* Live = nullptr;
  NvramStore* Volatile = nullptr;
};
