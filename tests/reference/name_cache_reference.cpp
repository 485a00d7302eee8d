#include "tests/reference/name_cache_reference.h"

#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

namespace reference {
namespace {

inline constexpr UINTN NAME_CACHE_OTHER_BUCKET = NAME_CACHE_BUCKETS - 1;
inline constexpr UINTN NAME_CACHE_TAIL_CHARACTERS = NAME_CACHE_TAIL_UNITS - 1;

// A bucket per letter, upper and lower case together, and one for every other first unit.
UINTN BucketOf(CHAR16 first) {
  if (first >= u'A' && first <= u'Z') return first - u'A';
  if (first >= u'a' && first <= u'z') return first - u'a';
  return NAME_CACHE_OTHER_BUCKET;
}

const NvramStore* StoreAt(const NvramStoreTable* table, UINT32 index) {
  return index < table->StoreCount && index < NVRAM_STORE_TABLE_SIZE ? &table->Stores[index] : nullptr;
}

void Append(NameCacheList& list, NameCacheNode* node) {
  node->Next = nullptr;
  node->Prev = list.Last;
  if (list.Last != nullptr) {
    list.Last->Next = node;
  } else {
    list.First = node;
  }
  list.Last = node;
}

void Unlink(NameCacheList& list, NameCacheNode* node) {
  if (node->Prev != nullptr) {
    node->Prev->Next = node->Next;
  } else {
    list.First = node->Next;
  }
  if (node->Next != nullptr) {
    node->Next->Prev = node->Prev;
  } else {
    list.Last = node->Prev;
  }
  node->Next = nullptr;
  node->Prev = nullptr;
}

// A fresh node from the pool while it has room for one, else the most recently freed node.
NameCacheNode* TakeNode(NameCache& cache) {
  if (cache.PoolUsed <= cache.PoolSize && cache.PoolSize - cache.PoolUsed >= sizeof(NameCacheNode)) {
    auto* node = static_cast<NameCacheNode*>(static_cast<void*>(cache.PoolBase + cache.PoolUsed));
    cache.PoolUsed += sizeof(NameCacheNode);
    return node;
  }
  NameCacheNode* node = cache.FreeList.Last;
  if (node == nullptr) return nullptr;
  Unlink(cache.FreeList, node);
  --cache.FreeList.Count;
  return node;
}

// The first units of a head record's stored name: the bucket's character and the tail.
struct NamePrefix {
  CHAR16 Units[NAME_CACHE_TAIL_UNITS] = {};
  UINTN Count = 0;
};

bool PrefixOf(const UINT8* head, const NvramStore* store, NamePrefix* prefix) {
  return NvarNamePrefix(head, store, prefix->Units, NAME_CACHE_TAIL_UNITS, &prefix->Count);
}

UINTN BucketOfPrefix(const NamePrefix& prefix) { return BucketOf(prefix.Count > 0 ? prefix.Units[0] : CHAR16{0}); }

void Point(NameCacheNode* node, const UINT8* head, UINT32 store) {
  node->Head = head;
  node->Last = nullptr;
  node->Store = store;
}

// The tail holds characters 2 to 8; a node is a candidate for a query when its tail agrees
// with the query up to the tail's NUL. The query is read no further than it agrees with the
// tail, so it is never read past its own NUL.
bool TailMayMatch(const CHAR16* tail, const CHAR16* query) {
  UINTN i = 0;
  while (i < NAME_CACHE_TAIL_CHARACTERS && tail[i] != 0 && tail[i] == query[i]) ++i;
  return tail[i] == 0 || tail[i] == query[i];
}

// The list a node is on, found from the first node of its list. The node's head record is
// not consulted: it may no longer be readable.
NameCacheList* ListOf(NameCache& cache, NameCacheNode* node) {
  NameCacheNode* first = node;
  while (first->Prev != nullptr) first = first->Prev;
  for (NameCacheList& bucket : cache.Buckets) {
    if (bucket.First == first) return &bucket;
  }
  return nullptr;
}

}  // namespace

void NameCacheAttach(NameCache* cachePtr, UINT8* pool, UINT64 size) {
  NameCache& cache = *cachePtr;
  cache = NameCache{};
  if (pool == nullptr) return;
  // Nodes are carved from the pool as they are needed; the pool's pages are aligned, a
  // test's buffer may not be.
  const UINTN misalignment = reinterpret_cast<UINTN>(pool) % alignof(NameCacheNode);
  const UINTN skip = misalignment == 0 ? 0 : alignof(NameCacheNode) - misalignment;
  if (size < skip) return;
  cache.PoolBase = pool + skip;
  cache.PoolSize = size - skip;
}

// Copies of one name and GUID that NvarSameVariable tells apart (a name stored 8-bit in one
// store and UTF-16 in another, or a copy in a store of the other volatility) have a node
// each, and the rebuild adds them last store first. The lookup therefore takes the matching
// node of the earliest store, the copy a walk of the table finds, rather than the first node
// on the list: otherwise a default store's copy could hide the live one, and the writable
// hit would be lost.
NameCacheNode* NameCacheLookup(NameCache* cache, const NvramStoreTable* table, const CHAR16* name,
                               const EFI_GUID* guid, UINTN* nameLength, UINT32* store, bool* cannotTell) {
  if (cannotTell != nullptr) *cannotTell = true;
  if (!NameCacheExists(cache) || name == nullptr || guid == nullptr) return nullptr;
  const NameCacheList& bucket = cache->Buckets[BucketOf(name[0])];
  const CHAR16* query = name[0] == 0 ? name : name + 1;
  UINT64 examined = 0;
  bool stale = false;
  NameCacheNode* hit = nullptr;
  UINTN hitLength = 0;
  for (NameCacheNode* node = bucket.First; node != nullptr; node = node->Next) {
    ++examined;
    if (!TailMayMatch(node->NameTail, query)) continue;
    const NvramStore* home = StoreAt(table, node->Store);
    if (home == nullptr || !NvarIsRecord(node->Head, home)) {
      stale = true;
      continue;
    }
    UINTN length = 0;
    const bool earlier =
        hit == nullptr || node->Store < hit->Store || (node->Store == hit->Store && node->Head < hit->Head);
    if (earlier && NvarMatchName(node->Head, name, guid, home, &length)) {
      hit = node;
      hitLength = length;
    }
  }
  if (hit == nullptr) {
    // Only a complete bucket without stale nodes proves that the name is not stored.
    if (cannotTell != nullptr) *cannotTell = stale || examined < bucket.Count;
    return nullptr;
  }
  // The chain may have grown since the last visit; walking on from the remembered last
  // record keeps a read from walking the chain from its head each time.
  const NvramStore* home = StoreAt(table, hit->Store);
  const UINT8* last = hit->Last != nullptr ? NvarLastInChain(hit->Last, home) : nullptr;
  hit->Last = last != nullptr ? last : NvarLastInChain(hit->Head, home);
  if (nameLength != nullptr) *nameLength = hitLength;
  if (store != nullptr) *store = hit->Store;
  if (cannotTell != nullptr) *cannotTell = false;
  return hit;
}

// The bucket counts the name even when no node could be had: it is then incomplete, and a
// miss in it sends the lookup to the stores.
void NameCacheInsert(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store) {
  if (!NameCacheExists(cache)) return;
  const NvramStore* home = StoreAt(table, store);
  NamePrefix prefix;
  if (home == nullptr || !PrefixOf(head, home, &prefix)) return;
  NameCacheList& bucket = cache->Buckets[BucketOfPrefix(prefix)];
  ++bucket.Count;
  NameCacheNode* node = TakeNode(*cache);
  if (node == nullptr) return;
  Point(node, head, store);
  for (UINTN i = 0; i < NAME_CACHE_TAIL_UNITS; ++i) {
    node->NameTail[i] = i + 1 < prefix.Count && i < NAME_CACHE_TAIL_CHARACTERS ? prefix.Units[i + 1] : CHAR16{0};
  }
  Append(bucket, node);
}

namespace {

void Refresh(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store, bool keepFirst) {
  const NvramStore* home = StoreAt(table, store);
  NamePrefix prefix;
  if (home == nullptr || !PrefixOf(head, home, &prefix)) return;
  for (NameCacheNode* node = cache->Buckets[BucketOfPrefix(prefix)].First; node != nullptr; node = node->Next) {
    const NvramStore* nodeStore = StoreAt(table, node->Store);
    if (nodeStore != nullptr && NvarIsRecord(node->Head, nodeStore) &&
        NvarSameVariable(node->Head, nodeStore, head, home)) {
      if (!keepFirst || node->Store != store) Point(node, head, store);
      return;
    }
  }
  reference::NameCacheInsert(cache, table, head, store);
}

}  // namespace

void NameCacheRefresh(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store) {
  if (!NameCacheExists(cache)) return;
  Refresh(cache, table, head, store, false);
}

void NameCacheRelease(NameCache* cache, NameCacheNode* node) {
  if (!NameCacheExists(cache) || node == nullptr) return;
  NameCacheList* bucket = ListOf(*cache, node);
  if (bucket == nullptr) return;  // not on a bucket: already free
  Unlink(*bucket, node);
  if (bucket->Count > 0) --bucket->Count;
  Append(cache->FreeList, node);
  ++cache->FreeList.Count;
}

// A non-volatile variable that also has a default value shows that value again once the
// live copy is gone, so its node moves to the first default store that holds it.
void NameCacheOnDelete(NameCache* cache, const NvramStoreTable* table, const CHAR16* name, const EFI_GUID* guid,
                       UINT32 store) {
  if (!NameCacheExists(cache)) return;
  NameCacheNode* node = reference::NameCacheLookup(cache, table, name, guid, nullptr, nullptr, nullptr);
  if (node == nullptr) return;
  const NvramStore* deleted = StoreAt(table, store);
  if (deleted != nullptr && (deleted->StoreFlags & NVRAM_STORE_NON_VOLATILE) != 0) {
    constexpr UINT8 NON_VOLATILE_DEFAULTS = NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_DEFAULTS;
    for (UINT32 i = 0; i < table->StoreCount && i < NVRAM_STORE_TABLE_SIZE; ++i) {
      if (i == store || (table->Stores[i].StoreFlags & NON_VOLATILE_DEFAULTS) != NON_VOLATILE_DEFAULTS) continue;
      const UINT8* found = NvramFindInStore(name, guid, &table->Stores[i], nullptr);
      if (found != nullptr) {
        Point(node, found, i);
        return;
      }
    }
  }
  reference::NameCacheRelease(cache, node);
}

// Stores are taken from the last table entry to the first and a refresh re-points the node
// of a variable already cached, so every node ends at the copy a lookup of the table sees;
// within one store the first head of a variable keeps its node, as the walk answers it.
void NameCacheRebuild(NameCache* cache, const NvramStoreTable* table) {
  if (!NameCacheExists(cache)) return;
  cache->PoolUsed = 0;
  for (NameCacheList& bucket : cache->Buckets) bucket = NameCacheList{};
  cache->FreeList = NameCacheList{};
  const UINT32 count = table->StoreCount <= NVRAM_STORE_TABLE_SIZE ? table->StoreCount : NVRAM_STORE_TABLE_SIZE;
  for (UINT32 i = count; i-- > 0;) {
    const NvramStore* store = &table->Stores[i];
    for (const UINT8* at = NvramFirstVariable(store); at != nullptr; at = NvramNextVariable(at, store)) {
      Refresh(cache, table, at, i, true);
    }
  }
}

}  // namespace reference
