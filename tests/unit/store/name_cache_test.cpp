/*
 * Builds small stores in memory and checks which node the name cache gives for a name, and whether
 * a miss proves that the name is absent or leaves it open. A test fills its images first, then
 * creates a DriverTable over them and attaches the cache. All of this works on the global
 * gVarStore, and nodes point straight into the image bytes, so the images must stay alive while
 * the cache is used. Find asks the cache alone; Visible goes through NvramFindVariable, which can
 * fall back to the walk of the stores. Comparing the two shows when the fallback was needed.
 */
#include "varstore/store/name_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"

namespace {

using fixture::Head;
using fixture::StoreImage;
using fixture::Update;
using namespace storetest;
using storetest::PrintTo;

NameCache& Cache() { return gVarStore.Cache; }

struct Lookup {
  // Store starts at 99, an index no table here reaches, so a later 0 shows that the lookup really
  // wrote it.
  NameCacheNode* Node = nullptr;
  UINT32 Store = 99;
  UINTN Length = 0;
  bool CannotTell = false;
};

// Asks the cache with no walk behind it, so a miss stays visible together with its CannotTell
// flag.
Lookup Find(std::u16string_view text, const EFI_GUID& guid = GUID_A) {
  const auto name = Name(text);
  Lookup result;
  result.Node = NameCacheLookup(&gVarStore.Cache, &gVarStore.Stores, name.data(), &guid, &result.Length,
                                &result.Store, &result.CannotTell);
  return result;
}

// Gives the copy a reader would see, from the cache or from the walk. The result of the search is
// dropped: a hit whose Head is still null means the name was not found.
NvramVariableHit Visible(std::u16string_view text, const EFI_GUID& guid = GUID_A) {
  const auto name = Name(text);
  NvramVariableHit hit;
  NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), &guid, nullptr, &hit, nullptr);
  return hit;
}

// Takes exactly five characters, so i must stay below 10000: 1000 and 10000 would both give
// "V1000" and no longer be two names.
std::u16string Numbered(unsigned i) {
  char text[8];
  std::snprintf(text, sizeof text, "V%04u", i);
  return std::u16string(text, text + 5);
}

// The bucket comes from the first character without its case, but the name itself is compared
// exactly, so "Lang" and "lang" share a bucket and still have a node each.
TEST(NameCache, SharesABucketBetweenLettersOfEitherCaseButNotTheVariable) {
  StoreImage live(512);
  const std::size_t upper = live.Add(Head{.Name = u"Lang", .Guid = GUID_A});
  const std::size_t lower = live.Add(Head{.Name = u"lang", .Guid = GUID_A});
  live.Add(Head{.Name = u"_x", .Guid = GUID_A});
  live.Add(Head{.Name = u"1abc", .Guid = GUID_A});
  live.Add(Head{.Name = u"", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  EXPECT_EQ(Cache().Buckets['L' - 'A'].Count, 2u);
  // Bucket 26, behind the 26 letters, takes "_x", "1abc" and the empty name, none of which begins
  // with a letter.
  EXPECT_EQ(Cache().Buckets[26].Count, 3u);

  const Lookup first = Find(u"Lang");
  const Lookup second = Find(u"lang");
  ASSERT_NE(first.Node, nullptr);
  ASSERT_NE(second.Node, nullptr);
  EXPECT_EQ(first.Node->Head, live.Data() + upper);
  EXPECT_EQ(second.Node->Head, live.Data() + lower);
  // The length counts bytes as stored, with the NUL: four 8-bit characters and one more.
  EXPECT_EQ(first.Length, 5u);
  EXPECT_EQ(first.Store, 0u);
  EXPECT_NE(Find(u"").Node, nullptr);
  EXPECT_EQ(Find(u"LANG").Node, nullptr);
  EXPECT_FALSE(Find(u"LANG").CannotTell) << "a complete bucket proves the name is not stored";
}

// "BootOrder" and "BootOrdeR" share their bucket and the tail "ootOrde", so the node alone cannot
// tell them apart; the name in the record has to decide. "BootOrderX" has the same tail too and
// must still miss.
TEST(NameCache, SeparatesNamesThatAgreeInTheirFirstEightCharacters) {
  StoreImage live(512);
  const std::size_t order = live.Add(Head{.Name = u"BootOrder", .Guid = GUID_A});
  const std::size_t other = live.Add(Head{.Name = u"BootOrdeR", .Guid = GUID_A});
  const std::size_t shorter = live.Add(Head{.Name = u"Boot", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  EXPECT_EQ(Find(u"BootOrder").Node->Head, live.Data() + order);
  EXPECT_EQ(Find(u"BootOrdeR").Node->Head, live.Data() + other);
  EXPECT_EQ(Find(u"Boot").Node->Head, live.Data() + shorter);
  EXPECT_EQ(Find(u"BootOrderX").Node, nullptr);
  const NameCacheNode* node = Find(u"BootOrder").Node;
  EXPECT_EQ(std::u16string(node->NameTail), u"ootOrde") << "characters 2 to 8";
}

// With the pool used up, a bucket counts names it has no node for; a miss there proves
// nothing and the lookup walks the stores.
TEST(NameCache, FallsBackToTheWalkInAnIncompleteBucket) {
  StoreImage live(0x8000);
  // The loop runs up to and including NAME_CACHE_POOL_NODES, one name more than there are nodes.
  // They share the bucket of V, which therefore counts one name it cannot show.
  for (unsigned i = 0; i <= NAME_CACHE_POOL_NODES; ++i) live.Add(Head{.Name = Numbered(i), .Guid = GUID_A});
  live.Add(Head{.Name = u"Other", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  // PoolUsed is in bytes, not nodes, hence the multiplication.
  EXPECT_EQ(Cache().PoolUsed, NAME_CACHE_POOL_NODES * sizeof(NameCacheNode));
  EXPECT_EQ(Cache().Buckets['V' - 'A'].Count, NAME_CACHE_POOL_NODES + 1);

  EXPECT_NE(Find(Numbered(0)).Node, nullptr);
  const Lookup missing = Find(Numbered(NAME_CACHE_POOL_NODES));  // the last in walk order found no node
  EXPECT_EQ(missing.Node, nullptr);
  EXPECT_TRUE(missing.CannotTell);
  EXPECT_NE(Visible(Numbered(NAME_CACHE_POOL_NODES)).Head, nullptr) << "found by the walk";
  // This name is not stored, yet the cache may not say so, because the name without a node could
  // have been this one. The walk settles it.
  EXPECT_TRUE(Find(u"V9999").CannotTell);
  EXPECT_EQ(Visible(u"V9999").Head, nullptr);
}

TEST(NameCache, HandsOutTheMostRecentlyFreedNodeWhenThePoolIsUsedUp) {
  StoreImage live(512);
  live.Add(Head{.Name = u"Alpha", .Guid = GUID_A});
  const std::size_t apple = live.Add(Head{.Name = u"Apple", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  // With a single node, "Alpha" takes it and "Apple" is merely counted. Both fall into bucket 0,
  // which then has a count of 2 and one node.
  driver.AttachCache(1);
  NameCacheNode* alpha = Find(u"Alpha").Node;
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(Find(u"Apple").CannotTell);

  NameCacheRelease(&gVarStore.Cache, alpha);
  EXPECT_EQ(Cache().FreeList.Count, 1u);
  // The release takes "Alpha" out of the count as well; the 1 that remains stands for "Apple",
  // which still has no node.
  EXPECT_EQ(Cache().Buckets[0].Count, 1u);
  EXPECT_EQ(Cache().Buckets[0].First, nullptr);
  NameCacheRelease(&gVarStore.Cache, alpha);  // already free: nothing happens
  EXPECT_EQ(Cache().FreeList.Count, 1u);

  // The pool has nothing left, so the insert must take the node from the free list. That is why
  // "Apple" is then found at the very address "Alpha" had.
  NameCacheInsert(&gVarStore.Cache, &gVarStore.Stores, live.Data() + apple, 0);
  EXPECT_EQ(Cache().FreeList.Count, 0u);
  EXPECT_EQ(Find(u"Apple").Node, alpha);
}

// A node whose record is no longer well-formed proves nothing either.
TEST(NameCache, FallsBackToTheWalkPastAStaleNode) {
  StoreImage std(128);
  std.Add(Head{.Name = u"Stale", .Guid = GUID_A, .Data = {2}});
  StoreImage live(512);
  live.Add(Head{.Name = u"First", .Guid = GUID_A});
  const std::size_t head = live.Add(Head{.Name = u"Stale", .Guid = GUID_A, .Data = {1}});
  live.Add(DefaultsVariable(u"StdDefaults", std));
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  ASSERT_EQ(Find(u"Stale").Node->Head, live.Data() + head) << "the rebuild ends at the first store's copy";

  // An erased signature makes the record malformed while its node still points at it. The lookup
  // must not report the name as absent, since the copy in StdDefaults, store 1, is still there and
  // the walk finds it.
  live.PutLe32(head, 0xFFFFFFFF);
  const Lookup stale = Find(u"Stale");
  EXPECT_EQ(stale.Node, nullptr);
  EXPECT_TRUE(stale.CannotTell);
  EXPECT_EQ(Visible(u"Stale").StoreIndex, 1u);
}

// A node keeps the last record of its chain so that a lookup need not start at the head again. As
// long as there is no update, that is the head itself.
TEST(NameCache, FollowsTheChainFromTheRememberedLastRecord) {
  StoreImage live(512);
  const std::size_t head = live.Add(Head{.Name = u"Grow", .Guid = GUID_A, .Data = {1}});
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  EXPECT_EQ(Find(u"Grow").Node->Last, live.Data() + head);

  // An update appended as the writer does: record first, then RecordsEnd, then the link.
  const std::size_t update = live.Add(Update{.Data = {2}});
  driver.Store(0).RecordsEnd = live.Data() + live.Cursor();
  live.Link(head, update);
  // No insert or refresh ran in between: the lookup itself moves on from the remembered record
  // over the new link.
  EXPECT_EQ(Find(u"Grow").Node->Last, live.Data() + update);
  EXPECT_EQ(Visible(u"Grow").Last, live.Data() + update);
}

// Both stores hold the name in the same form, so the rebuild keeps one node for the two copies. It
// must show the copy of store 0, here StdDefaults, since the table lists the defaults first.
TEST(NameCache, EndsAtTheVisibleCopyAfterARebuild) {
  StoreImage std(128);
  std.Add(Head{.Name = u"Both", .Guid = GUID_A});
  StoreImage live(512);
  live.Add(Head{.Name = u"Both", .Guid = GUID_A});
  live.Add(DefaultsVariable(u"StdDefaults", std));
  DriverTable driver(live, nullptr, STARTUP_DEFAULTS_FIRST);  // StdDefaults, live
  driver.AttachCache();
  EXPECT_EQ(Find(u"Both").Store, 0u);
  EXPECT_EQ(Cache().Buckets['B' - 'A'].Count, 1u);
}

// A default store that holds its names as UTF-16 beside a live store that holds them 8-bit:
// the two copies have a node each, and the lookup must still see the live copy first.
TEST(NameCache, PrefersTheEarliestStoreAmongCopiesWithANodeEach) {
  StoreImage std(128);
  std.Add(Head{.Name = u"Mixed", .Guid = GUID_A, .Ascii = false});
  StoreImage live(512);
  const std::size_t head = live.Add(Head{.Name = u"Mixed", .Guid = GUID_A});
  live.Add(DefaultsVariable(u"StdDefaults", std));
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  // The different width keeps the rebuild from merging the copies, so one variable counts twice in
  // its bucket.
  EXPECT_EQ(Cache().Buckets['M' - 'A'].Count, 2u);
  const auto name = Name(u"Mixed");
  NvramVariableHit visible;
  NvramVariableHit writable;
  ASSERT_TRUE(
      NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), &GUID_A, nullptr, &visible, &writable));
  EXPECT_EQ(visible.Head, live.Data() + head);
  EXPECT_EQ(writable.Head, live.Data() + head);
}

TEST(NameCache, ShowsTheDefaultAgainWhenTheLiveCopyIsDeleted) {
  StoreImage std(128);
  const std::size_t fallback = std.Add(Head{.Name = u"Kept", .Guid = GUID_A});
  StoreImage live(512);
  const std::size_t kept = live.Add(Head{.Name = u"Kept", .Guid = GUID_A});
  const std::size_t gone = live.Add(Head{.Name = u"Gone", .Guid = GUID_A});
  live.Add(DefaultsVariable(u"StdDefaults", std));
  StoreImage memory(128);
  memory.Add(Head{.Name = u"Temp", .Guid = GUID_A});
  DriverTable driver(live, &memory, 0);  // live, StdDefaults, volatile
  driver.AttachCache();

  live.Retire(kept);
  // The last argument is the store the copy was deleted from. Another copy exists in store 1, so
  // the node moves there instead of being freed.
  NameCacheOnDelete(&gVarStore.Cache, &gVarStore.Stores, Name(u"Kept").data(), &GUID_A, 0);
  const Lookup moved = Find(u"Kept");
  ASSERT_NE(moved.Node, nullptr);
  EXPECT_EQ(moved.Store, 1u);
  // The address is taken from the driver's store and not from std, because the defaults were
  // copied into the data of a variable in the live image.
  EXPECT_EQ(moved.Node->Head, driver.Store(1).Image + fallback);
  EXPECT_EQ(Visible(u"Kept").StoreIndex, 1u);

  live.Retire(gone);
  NameCacheOnDelete(&gVarStore.Cache, &gVarStore.Stores, Name(u"Gone").data(), &GUID_A, 0);
  EXPECT_EQ(Find(u"Gone").Node, nullptr);
  EXPECT_FALSE(Find(u"Gone").CannotTell);
  // One free node after two deletes: "Gone" gave its node back, "Kept" still uses its own.
  EXPECT_EQ(Cache().FreeList.Count, 1u);

  // The record of "Temp" is not retired first, and the node goes all the same: the copy in the
  // store named by the call is not picked up again.
  NameCacheOnDelete(&gVarStore.Cache, &gVarStore.Stores, Name(u"Temp").data(), &GUID_A, 2);
  EXPECT_EQ(Find(u"Temp").Node, nullptr);
  EXPECT_EQ(Cache().FreeList.Count, 2u);
}

TEST(NameCache, DoesNothingOnceDroppedAndLookupsWalk) {
  StoreImage live(512);
  live.Add(Head{.Name = u"Walk", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  driver.AttachCache();
  NameCacheDrop(&gVarStore.Cache);
  EXPECT_FALSE(NameCacheExists(&gVarStore.Cache));
  EXPECT_TRUE(Find(u"Walk").CannotTell);
  NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);
  // "Walk" is the first record, so live.Data() is its head. After the drop neither the rebuild nor
  // this insert may file it, and the bucket count stays 0.
  NameCacheInsert(&gVarStore.Cache, &gVarStore.Stores, live.Data(), 0);
  EXPECT_EQ(Cache().Buckets['W' - 'A'].Count, 0u);
  EXPECT_NE(Visible(u"Walk").Head, nullptr);
}

}  // namespace
