/*
 * Resolves a name and GUID to a head record, either by walking a store's records or through the
 * name cache, and reads a record's current value. A table lookup asks the cache first when one
 * exists. SearchStores walks the stores when there is no cache, when the cache cannot tell, or
 * when the visible copy lies in a default store and the writable one is still wanted.
 */
#include "varstore/store/variable_lookup.h"

#include "platform/memory.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"

namespace {

bool IsDefaults(const NvramStore& store) { return (store.StoreFlags & NVRAM_STORE_DEFAULTS) != 0; }

void Report(NvramVariableHit* hit, NvramStoreTable& table, UINT32 index, UINT8* head, const UINT8* last) {
  if (hit == nullptr) return;
  hit->Store = &table.Stores[index];
  hit->StoreIndex = index;
  hit->Head = head;
  hit->Last = const_cast<UINT8*>(last);
}

UINT8* LastOf(const UINT8* head, const NvramStore& store) {
  return const_cast<UINT8*>(NvarLastInChain(head, &store));
}

// The walk of the table from store `start` on. With the visible copy already known only the
// writable copy is still looked for, so default stores are passed over.
bool SearchStores(NvramStoreTable& table, const CHAR16* name, const EFI_GUID* guid, UINT32 start, bool visibleFound,
                  UINTN* nameLength, NvramVariableHit* visible, NvramVariableHit* writable) {
  // The cap keeps the index below NVRAM_STORE_TABLE_SIZE whatever StoreCount says.
  const UINT32 count = table.StoreCount <= NVRAM_STORE_TABLE_SIZE ? table.StoreCount : NVRAM_STORE_TABLE_SIZE;
  for (UINT32 i = start; i < count; ++i) {
    const NvramStore& store = table.Stores[i];
    if (visibleFound && IsDefaults(store)) continue;
    UINTN length = 0;
    UINT8* head = NvramFindInStore(name, guid, &store, &length);
    if (head == nullptr) continue;
    if (visibleFound) {
      Report(writable, table, i, head, LastOf(head, store));
      return true;
    }
    if (nameLength != nullptr) *nameLength = length;
    // The chain is walked to its last record only if the caller wants the visible hit.
    Report(visible, table, i, head, visible != nullptr ? LastOf(head, store) : nullptr);
    if (writable == nullptr) return true;
    if (!IsDefaults(store)) {
      // Both hits are the same record here, so a last record already found for visible is reused.
      Report(writable, table, i, head, visible != nullptr ? visible->Last : LastOf(head, store));
      return true;
    }
    // So far only a default store holds the variable. Held by default store 0 and ordinary store
    // 2, it gives visible 0 and writable 2; with no copy in store 2, writable stays empty and the
    // result is still true.
    visibleFound = true;
  }
  return visibleFound;
}

}  // namespace

UINT8* NvramFindInStore(const CHAR16* name, const EFI_GUID* guid, const NvramStore* store, UINTN* nameLength) {
  if (name == nullptr || guid == nullptr || store == nullptr) return nullptr;
  for (UINT8* at = NvramFirstVariable(store); at != nullptr; at = NvramNextVariableAfter(at, store)) {
    if (NvarMatchName(at, name, guid, store, nameLength)) return at;
  }
  return nullptr;
}

EFI_STATUS NvramReadRecordData(const UINT8* record, UINTN nameLength, UINT32* attributes, UINTN* dataSize, void* data,
                               const NvramStore* store) {
  if (record == nullptr || store == nullptr || !NvarIsRecord(record, store)) return EFI_NOT_FOUND;
  if (dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes != nullptr) {
    // Attributes are fetched before the size check, so a caller that gets EFI_BUFFER_TOO_SMALL
    // already has them.
    const EFI_STATUS status = NvarGetAttributes(record, store, attributes);
    if (EfiError(status)) return status;
  }
  UINTN needed = 0;
  const UINT8* value = NvarGetData(record, nameLength, store, &needed);
  if (value == nullptr) return EFI_ABORTED;
  const UINTN given = *dataSize;
  *dataSize = needed;
  if (given < needed) return EFI_BUFFER_TOO_SMALL;
  // An empty value succeeds before data is tested, so data may be null for it.
  if (needed == 0) return EFI_SUCCESS;
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  MemCopy(data, value, needed);
  return EFI_SUCCESS;
}

EFI_STATUS NvramGetVariableInStore(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                   void* data, const NvramStore* store, const UINT8** head) {
  if (head != nullptr) *head = nullptr;
  if (name == nullptr || guid == nullptr || dataSize == nullptr || (data == nullptr && *dataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN nameLength = 0;
  UINT8* found = NvramFindInStore(name, guid, store, &nameLength);
  // Set before the read, so the caller has the head record even when its buffer is too small. A
  // null head becomes EFI_NOT_FOUND in the read.
  if (head != nullptr) *head = found;
  return NvramReadRecordData(found, nameLength, attributes, dataSize, data, store);
}

bool NvramFindVariable(NvramStoreTable* stores, NameCache* cache, const CHAR16* name, const EFI_GUID* guid,
                       UINTN* nameLength, NvramVariableHit* visible, NvramVariableHit* writable) {
  // Both hits are emptied before any return, so no stale store pointer outlives a failed lookup.
  if (visible != nullptr) *visible = NvramVariableHit{};
  if (writable != nullptr) *writable = NvramVariableHit{};
  if (name == nullptr || guid == nullptr) return false;
  NvramStoreTable& table = *stores;
  if (cache == nullptr || !NameCacheExists(cache))
    return SearchStores(table, name, guid, 0, false, nameLength, visible, writable);

  UINTN length = 0;
  UINT32 index = 0;
  bool cannotTell = false;
  NameCacheNode* node = NameCacheLookup(cache, &table, name, guid, &length, &index, &cannotTell);
  if (node == nullptr) {
    // A miss in the cache is final unless it reports that it cannot tell.
    return cannotTell && SearchStores(table, name, guid, 0, false, nameLength, visible, writable);
  }
  if (nameLength != nullptr) *nameLength = length;
  Report(visible, table, index, const_cast<UINT8*>(node->Head), node->Last);
  if (writable == nullptr) return true;
  if (!IsDefaults(table.Stores[index])) {
    Report(writable, table, index, const_cast<UINT8*>(node->Head), node->Last);
    return true;
  }
  // The search resumes behind the visible copy's store and leaves nameLength alone. It returns
  // true even if no writable copy turns up.
  return SearchStores(table, name, guid, index + 1, true, nameLength, visible, writable);
}
