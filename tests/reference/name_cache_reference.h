// The name cache as it stood before its index: every lookup and every refresh scans the
// whole first-letter bucket. Kept over the same NameCache layout (it leaves the index alone)
// so the equivalence tests can run it beside the driver's and compare answers. Of two heads
// of one variable it answers, as the driver's does, the one the walk meets first: the
// rebuild keeps a store's first head, and a lookup prefers the earlier record of a store.
#pragma once

#include "varstore/store/name_cache.h"

namespace reference {

void NameCacheAttach(NameCache* cache, UINT8* pool, UINT64 size);
NameCacheNode* NameCacheLookup(NameCache* cache, const NvramStoreTable* table, const CHAR16* name,
                               const EFI_GUID* guid, UINTN* nameLength, UINT32* store, bool* cannotTell);
void NameCacheInsert(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store);
void NameCacheRefresh(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store);
void NameCacheRelease(NameCache* cache, NameCacheNode* node);
void NameCacheOnDelete(NameCache* cache, const NvramStoreTable* table, const CHAR16* name, const EFI_GUID* guid,
                       UINT32 store);
void NameCacheRebuild(NameCache* cache, const NvramStoreTable* table);

}  // namespace reference
