// The name cache: 27 buckets from a name's first character to the head records that
// hold it, so a lookup touches one bucket instead of walking every store.
//
// A bucket whose Count exceeds the nodes on its list is incomplete (the pool ran out
// while it was filled): a miss there proves nothing and the caller walks the stores.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"

struct NvramStore;
struct NvramStoreTable;

inline constexpr UINTN NAME_CACHE_BUCKETS = 27;
inline constexpr UINTN NAME_CACHE_TAIL_UNITS = 8;  // characters 2 to 8 and a NUL
inline constexpr UINTN NAME_CACHE_POOL_SIZE = 0x10000;

struct NameCacheNode {
  NameCacheNode* Next;
  NameCacheNode* Prev;
  const UINT8* Head;
  const UINT8* Last;  // null = not yet known
  UINT32 Store;       // index in the store table
  CHAR16 NameTail[NAME_CACHE_TAIL_UNITS];
};

inline constexpr UINTN NAME_CACHE_POOL_NODES = NAME_CACHE_POOL_SIZE / sizeof(NameCacheNode);
static_assert(NAME_CACHE_POOL_NODES == 1170);

struct NameCacheList {
  UINT64 Count = 0;
  NameCacheNode* First = nullptr;
  NameCacheNode* Last = nullptr;
};

struct NameCache {
  NameCacheList Buckets[NAME_CACHE_BUCKETS] = {};
  NameCacheList FreeList = {};
  UINT8* PoolBase = nullptr;  // null: the driver runs without a cache
  UINT64 PoolUsed = 0;
  UINT64 PoolSize = 0;
};

// Node store numbers are indices in the store table passed beside the cache: the cache and
// the table it was built from travel together.

// Gives the cache its pool (start-up allocates it); a null pool leaves the driver without a cache.
void NameCacheAttach(NameCache* cache, UINT8* pool, UINT64 size);
// Drops the cache for good (the end-of-boot request): every lookup walks the stores from then on.
void NameCacheDrop(NameCache* cache);
bool NameCacheExists(const NameCache* cache);

NameCacheNode* NameCacheLookup(NameCache* cache, const NvramStoreTable* table, const CHAR16* name,
                               const EFI_GUID* guid, UINTN* nameLength, UINT32* store, bool* cannotTell);
void NameCacheInsert(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store);
void NameCacheRefresh(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store);
void NameCacheRelease(NameCache* cache, NameCacheNode* node);
void NameCacheOnDelete(NameCache* cache, const NvramStoreTable* table, const CHAR16* name, const EFI_GUID* guid,
                       UINT32 store);
void NameCacheRebuild(NameCache* cache, const NvramStoreTable* table);
