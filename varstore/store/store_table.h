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

// The variables (under NVRAM_DEFAULTS_GUID) whose data are the default stores.
inline constexpr CHAR16 NVRAM_STD_DEFAULTS_NAME[] = u"StdDefaults";
inline constexpr CHAR16 NVRAM_MFG_DEFAULTS_NAME[] = u"MfgDefaults";

struct NvramStoreTable {
  NvramStore Stores[NVRAM_STORE_TABLE_SIZE] = {};
  UINT32 StoreCount = 0;
  UINT32 StartupFlags = 0;
  UINT32 Cursor = 0;  // GetNextVariableName store cursor
  NvramStore* Live = nullptr;
  NvramStore* Volatile = nullptr;
  // The defaults variable each default-store entry was opened from (null for other stores),
  // so a rebuild re-opens every entry under its own name.
  const CHAR16* DefaultsNames[NVRAM_STORE_TABLE_SIZE] = {};
};

// Fills the table in the lookup order that start-up flag bits 0 and 2 select:
//   neither          live, "StdDefaults", volatile
//   bit 0            "MfgDefaults", live, "StdDefaults", volatile
//   bit 2            "StdDefaults", live, volatile
//   bits 0 and 2     "MfgDefaults", "StdDefaults", live, volatile
// The live descriptor (initialised by NvramStoreInit) is copied into the table, which is the
// live store from then on; it carries 0x05 when bit 0 or 2 is set, else 0x01. A defaults
// variable the live store lacks has no entry. volatileStore may be null (the offline tool has
// none). Then the live entry's free space is scanned and the store cursor reset.
void NvramStoreTableBuild(NvramStoreTable* table, UINT32 startupFlags, const NvramStore* live,
                          const NvramStore* volatileStore);

// Copies a descriptor into the next free entry; null when the table is full.
NvramStore* NvramStoreTableAppend(NvramStoreTable* table, const NvramStore* store);

// After the live store's records moved (reclaim, image replacement, a write of a defaults
// variable): every entry whose StoreFlags is exactly 0x07 and whose
// Image lies within the live image is re-opened under its own name; an entry whose variable
// has gone becomes an empty view at the live image. The store cursor restarts.
void NvramReopenDefaultStores(NvramStoreTable* table);
