#include "varstore/store/name_cache.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_bounds.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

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

UINT32 NumberOf(const NameCache& cache, const NameCacheNode* node) {
  return static_cast<UINT32>(node - reinterpret_cast<const NameCacheNode*>(cache.PoolBase));
}

NameCacheNode* NodeAt(const NameCache& cache, UINT32 number) {
  return reinterpret_cast<NameCacheNode*>(cache.PoolBase) + number;
}

// The index's hashes take a whole UTF-16 unit (and a GUID word) a step; the final mix makes
// the low bits, which pick a slot, depend on every step.
inline constexpr UINT32 HASH_START = 2166136261u;
inline constexpr UINT32 HashStep(UINT32 hash, UINT32 value) { return (hash ^ value) * 16777619u; }
inline constexpr UINT32 HashFinish(UINT32 hash) {
  hash ^= hash >> 16;
  hash *= 0x7FEB352Du;
  hash ^= hash >> 15;
  hash *= 0x846CA68Bu;
  return hash ^ (hash >> 16);
}

// The key of a variable: its name's units up to the NUL, then its GUID's bytes.
[[gnu::always_inline]] inline UINT32 KeyHashFinish(UINT32 nameHash, const UINT8* guid) {
  for (UINTN i = 0; i < EFI_GUID_SIZE; i += 4) nameHash = HashStep(nameHash, LoadLe32(guid + i));
  return HashFinish(nameHash);
}

UINT32 KeyHashOf(const CHAR16* name, const EFI_GUID* guid) {
  UINT32 hash = HASH_START;
  for (UINTN i = 0; name[i] != 0; ++i) hash = HashStep(hash, name[i]);
  return KeyHashFinish(hash, reinterpret_cast<const UINT8*>(guid));
}

// A tail is hashed as its bucket and its eight units, NULs included, taken four at a time;
// a lookup hashes each prefix of its query, NUL-filled, in turn.
[[gnu::always_inline]] inline UINT32 TailHashOf(UINTN bucket, const CHAR16* tail) {
  UINT64 words[2];
  MemCopy(words, tail, sizeof words);
  static_assert(sizeof words == NAME_CACHE_TAIL_UNITS * sizeof(CHAR16));
  UINT32 hash = HashStep(HASH_START, static_cast<UINT32>(bucket));
  for (const UINT64 word : words)
    hash = HashStep(HashStep(hash, static_cast<UINT32>(word)), static_cast<UINT32>(word >> 32));
  return HashFinish(hash);
}

// NAME_CACHE_NO_NODE is all ones in every byte, so a fill empties the slots.
void ResetIndex(NameCacheIndex& index) {
  const UINTN slots = UINTN{index.SlotMask} + 1;
  MemFill(index.KeySlots, 0xFF, slots * sizeof(UINT32));
  MemFill(index.TailSlots, 0xFF, slots * sizeof(UINT32));
  for (UINT64& listed : index.Listed) listed = 0;
  index.NextOrder = 0;
}

void PushChain(UINT32* slots, UINT32* next, UINT32 mask, UINT32 hash, UINT32 number) {
  next[number] = slots[hash & mask];
  slots[hash & mask] = number;
}

void DropFromChain(UINT32* slots, UINT32* next, UINT32 mask, UINT32 hash, UINT32 number) {
  UINT32* link = &slots[hash & mask];
  while (*link != NAME_CACHE_NO_NODE && *link != number) link = &next[*link];
  if (*link == number) *link = next[number];
}

// A node appended to a bucket's list; the hashes are of the name and GUID and of the tail
// its head held then.
void IndexListed(NameCache& cache, NameCacheNode* node, UINTN bucket, UINT32 keyHash, UINT32 tailHash) {
  NameCacheIndex& index = cache.Index;
  const UINT32 number = NumberOf(cache, node);
  index.KeyHash[number] = keyHash;
  index.TailHash[number] = tailHash;
  index.Order[number] = index.NextOrder++;
  index.Bucket[number] = static_cast<UINT8>(bucket);
  ++index.Listed[bucket];
  PushChain(index.KeySlots, index.KeyNext, index.SlotMask, keyHash, number);
  PushChain(index.TailSlots, index.TailNext, index.SlotMask, index.TailHash[number], number);
}

void IndexUnlisted(NameCache& cache, NameCacheNode* node) {
  NameCacheIndex& index = cache.Index;
  const UINT32 number = NumberOf(cache, node);
  DropFromChain(index.KeySlots, index.KeyNext, index.SlotMask, index.KeyHash[number], number);
  DropFromChain(index.TailSlots, index.TailNext, index.SlotMask, index.TailHash[number], number);
  --index.Listed[index.Bucket[number]];
  index.Bucket[number] = NAME_CACHE_NOT_LISTED;
}

// Where two nodes would both answer, the copy a walk of the table meets first answers: the
// one of the earlier store, and of one store the one nearer the store's start.
bool Precedes(const NameCacheNode* node, const NameCacheNode* other) {
  if (other == nullptr) return true;
  if (node->Store != other->Store) return node->Store < other->Store;
  return node->Head < other->Head;
}

// What the lookup learns from one candidate (a node whose tail agrees with the query): a
// head that is no longer a well-formed record makes a miss unprovable; a matching one may
// be the hit.
struct Verdict {
  NameCacheNode* Hit = nullptr;
  UINTN HitLength = 0;
  bool Stale = false;
};

void Judge(const NvramStoreTable* table, NameCacheNode* node, const CHAR16* name, const EFI_GUID* guid,
           Verdict* verdict) {
  const NvramStore* home = StoreAt(table, node->Store);
  if (home == nullptr || !NvarIsRecord(node->Head, home)) {
    verdict->Stale = true;
    return;
  }
  UINTN length = 0;
  if (Precedes(node, verdict->Hit) && NvarMatchName(node->Head, name, guid, home, &length)) {
    verdict->Hit = node;
    verdict->HitLength = length;
  }
}

// Every node of the bucket whose tail agrees with the query: its tail is one of the query's
// first NAME_CACHE_TAIL_CHARACTERS prefixes, so one chain per prefix holds them all.
void JudgeCandidates(const NameCache& cache, const NvramStoreTable* table, UINTN bucket, const CHAR16* name,
                     const CHAR16* query, const EFI_GUID* guid, Verdict* verdict) {
  const NameCacheIndex& index = cache.Index;
  CHAR16 tail[NAME_CACHE_TAIL_UNITS] = {};
  for (UINTN units = 0;; ++units) {
    const UINT32 hash = TailHashOf(bucket, tail);
    for (UINT32 n = index.TailSlots[hash & index.SlotMask]; n != NAME_CACHE_NO_NODE; n = index.TailNext[n]) {
      NameCacheNode* node = NodeAt(cache, n);
      // Both tails are NUL-filled, so they are equal exactly when the node's tail is this
      // prefix of the query: as long as it, and agreeing with it unit for unit.
      if (index.TailHash[n] != hash || index.Bucket[n] != bucket ||
          MemCompare(node->NameTail, tail, sizeof tail) != 0) {
        continue;
      }
      Judge(table, node, name, guid, verdict);
    }
    if (units == NAME_CACHE_TAIL_CHARACTERS || query[units] == 0) return;
    tail[units] = query[units];
  }
}

// The nodes made for this name and GUID: the only ones a lookup or a refresh of it can pick
// while their heads still hold what they held when the node was made.
template <typename Visit>
void ForEachOfKey(const NameCache& cache, UINTN bucket, UINT32 keyHash, Visit visit) {
  const NameCacheIndex& index = cache.Index;
  for (UINT32 n = index.KeySlots[keyHash & index.SlotMask]; n != NAME_CACHE_NO_NODE; n = index.KeyNext[n]) {
    if (index.KeyHash[n] == keyHash && index.Bucket[n] == bucket) visit(NodeAt(cache, n));
  }
}

// The memory of a cache: the node pool, then the index's arrays, widest first so each is
// aligned.
struct NameCacheLayout {
  UINTN Slots = 0;
  UINTN Order = 0;  // offsets from the start of the memory
  UINTN KeySlots = 0;
  UINTN TailSlots = 0;
  UINTN KeyNext = 0;
  UINTN TailNext = 0;
  UINTN KeyHash = 0;
  UINTN TailHash = 0;
  UINTN Bucket = 0;
  UINTN Bytes = 0;
};

bool LayoutFor(UINTN nodes, NameCacheLayout* layout) {
  if (nodes == 0 || nodes > NAME_CACHE_MAX_NODES) return false;
  UINTN slots = 1;
  while (slots < nodes) slots <<= 1;
  layout->Slots = slots;
  layout->Order = nodes * sizeof(NameCacheNode);
  layout->KeySlots = layout->Order + nodes * sizeof(UINT64);
  layout->TailSlots = layout->KeySlots + slots * sizeof(UINT32);
  layout->KeyNext = layout->TailSlots + slots * sizeof(UINT32);
  layout->TailNext = layout->KeyNext + nodes * sizeof(UINT32);
  layout->KeyHash = layout->TailNext + nodes * sizeof(UINT32);
  layout->TailHash = layout->KeyHash + nodes * sizeof(UINT32);
  layout->Bucket = layout->TailHash + nodes * sizeof(UINT32);
  layout->Bytes = layout->Bucket + nodes;
  return true;
}

}  // namespace

UINTN NameCacheBytes(UINTN nodes) {
  NameCacheLayout layout;
  return LayoutFor(nodes, &layout) ? layout.Bytes : 0;
}

// Every variable record takes at least NVAR_MIN_SIZE bytes of its store. A default store is
// the data of one record of the live store, so its records take bytes that no other record
// of the live store can: counting the stores that are not default stores counts them too.
// A larger live area switched in later (the store replacement) can hold more; its names
// beyond the bound fall back to the walk as a full pool's always did.
UINTN NameCacheNodesFor(const NvramStoreTable* table) {
  UINTN nodes = 0;
  const UINT32 count = table->StoreCount <= NVRAM_STORE_TABLE_SIZE ? table->StoreCount : NVRAM_STORE_TABLE_SIZE;
  for (UINT32 i = 0; i < count; ++i) {
    const NvramStore& store = table->Stores[i];
    if ((store.StoreFlags & NVRAM_STORE_DEFAULTS) != 0) continue;
    const UINTN records = store.ImageSize / NVAR_MIN_SIZE;
    nodes = records < NAME_CACHE_MAX_NODES - nodes ? nodes + records : NAME_CACHE_MAX_NODES;
  }
  return nodes > NAME_CACHE_POOL_NODES ? nodes : NAME_CACHE_POOL_NODES;
}

void NameCacheAttach(NameCache* cachePtr, UINT8* memory, UINTN size, UINTN nodes) {
  NameCache& cache = *cachePtr;
  cache = NameCache{};
  NameCacheLayout layout;
  if (memory == nullptr || !LayoutFor(nodes, &layout)) return;
  // The pages start-up reserves are aligned; a test's buffer may not be.
  const UINTN misalignment = reinterpret_cast<UINTN>(memory) % alignof(NameCacheNode);
  const UINTN skip = misalignment == 0 ? 0 : alignof(NameCacheNode) - misalignment;
  if (size < skip || size - skip < layout.Bytes) return;
  UINT8* base = memory + skip;
  cache.PoolBase = base;
  cache.PoolSize = nodes * sizeof(NameCacheNode);
  NameCacheIndex& index = cache.Index;
  index.Order = reinterpret_cast<UINT64*>(base + layout.Order);
  index.KeySlots = reinterpret_cast<UINT32*>(base + layout.KeySlots);
  index.TailSlots = reinterpret_cast<UINT32*>(base + layout.TailSlots);
  index.KeyNext = reinterpret_cast<UINT32*>(base + layout.KeyNext);
  index.TailNext = reinterpret_cast<UINT32*>(base + layout.TailNext);
  index.KeyHash = reinterpret_cast<UINT32*>(base + layout.KeyHash);
  index.TailHash = reinterpret_cast<UINT32*>(base + layout.TailHash);
  index.Bucket = base + layout.Bucket;
  index.SlotMask = static_cast<UINT32>(layout.Slots - 1);
  ResetIndex(index);
}

void NameCacheDrop(NameCache* cache) { *cache = NameCache{}; }

bool NameCacheExists(const NameCache* cache) { return cache->PoolBase != nullptr; }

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
  const UINTN bucketNumber = BucketOf(name[0]);
  const NameCacheList& bucket = cache->Buckets[bucketNumber];
  const CHAR16* query = name[0] == 0 ? name : name + 1;
  Verdict verdict;
  ForEachOfKey(*cache, bucketNumber, KeyHashOf(name, guid), [&](NameCacheNode* node) {
    if (TailMayMatch(node->NameTail, query)) Judge(table, node, name, guid, &verdict);
  });
  if (verdict.Hit == nullptr) {
    // Only a complete bucket without stale candidates proves that the name is not stored.
    const bool incomplete = cache->Index.Listed[bucketNumber] < bucket.Count;
    if (!incomplete) {
      verdict.Stale = false;
      JudgeCandidates(*cache, table, bucketNumber, name, query, guid, &verdict);
    }
    if (verdict.Hit == nullptr) {
      if (cannotTell != nullptr) *cannotTell = incomplete || verdict.Stale;
      return nullptr;
    }
  }
  NameCacheNode* hit = verdict.Hit;
  // The chain may have grown since the last visit; walking on from the remembered last
  // record keeps a read from walking the chain from its head each time. A head the candidate
  // check has just found well-formed and that links nowhere is its own last record, and is
  // not checked once more.
  const NvramStore* home = StoreAt(table, hit->Store);
  const bool headEndsChain = LoadLe24(hit->Head + NVAR_OFFSET_NEXT) == NVAR_NEXT_NONE;
  if ((hit->Last == nullptr || hit->Last == hit->Head) && headEndsChain) {
    hit->Last = hit->Head;
  } else {
    const UINT8* last = hit->Last != nullptr ? NvarLastInChain(hit->Last, home) : nullptr;
    hit->Last = last != nullptr ? last : NvarLastInChain(hit->Head, home);
  }
  if (nameLength != nullptr) *nameLength = verdict.HitLength;
  if (store != nullptr) *store = hit->Store;
  if (cannotTell != nullptr) *cannotTell = false;
  return hit;
}

namespace {

// What the cache files a head record under, read in one pass over its stored name: the bucket
// and the name tail from its first units, the hashes of the tail and of the whole name and
// GUID.
struct Filing {
  CHAR16 Tail[NAME_CACHE_TAIL_UNITS] = {};  // characters 2 to 8, then NULs
  UINTN Bucket = NAME_CACHE_OTHER_BUCKET;
  UINT32 TailHash = 0;
  UINT32 KeyHash = 0;
  bool Hashed = false;  // false for a name without its NUL or a head without a GUID: it matches no query
};

// Hashes the units of a stored name before its NUL (8-bit characters widened), reading only
// whole units inside the `room` bytes, and keeps the first NAME_CACHE_TAIL_UNITS of them.
// False when the name has no NUL there.
template <typename Unit>
bool ScanName(const UINT8* name, UINTN room, UINTN width, Unit unitAt, CHAR16* first, UINT32* hash) {
  UINT32 h = HASH_START;
  UINTN at = 0;
  const UINTN keptRoom = room < NAME_CACHE_TAIL_UNITS * width ? room : NAME_CACHE_TAIL_UNITS * width;
  for (UINTN i = 0; keptRoom - at >= width; at += width, ++i) {
    const CHAR16 unit = unitAt(name + at);
    if (unit == 0) {
      *hash = h;
      return true;
    }
    h = HashStep(h, unit);
    first[i] = unit;
  }
  for (; room - at >= width; at += width) {
    const CHAR16 unit = unitAt(name + at);
    if (unit == 0) {
      *hash = h;
      return true;
    }
    h = HashStep(h, unit);
  }
  return false;
}

// FilingOf of a head record of `size` bytes that lie below the store's RecordsEnd.
[[gnu::always_inline]] inline bool FilingOfSized(const UINT8* head, UINTN size, const NvramStore* home,
                                                 Filing* filing) {
  const UINT8 flags = head[NVAR_OFFSET_FLAGS];
  const bool inlineGuid = (flags & NVAR_REC_INLINE_GUID) != 0;
  const UINTN offset = inlineGuid ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED;
  if ((flags & NVAR_REC_DATA_ONLY) != 0 || size < offset) return false;
  CHAR16 first[NAME_CACHE_TAIL_UNITS + 1] = {};  // the units kept, then a NUL for the tail's end
  UINT32 key = 0;
  const bool terminated =
      (flags & NVAR_REC_ASCII_NAME) != 0
          ? ScanName(
                head + offset, size - offset, 1, [](const UINT8* p) { return CHAR16{*p}; }, first, &key)
          : ScanName(
                head + offset, size - offset, 2, [](const UINT8* p) { return static_cast<CHAR16>(LoadLe16(p)); },
                first, &key);
  filing->Bucket = BucketOf(first[0]);
  MemCopy(filing->Tail, first + 1, sizeof filing->Tail);
  filing->TailHash = TailHashOf(filing->Bucket, filing->Tail);
  const UINT8* guid =
      inlineGuid ? head + NVAR_HEADER_SIZE : NvramGuidEntry(home, head[NVAR_HEADER_SIZE], head + size);
  filing->Hashed = terminated && guid != nullptr;
  // The hash an unfiled name is indexed under does not matter: no query matches it.
  filing->KeyHash = filing->Hashed ? KeyHashFinish(key, guid) : 0;
  return true;
}

// False when the record has no name to file: bytes that do not hold a head record of this
// store within RecordsEnd, or a head too short for its GUID reference.
bool FilingOf(const UINT8* head, const NvramStore* home, Filing* filing) {
  if (home == nullptr) return false;
  const UINTN room = NvramRoomBelowRecordsEnd(home, head);
  if (room < NVAR_MIN_SIZE) return false;
  const UINTN size = LoadLe16(head + NVAR_OFFSET_SIZE);
  return size <= NVAR_MAX_SIZE && size <= room && FilingOfSized(head, size, home, filing);
}

// The bucket counts the name even when no node could be had: it is then incomplete, and a
// miss in it sends the lookup to the stores.
void InsertFiled(NameCache* cache, const UINT8* head, UINT32 store, const Filing& filing) {
  NameCacheList& bucket = cache->Buckets[filing.Bucket];
  ++bucket.Count;
  NameCacheNode* node = TakeNode(*cache);
  if (node == nullptr) return;
  Point(node, head, store);
  MemCopy(node->NameTail, filing.Tail, sizeof node->NameTail);
  Append(bucket, node);
  IndexListed(*cache, node, filing.Bucket, filing.KeyHash, filing.TailHash);
}

}  // namespace

void NameCacheInsert(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store) {
  if (!NameCacheExists(cache)) return;
  Filing filing;
  if (FilingOf(head, StoreAt(table, store), &filing)) InsertFiled(cache, head, store, filing);
}

// NvarSameVariable holds only for a record of the same name and GUID, so only the nodes of
// its key are asked; of several (a node whose head has changed since it was filed) the one
// first on its list is re-pointed, as a scan of the bucket would find it.
void NameCacheRefresh(NameCache* cache, const NvramStoreTable* table, const UINT8* head, UINT32 store) {
  if (!NameCacheExists(cache)) return;
  const NvramStore* home = StoreAt(table, store);
  Filing filing;
  if (!FilingOf(head, home, &filing)) return;
  NameCacheNode* same = nullptr;
  if (filing.Hashed) {
    const NameCacheIndex& index = cache->Index;
    ForEachOfKey(*cache, filing.Bucket, filing.KeyHash, [&](NameCacheNode* node) {
      const NvramStore* nodeStore = StoreAt(table, node->Store);
      const bool earlier =
          same == nullptr || index.Order[NumberOf(*cache, node)] < index.Order[NumberOf(*cache, same)];
      if (earlier && nodeStore != nullptr && NvarIsRecord(node->Head, nodeStore) &&
          NvarSameVariable(node->Head, nodeStore, head, home)) {
        same = node;
      }
    });
  }
  if (same != nullptr) {
    Point(same, head, store);
    return;
  }
  InsertFiled(cache, head, store, filing);
}

void NameCacheRelease(NameCache* cache, NameCacheNode* node) {
  if (!NameCacheExists(cache) || node == nullptr) return;
  const UINT8 bucketNumber = cache->Index.Bucket[NumberOf(*cache, node)];
  if (bucketNumber == NAME_CACHE_NOT_LISTED) return;  // already free
  NameCacheList* bucket = &cache->Buckets[bucketNumber];
  IndexUnlisted(*cache, node);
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
  NameCacheNode* node = NameCacheLookup(cache, table, name, guid, nullptr, nullptr, nullptr);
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
  NameCacheRelease(cache, node);
}

// Stores are taken from the last table entry to the first and the node of a variable already
// cached moves to its copy in an earlier store, so every node ends at the copy a lookup of the
// table sees. Within one store the first head of a variable keeps its node: the walk answers
// it and a compaction keeps it, so a write that went to a second head of it (left behind by an
// interrupted rewrite from outside) would be lost at the next compaction.
//
// This is the refresh of every record, without what a cache built from nothing cannot need:
// every node's head is a record this walk has just found well-formed, and a variable has at
// most one node (a node is added only when its variable has none, and moves only to another
// copy of it), so the first node of the key that holds the same variable is the one.
void NameCacheRebuild(NameCache* cache, const NvramStoreTable* table) {
  if (!NameCacheExists(cache)) return;
  cache->PoolUsed = 0;
  for (NameCacheList& bucket : cache->Buckets) bucket = NameCacheList{};
  cache->FreeList = NameCacheList{};
  ResetIndex(cache->Index);
  const NameCacheIndex& index = cache->Index;
  const UINT32 count = table->StoreCount <= NVRAM_STORE_TABLE_SIZE ? table->StoreCount : NVRAM_STORE_TABLE_SIZE;
  for (UINT32 i = count; i-- > 0;) {
    const NvramStore* store = &table->Stores[i];
    for (const UINT8* at = NvramFirstVariable(store); at != nullptr; at = NvramNextVariableAfter(at, store)) {
      // The walk has found the record well-formed: its Size bytes lie below RecordsEnd.
      Filing filing;
      if (!FilingOfSized(at, LoadLe16(at + NVAR_OFFSET_SIZE), store, &filing)) continue;
      NameCacheNode* same = nullptr;
      if (filing.Hashed) {
        for (UINT32 n = index.KeySlots[filing.KeyHash & index.SlotMask]; n != NAME_CACHE_NO_NODE && same == nullptr;
             n = index.KeyNext[n]) {
          NameCacheNode* node = NodeAt(*cache, n);
          if (index.KeyHash[n] == filing.KeyHash && index.Bucket[n] == filing.Bucket &&
              NvarSameVariable(node->Head, &table->Stores[node->Store], at, store)) {
            same = node;
          }
        }
      }
      if (same == nullptr) {
        InsertFiled(cache, at, i, filing);
      } else if (same->Store != i) {
        Point(same, at, i);
      }
    }
  }
}
