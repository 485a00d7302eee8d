// The name cache: 27 buckets from a name's first character to the head records that
// hold it, so a lookup need not walk every store.
//
// A bucket whose Count exceeds the nodes on its list is incomplete (the pool ran out
// while it was filled): a miss there proves nothing and the caller walks the stores.
//
// Which names have a node, which buckets are incomplete and which node answers are decided
// by the buckets' lists alone. Beside them an index finds, without scanning a bucket, the
// nodes of one name and GUID (for a hit and for a refresh) and the nodes whose name tail a
// query could match (for a miss, whose verdict depends on every such node).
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

// The pool of the smallest cache: start-up falls back to it when SMRAM has no room for a
// pool sized from the stores.
inline constexpr UINTN NAME_CACHE_POOL_NODES = NAME_CACHE_POOL_SIZE / sizeof(NameCacheNode);
static_assert(NAME_CACHE_POOL_NODES == 1170);
// Node numbers are 32-bit; the bound keeps every size computed from a node count far from
// overflowing.
inline constexpr UINTN NAME_CACHE_MAX_NODES = 0x00FFFFFF;

struct NameCacheList {
  UINT64 Count = 0;
  NameCacheNode* First = nullptr;
  NameCacheNode* Last = nullptr;
};

inline constexpr UINT32 NAME_CACHE_NO_NODE = 0xFFFFFFFF;
inline constexpr UINT8 NAME_CACHE_NOT_LISTED = 0xFF;
static_assert(NAME_CACHE_MAX_NODES < NAME_CACHE_NO_NODE && NAME_CACHE_BUCKETS < NAME_CACHE_NOT_LISTED);

// Arrays by node number (the node's place in the pool), carved from the cache's memory behind
// the pool. Chains are singly linked through the Next arrays from the slot of their hash;
// Order grows with every append to a bucket, so it ranks nodes of one bucket in list order.
struct NameCacheIndex {
  UINT32* KeySlots = nullptr;
  UINT32* TailSlots = nullptr;
  UINT32* KeyNext = nullptr;
  UINT32* TailNext = nullptr;
  UINT32* KeyHash = nullptr;   // of the name and GUID the node was made for
  UINT32* TailHash = nullptr;  // of its bucket and name tail
  UINT64* Order = nullptr;
  UINT8* Bucket = nullptr;                 // NAME_CACHE_NOT_LISTED on the free list
  UINT32 SlotMask = 0;                     // slots - 1; there are at least as many slots as nodes
  UINT64 Listed[NAME_CACHE_BUCKETS] = {};  // nodes on each bucket's list
  UINT64 NextOrder = 0;
};

struct NameCache {
  NameCacheList Buckets[NAME_CACHE_BUCKETS] = {};
  NameCacheList FreeList = {};
  UINT8* PoolBase = nullptr;  // null: the driver runs without a cache
  UINT64 PoolUsed = 0;
  UINT64 PoolSize = 0;
  NameCacheIndex Index = {};
};

// Node store numbers are indices in the store table passed beside the cache: the cache and
// the table it was built from travel together.

// The bytes a cache of `nodes` nodes takes (its pool and its index); 0 when no cache of that
// many nodes can be made.
UINTN NameCacheBytes(UINTN nodes);
// The most variable records the stores of the table can hold at once, and so the nodes a
// cache needs never to run out while the table keeps its sizes.
UINTN NameCacheNodesFor(const NvramStoreTable* table);
// Gives the cache `nodes` nodes in `memory` (start-up reserves NameCacheBytes (nodes)); with
// too little memory the driver runs without a cache.
void NameCacheAttach(NameCache* cache, UINT8* memory, UINTN size, UINTN nodes);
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
