/*
 * Builds the array of store descriptors in lookup order and re-opens the default stores in place
 * once the live records have moved. Default stores are opened out of the live store, so the build
 * works from a local live descriptor before that has its own entry. Live and Volatile point into
 * Stores, so a table copied by value would still point at the old one.
 */
#include "varstore/store/store_table.h"

#include "varstore/store/store_bounds.h"

namespace {

// Opens a default store from the live store into the next entry; a variable that is absent
// leaves no entry.
void AppendDefaults(NvramStoreTable* table, const CHAR16* name, const NvramStore* live) {
  if (table->StoreCount >= NVRAM_STORE_TABLE_SIZE) return;
  const UINT32 index = table->StoreCount;
  if (NvramOpenDefaultsStore(name, live, &table->Stores[index]) == nullptr) {
    // Clears whatever the failed open left here; StoreCount is not raised, so the next append
    // reuses the slot.
    table->Stores[index] = NvramStore{};
    return;
  }
  table->DefaultsNames[index] = name;
  ++table->StoreCount;
}

// Entries built before their names were recorded take the names in table order, as the
// flags placed them: "MfgDefaults" first when bit 0 is set, then "StdDefaults".
const CHAR16* NameInTableOrder(const NvramStoreTable* table, UINT32 position) {
  const bool manufacturing = (table->StartupFlags & STARTUP_MANUFACTURING) != 0;
  if (position == 0) return manufacturing ? NVRAM_MFG_DEFAULTS_NAME : NVRAM_STD_DEFAULTS_NAME;
  // Position counts default stores, not table slots: without bit 0, position 1 has no name and the
  // entry becomes an empty view.
  return position == 1 && manufacturing ? NVRAM_STD_DEFAULTS_NAME : nullptr;
}

bool IsDefaultStoreOf(const NvramStore& entry, const NvramStore* live) {
  UINTN offset = 0;
  return &entry != live && entry.StoreFlags == NVRAM_STORE_DEFAULTS_FLAGS &&
         NvramImageOffset(live, entry.Image, &offset);
}

void MakeEmptyView(NvramStore* entry, const NvramStore* live) {
  *entry = NvramStore{};
  // Image and the flags still satisfy IsDefaultStoreOf, so a later re-open can fill this entry
  // again if its variable returns.
  entry->Image = live->Image;
  entry->StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
  NvramStoreInit(entry);
}

}  // namespace

NvramStore* NvramStoreTableAppend(NvramStoreTable* table, const NvramStore* store) {
  if (table->StoreCount >= NVRAM_STORE_TABLE_SIZE) return nullptr;
  const UINT32 index = table->StoreCount++;
  table->Stores[index] = *store;
  table->DefaultsNames[index] = nullptr;
  return &table->Stores[index];
}

void NvramStoreTableBuild(NvramStoreTable* table, UINT32 startupFlags, const NvramStore* live,
                          const NvramStore* volatileStore) {
  *table = NvramStoreTable{};
  table->StartupFlags = startupFlags;
  if (live == nullptr) return;
  const bool manufacturing = (startupFlags & STARTUP_MANUFACTURING) != 0;
  const bool defaultsFirst = (startupFlags & STARTUP_DEFAULTS_FIRST) != 0;
  NvramStore liveStore = *live;
  // Hiding is needed only when defaults precede the live store, since enumeration would otherwise
  // return a name held by both twice.
  liveStore.StoreFlags = manufacturing || defaultsFirst ? NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_HIDE_SHADOWED
                                                        : NVRAM_STORE_NON_VOLATILE;
  if (manufacturing) AppendDefaults(table, NVRAM_MFG_DEFAULTS_NAME, &liveStore);
  if (defaultsFirst) AppendDefaults(table, NVRAM_STD_DEFAULTS_NAME, &liveStore);
  // At most two entries precede this one, so the append cannot fail and Live is non-null for the
  // scan below.
  table->Live = NvramStoreTableAppend(table, &liveStore);
  if (!defaultsFirst) AppendDefaults(table, NVRAM_STD_DEFAULTS_NAME, &liveStore);
  if (volatileStore != nullptr) table->Volatile = NvramStoreTableAppend(table, volatileStore);
  NvramFindFreeSpace(table->Live);
  table->Cursor = 0;
}

void NvramReopenDefaultStores(NvramStoreTable* table) {
  const NvramStore* live = table->Live;
  table->Cursor = 0;
  if (live == nullptr) return;
  UINT32 position = 0;
  for (UINT32 i = 0; i < table->StoreCount && i < NVRAM_STORE_TABLE_SIZE; ++i) {
    NvramStore* entry = &table->Stores[i];
    if (!IsDefaultStoreOf(*entry, live)) continue;
    const CHAR16* name =
        table->DefaultsNames[i] != nullptr ? table->DefaultsNames[i] : NameInTableOrder(table, position);
    ++position;
    // The entry is emptied rather than removed, so later stores keep their index and Live and
    // Volatile stay valid.
    if (name == nullptr || NvramOpenDefaultsStore(name, live, entry) == nullptr) MakeEmptyView(entry, live);
  }
}
