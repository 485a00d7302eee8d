// The name cache against the literal scan it replaced (tests/reference): two caches over the
// same store table, driven through the same seeded sequences of rebuilds, new variables,
// refreshes, deletes, damaged records and lookups, must give the same answer every time,
// also when the pool runs out and buckets become incomplete. With the pool start-up gives,
// every rebuilt cache also answers each stored name exactly as the walk of the table does,
// duplicate heads included, and never sends a lookup to the walk.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "tests/reference/name_cache_reference.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/working_copy.h"

namespace {

using fixture::Head;
using fixture::StoreImage;
using namespace storetest;

using Random = std::mt19937;
std::size_t Pick(Random& random, std::size_t below) {
  return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
}

// Names that share buckets, first characters, 8-character prefixes (the cache's tail), and
// that differ only in case or in their stored width.
std::u16string RandomName(Random& random) {
  static const std::array<std::u16string, 12> stems = {u"Boot", u"BootOrder", u"BootOrdeX", u"Lang",
                                                       u"lang", u"UsbPolicy", u"UsbPolic",  u"V",
                                                       u"",     u"_x",        u"\u0101bc",  u"NetCfgPortSpeed"};
  std::u16string name = stems[Pick(random, stems.size())];
  for (std::size_t digits = Pick(random, 4); digits > 0; --digits)
    name += static_cast<char16_t>(u'0' + Pick(random, 4));
  return name;
}

const EFI_GUID& RandomGuid(Random& random) { return Pick(random, 3) == 0 ? GUID_B : GUID_A; }

struct Answer {
  bool found = false;
  const UINT8* head = nullptr;
  const UINT8* last = nullptr;
  UINT32 store = 0;
  UINTN length = 0;
  bool cannotTell = false;
  bool operator==(const Answer&) const = default;
};

template <typename LookupFn>
Answer Ask(LookupFn lookup, NameCache* cache, const std::u16string& text, const EFI_GUID& guid) {
  const auto name = Name(text);
  Answer answer;
  NameCacheNode* node =
      lookup(cache, &gVarStore.Stores, name.data(), &guid, &answer.length, &answer.store, &answer.cannotTell);
  answer.found = node != nullptr;
  if (node != nullptr) {
    answer.head = node->Head;
    answer.last = node->Last;
  } else {
    answer.store = 0;
    answer.length = 0;
  }
  return answer;
}

// A pool as start-up gives it (0 here: sized from the table), the smallest it falls back to,
// or one so small that buckets run out of nodes.
constexpr std::array<std::size_t, 4> POOL_NODES = {0, NAME_CACHE_POOL_NODES, 24, 3};

// Every name the stores hold, each asked of the cache and of the walk: the same copy answers.
void ExpectAnswersAsTheWalk(NameCache* cache, const std::vector<std::pair<std::u16string, EFI_GUID>>& stored,
                            unsigned seed) {
  for (const auto& [text, guid] : stored) {
    const auto name = Name(text);
    NvramVariableHit walked;
    UINTN walkedLength = 0;
    const bool found =
        NvramFindVariable(&gVarStore.Stores, nullptr, name.data(), &guid, &walkedLength, &walked, nullptr);
    const Answer cached = Ask(NameCacheLookup, cache, text, guid);
    ASSERT_FALSE(cached.cannotTell) << "seed " << seed;
    ASSERT_EQ(cached.found, found) << "seed " << seed;
    if (!found) continue;
    EXPECT_EQ(cached.head, walked.Head) << "seed " << seed;
    EXPECT_EQ(cached.store, walked.StoreIndex) << "seed " << seed;
    EXPECT_EQ(cached.length, walkedLength) << "seed " << seed;
  }
}

// The rebuild files records in one pass of its own rather than by refreshing each one: the
// lists it leaves must be the literal rebuild's, node for node in list order.
void ExpectSameLists(const NameCache& literal, const NameCache& indexed, unsigned seed) {
  for (UINTN b = 0; b < NAME_CACHE_BUCKETS; ++b) {
    const NameCacheNode* l = literal.Buckets[b].First;
    const NameCacheNode* i = indexed.Buckets[b].First;
    for (; l != nullptr && i != nullptr; l = l->Next, i = i->Next) {
      ASSERT_EQ(i->Head, l->Head) << "seed " << seed << " bucket " << b;
      ASSERT_EQ(i->Store, l->Store) << "seed " << seed << " bucket " << b;
      ASSERT_EQ(i->Last, l->Last) << "seed " << seed << " bucket " << b;
      ASSERT_EQ(std::u16string(i->NameTail), std::u16string(l->NameTail)) << "seed " << seed << " bucket " << b;
    }
    ASSERT_TRUE(l == nullptr && i == nullptr) << "seed " << seed << " bucket " << b;
  }
}

TEST(NameCacheEquivalence, AnswersAsTheLiteralScanThroughRebuildsWritesDeletesAndDamage) {
  for (unsigned seed = 1; seed <= 48; ++seed) {
    Random random(seed);
    std::vector<std::pair<std::u16string, EFI_GUID>> stored;
    auto add = [&](StoreImage& image, Head head) {
      stored.emplace_back(head.Name, head.Guid);
      image.Add(std::move(head));
    };
    StoreImage std(0x800);
    for (std::size_t i = Pick(random, 12); i > 0; --i)
      add(std, Head{.Name = RandomName(random), .Guid = RandomGuid(random), .Data = {1}});
    StoreImage live(0x4000);
    for (std::size_t i = 10 + Pick(random, 60); i > 0; --i) {
      // Now and then a second head of a name already stored, as an interrupted rewrite from
      // outside leaves one, in either width.
      const bool again = !stored.empty() && Pick(random, 6) == 0;
      const auto& [text, guid] =
          again ? stored[Pick(random, stored.size())] : std::pair{RandomName(random), RandomGuid(random)};
      add(live, Head{.Name = text,
                     .Guid = guid,
                     .Data = {2, static_cast<UINT8>(i)},
                     .Ascii = Pick(random, 5) != 0 ? std::optional<bool>{} : false});
    }
    if (Pick(random, 2) == 0) live.Add(DefaultsVariable(u"StdDefaults", std));
    StoreImage memory(0x800);
    for (std::size_t i = Pick(random, 10); i > 0; --i)
      add(memory, Head{.Name = RandomName(random), .Guid = RandomGuid(random), .Data = {3}});
    DriverTable driver(live, &memory, Pick(random, 2) == 0 ? 0 : 0x04);
    NvramStore* liveStore = gVarStore.Stores.Live;
    liveStore->Ops = WorkingCopyOps();
    NvramFindFreeSpace(liveStore);

    const NvramStoreTable* table = &gVarStore.Stores;
    const bool startupPool = POOL_NODES[seed % POOL_NODES.size()] == 0;
    const std::size_t nodes = startupPool ? NameCacheNodesFor(table) : POOL_NODES[seed % POOL_NODES.size()];
    std::vector<UINT64> literalPool(nodes * sizeof(NameCacheNode) / sizeof(UINT64)),
        indexedPool(NameCacheBytes(nodes) / sizeof(UINT64) + 1);
    NameCache literal, indexed;
    reference::NameCacheAttach(&literal, reinterpret_cast<UINT8*>(literalPool.data()), nodes * sizeof(NameCacheNode));
    NameCacheAttach(&indexed, reinterpret_cast<UINT8*>(indexedPool.data()), indexedPool.size() * sizeof(UINT64),
                    nodes);
    ASSERT_TRUE(NameCacheExists(&indexed));
    reference::NameCacheRebuild(&literal, table);
    NameCacheRebuild(&indexed, table);
    ExpectSameLists(literal, indexed, seed);
    if (startupPool) ExpectAnswersAsTheWalk(&indexed, stored, seed);
    bool damaged = false;

    for (unsigned step = 0; step < 300; ++step) {
      const std::u16string name = RandomName(random);
      const EFI_GUID& guid = RandomGuid(random);
      switch (Pick(random, 8)) {
        case 0: {  // a new variable, or a new copy of one, as the SetVariable core files it
          const auto units = Name(name);
          const UINT8 data = 7;
          const UINT8* end = liveStore->RecordsEnd;
          if (WriteNewVariable(
                  {.Name = units.data(), .Guid = &guid, .Attributes = 0x07, .DataSize = 1, .Data = &data},
                  liveStore) != EFI_SUCCESS)
            break;
          stored.emplace_back(name, guid);
          if (Pick(random, 2) == 0) {
            reference::NameCacheInsert(&literal, table, end, 0);
            NameCacheInsert(&indexed, table, end, 0);
          } else {
            reference::NameCacheRefresh(&literal, table, end, 0);
            NameCacheRefresh(&indexed, table, end, 0);
          }
          break;
        }
        case 1: {  // a delete of the copy the cache shows
          const Answer shown = Ask(NameCacheLookup, &indexed, name, guid);
          if (!shown.found) break;
          const UINT32 store = shown.store;
          if (store == 0) NvramRetireVariable(const_cast<UINT8*>(shown.head), liveStore);
          const auto units = Name(name);
          reference::NameCacheOnDelete(&literal, table, units.data(), &guid, store);
          NameCacheOnDelete(&indexed, table, units.data(), &guid, store);
          break;
        }
        case 2:  // a record damaged behind the cache: its node becomes stale
          if (Pick(random, 6) == 0) {
            UINT8* record = NvramFirstVariable(liveStore);
            for (std::size_t skip = Pick(random, 20); record != nullptr && skip > 0; --skip)
              record = NvramNextVariable(record, liveStore);
            if (record != nullptr) record[0] = 0x00;
            damaged = damaged || record != nullptr;
          }
          break;
        case 3:
          if (Pick(random, 10) == 0) {
            reference::NameCacheRebuild(&literal, table);
            NameCacheRebuild(&indexed, table);
            ExpectSameLists(literal, indexed, seed);
            // A damaged record can end the walk of its store early; the cache still finds
            // what lies behind it, so only an intact table is held to the walk's answers.
            if (startupPool && !damaged) ExpectAnswersAsTheWalk(&indexed, stored, seed);
          }
          break;
        default: {
          const Answer expected = Ask(reference::NameCacheLookup, &literal, name, guid);
          const Answer actual = Ask(NameCacheLookup, &indexed, name, guid);
          ASSERT_EQ(actual, expected) << "seed " << seed << " step " << step;
          break;
        }
      }
      ASSERT_EQ(indexed.PoolUsed, literal.PoolUsed) << "seed " << seed << " step " << step;
      ASSERT_EQ(indexed.FreeList.Count, literal.FreeList.Count) << "seed " << seed << " step " << step;
      for (UINTN b = 0; b < NAME_CACHE_BUCKETS; ++b)
        ASSERT_EQ(indexed.Buckets[b].Count, literal.Buckets[b].Count) << "seed " << seed;
    }
  }
}

}  // namespace
