// Compaction, copying and committing on memory stores: what a reclaimed store holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/compact_store.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace reclaimtest {
namespace {

using ::testing::ElementsAre;

// All 32 bytes differ, so a hash that is cut short or copied from the wrong offset fails the
// comparison.
constexpr std::array<std::uint8_t, 32> KEY_HASH = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                                   0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
                                                   0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
constexpr std::uint8_t AUTH_HEAD = 0xC0;  // valid | authenticated

// A store with everything a reclaim must leave behind or collapse: an authenticated
// variable updated ten times, a retired variable with an update, a half-written record, and
// a variable whose head holds its GUID inline although the table has room.
fixture::StoreImage UntidyStore(std::size_t size = 0x1000) {
  fixture::StoreImage image(size);
  std::size_t last = image.Add({.Name = u"Counter",
                                .Guid = VENDOR_GUID,
                                .Data = {0},
                                .Flags = AUTH_HEAD,
                                .Extended = fixture::AuthHeadExt(0x20, 1, KEY_HASH)});
  // Each update is linked from the record before it, which makes one chain of eleven records.
  // Round i stores the value {i, i} and the count 100 + i, so the chain ends with {10, 10} and
  // 110, and a stale link in the middle would show in both.
  for (std::uint8_t i = 1; i <= 10; ++i) {
    const std::size_t update = image.Add(
        fixture::Update{.Data = {i, i}, .Flags = 0xC8, .Extended = fixture::AuthUpdateExt(std::uint64_t{100} + i)});
    image.Link(last, update);
    last = update;
  }
  const std::size_t gone = image.Add({.Name = u"Gone", .Guid = VENDOR_GUID, .Data = {7}});
  image.Link(gone, image.Add(fixture::Update{.Data = {8}}));
  // Retire is given the head alone. The update behind it can only be reached through that head, so
  // a compaction has to leave both behind.
  image.Retire(gone);
  image.AddHalfWritten(40);
  image.Add({.Name = u"Inline", .Guid = VENDOR_GUID, .Data = {5, 6}, .InlineGuid = true});
  image.Add({.Name = u"Plain", .Guid = OTHER_GUID, .Data = {9}});
  return image;
}

// Shared setup for the tests on plain memory stores. The 0x3000 bytes of scratch give three slots
// of 0x1000, the default size of UntidyStore. The global state is reset before the pool is
// attached, and again in the destructor body, before scratch_ is freed.
class ReclaimTest : public ::testing::Test {
 protected:
  ReclaimTest() : scratch_(3 * 0x1000) {
    VarStoreResetState();
    ScratchAttach(&gVarStore.Scratch, scratch_.data(), scratch_.size());
  }
  ~ReclaimTest() override { VarStoreResetState(); }

  std::vector<std::uint8_t> scratch_;
};

TEST_F(ReclaimTest, CompactionCollapsesChainsAndLeavesRetiredAndBrokenRecordsBehind) {
  fixture::StoreImage image = UntidyStore();
  NvramStore store = MemoryStore(image);
  NvramStore copy;
  ASSERT_EQ(CompactStore(&gVarStore.Scratch, &store, nullptr, nullptr, nullptr, &copy), EFI_SUCCESS);

  // Of the sixteen records in the source, eleven belong to Counter, two to Gone and one is half
  // written. Three variables remain with one record each, in their old order.
  EXPECT_THAT(NamesIn(copy), ElementsAre(u"Counter", u"Inline", u"Plain"));
  EXPECT_EQ(RecordCount(copy), 3u);
  EXPECT_EQ(ValueIn(copy, u"Counter", VENDOR_GUID), (Bytes{10, 10}));
  EXPECT_EQ(ValueIn(copy, u"Inline", VENDOR_GUID), (Bytes{5, 6}));
  // 0x23 is 0x03, non-volatile with boot service access, plus the 0x20 that UntidyStore gave the
  // head record. Collapsing the chain must not lose the head's attributes.
  EXPECT_EQ(AttributesIn(copy, u"Counter", VENDOR_GUID), 0x23u);

  const UINT8* counter = NvramFindInStore(Name(u"Counter").data(), &VENDOR_GUID, &copy, nullptr);
  NvarAuthInfo auth = {};
  ASSERT_EQ(NvarGetAuthInfo(counter, &copy, &auth), EFI_SUCCESS);
  // The merged record draws on both ends of the chain: the count comes from the last update, not
  // the 1 stored in the head, while the key hash was given only to the head.
  EXPECT_EQ(auth.AuthCount, 110u);  // the latest update's count
  EXPECT_EQ(std::vector<UINT8>(auth.AuthKeyHash, auth.AuthKeyHash + 32),
            std::vector<UINT8>(KEY_HASH.begin(), KEY_HASH.end()));

  const UINT8* inlined = NvramFindInStore(Name(u"Inline").data(), &VENDOR_GUID, &copy, nullptr);
  EXPECT_NE(inlined[NVAR_OFFSET_FLAGS] & NVAR_REC_INLINE_GUID, 0);
  const UINT8* plain = NvramFindInStore(Name(u"Plain").data(), &OTHER_GUID, &copy, nullptr);
  EXPECT_EQ(plain[NVAR_OFFSET_FLAGS] & NVAR_REC_INLINE_GUID, 0);
  EXPECT_EQ(copy.GuidCount, 2u);  // VENDOR_GUID (for Counter) and OTHER_GUID; Inline added none

  // CompactStore hands its result over in a scratch slot that the caller must release. InUse
  // reaching 0 afterwards shows that the slots it used for its own work had already gone back.
  ScratchRelease(&gVarStore.Scratch, copy.Image);
  EXPECT_EQ(gVarStore.Scratch.InUse, 0);
}

TEST_F(ReclaimTest, CopyingSkipsWhatTheDestinationHolds) {
  fixture::StoreImage source(0x400);
  source.Add({.Name = u"A", .Guid = VENDOR_GUID, .Data = {1}});
  source.Add({.Name = u"B", .Guid = VENDOR_GUID, .Data = {2}});
  source.Add({.Name = u"C", .Guid = VENDOR_GUID, .Data = {3}});
  fixture::StoreImage destination(0x400);
  destination.Add({.Name = u"B", .Guid = VENDOR_GUID, .Data = {20, 20}});
  NvramStore src = MemoryStore(source);
  NvramStore dst = MemoryStore(destination);

  EXPECT_EQ(CopyVariables(&gVarStore.Scratch, &src, &dst, nullptr, nullptr, nullptr), EFI_SUCCESS);
  // B was there first and keeps its place; A and C are appended in source order. B's two-byte
  // value differs in length from the source's, so an overwrite could not go unnoticed.
  EXPECT_THAT(NamesIn(dst), ElementsAre(u"B", u"A", u"C"));
  EXPECT_EQ(ValueIn(dst, u"B", VENDOR_GUID), (Bytes{20, 20}));
  EXPECT_EQ(RecordCount(dst), 3u);
  // The single copy reports what the loop passes over in silence: A is held by now, since the loop
  // has just copied it, and Z is not in the source.
  EXPECT_EQ(CopyVariable(&gVarStore.Scratch, Name(u"A").data(), &VENDOR_GUID, &src, &dst), EFI_ALREADY_STARTED);
  EXPECT_EQ(CopyVariable(&gVarStore.Scratch, Name(u"Z").data(), &VENDOR_GUID, &src, &dst), EFI_NOT_FOUND);
}

// A variable with an empty value answers a zero-sized read with EFI_SUCCESS, not
// EFI_BUFFER_TOO_SMALL: it is held all the same, and copying it again would put a second
// head record behind the first, which a later delete of the first would bring back.
TEST_F(ReclaimTest, AnEmptyVariableInTheDestinationCountsAsHeld) {
  fixture::StoreImage source(0x400);
  source.Add({.Name = u"E", .Guid = VENDOR_GUID, .Data = {1, 2, 3}});
  fixture::StoreImage destination(0x400);
  destination.Add({.Name = u"E", .Guid = VENDOR_GUID, .Data = {}});
  NvramStore src = MemoryStore(source);
  NvramStore dst = MemoryStore(destination);

  EXPECT_EQ(CopyVariable(&gVarStore.Scratch, Name(u"E").data(), &VENDOR_GUID, &src, &dst), EFI_ALREADY_STARTED);
  // A held variable is skipped, not treated as a failure, so the whole copy still succeeds and the
  // record count stays at one.
  EXPECT_EQ(CopyVariables(&gVarStore.Scratch, &src, &dst, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(RecordCount(dst), 1u);
  EXPECT_EQ(ValueIn(dst, u"E", VENDOR_GUID), Bytes{});
}

// What a test post-step saw of its two functions.
struct PostStepProbe {
  RECLAIM_GET_FROM_SOURCE get = nullptr;
  RECLAIM_COPY_TO_DESTINATION copy = nullptr;
  // The test expects other values than EFI_SUCCESS in nullName and copyA, so a post-step that
  // never ran cannot pass unnoticed.
  EFI_STATUS nullName = EFI_SUCCESS;
  EFI_STATUS readA = EFI_SUCCESS;
  Bytes valueA;
  EFI_STATUS copyA = EFI_SUCCESS;
  EFI_STATUS copyB = EFI_SUCCESS;
  int filtered = 0;
};
// The callbacks are plain functions, so they record their findings in a global, which the test
// clears before use. Its address also serves as the context, to check that the pointer arrives
// unchanged.
PostStepProbe gProbe;

BOOLEAN KeepOnlyA(const void* context, const CHAR16* name, const EFI_GUID*) {
  EXPECT_EQ(context, &gProbe);
  ++gProbe.filtered;
  return name[0] == u'A' ? TRUE : FALSE;
}

EFI_STATUS ProbePostStep(const void* context, RECLAIM_GET_FROM_SOURCE get, RECLAIM_COPY_TO_DESTINATION copy) {
  gProbe.get = get;
  gProbe.copy = copy;
  UINT32 attributes = 0;
  UINTN size = 0;
  gProbe.nullName = get(context, nullptr, &VENDOR_GUID, &attributes, &size, nullptr);
  gProbe.valueA.assign(8, 0);
  // The buffer is larger than the value on purpose. The read lowers size from 8 to the 2 bytes it
  // delivered, and the resize below trims valueA to match.
  size = gProbe.valueA.size();
  gProbe.readA = get(context, Name(u"A").data(), &VENDOR_GUID, &attributes, &size, gProbe.valueA.data());
  gProbe.valueA.resize(size);
  gProbe.copyA = copy(context, Name(u"A").data(), &VENDOR_GUID);  // the loop copied it already
  gProbe.copyB = copy(context, Name(u"B").data(), &VENDOR_GUID);  // the filter dropped it
  return EFI_WARN_STALE_DATA;                                     // passed on as the copy's result
}

TEST_F(ReclaimTest, FilterAndPostStepSeeTheRunningCopyOnly) {
  fixture::StoreImage source(0x400);
  source.Add({.Name = u"A", .Guid = VENDOR_GUID, .Data = {1, 1}});
  source.Add({.Name = u"B", .Guid = VENDOR_GUID, .Data = {2}});
  NvramStore src = MemoryStore(source);
  fixture::StoreImage destination(0x400);
  NvramStore dst = MemoryStore(destination);
  gProbe = {};

  EXPECT_EQ(CopyVariables(&gVarStore.Scratch, &src, &dst, KeepOnlyA, &gProbe, ProbePostStep), EFI_WARN_STALE_DATA);
  // One call for A and one for B, both from the loop. The copies made by the post-step do not ask
  // the filter, otherwise the count would be higher, and that is how B gets in although KeepOnlyA
  // refused it.
  EXPECT_EQ(gProbe.filtered, 2);
  EXPECT_EQ(gProbe.nullName, EFI_INVALID_PARAMETER);
  EXPECT_EQ(gProbe.readA, EFI_SUCCESS);
  EXPECT_EQ(gProbe.valueA, (Bytes{1, 1}));
  EXPECT_EQ(gProbe.copyA, EFI_ALREADY_STARTED);
  EXPECT_EQ(gProbe.copyB, EFI_SUCCESS);
  EXPECT_THAT(NamesIn(dst), ElementsAre(u"A", u"B"));

  // Without the running copy's context there is no pair to act on.
  UINT32 attributes = 0;
  UINTN size = 0;
  EXPECT_EQ(gProbe.get(nullptr, Name(u"A").data(), &VENDOR_GUID, &attributes, &size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(gProbe.copy(nullptr, Name(u"A").data(), &VENDOR_GUID), EFI_UNSUPPORTED);
}

TEST_F(ReclaimTest, WithoutScratchNothingChangesAndEverySlotGoesBack) {
  fixture::StoreImage image = UntidyStore();
  NvramStore store = MemoryStore(image);
  const Bytes before = image.Image();
  NvramStore copy;

  // A compaction needs all three slots: with one held, two are still free and it fails all the
  // same. Comparing InUse before and after shows that a slot taken before the failure is given
  // back. Releasing the held slots lets the next round start with an empty pool.
  for (int held = 1; held <= 3; ++held) {
    std::vector<UINT8*> slots;
    // Even a request for one byte occupies a whole slot.
    for (int i = 0; i < held; ++i) slots.push_back(ScratchTake(&gVarStore.Scratch, 1));
    const UINT8 inUse = gVarStore.Scratch.InUse;
    EXPECT_EQ(CompactStore(&gVarStore.Scratch, &store, nullptr, nullptr, nullptr, &copy), EFI_OUT_OF_RESOURCES)
        << held;
    EXPECT_EQ(gVarStore.Scratch.InUse, inUse) << held;
    for (UINT8* slot : slots) ScratchRelease(&gVarStore.Scratch, slot);
  }
  EXPECT_EQ(image.Image(), before);

  fixture::StoreImage big(0x1001);  // one byte more than a slot
  NvramStore bigStore = MemoryStore(big);
  // No slot is held at this point, so the size alone causes the refusal.
  EXPECT_EQ(CreateWorkingCopy(&gVarStore.Scratch, &copy, bigStore.ImageSize, 0, 0), EFI_OUT_OF_RESOURCES);
}

TEST_F(ReclaimTest, ADestinationThatRunsFullEndsTheCopyWithTheWritersError) {
  fixture::StoreImage source = UntidyStore();
  NvramStore src = MemoryStore(source);
  // 0x60 bytes are too few for the three variables the source still holds, so a write fails
  // partway through the copy.
  fixture::StoreImage destination(0x60);
  NvramStore dst = MemoryStore(destination);
  EXPECT_EQ(CopyVariables(&gVarStore.Scratch, &src, &dst, nullptr, nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gVarStore.Scratch.InUse, 0);
  // Without operations there is nothing to write the image with, so the commit is refused.
  EXPECT_EQ(CommitStoreImage(&gVarStore.Update, &dst, &src, nullptr), EFI_UNSUPPORTED);
}

// The live store with a "StdDefaults" image, garbage in front of it, and a name cache: after
// the commit every derived pointer must lead into the new layout.
TEST(ReclaimCommitTest, CommitRebuildsTheDescriptorDefaultStoresCursorAndNameCache) {
  const fixture::StoreImage defaults = DefaultsImage({{.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {1}}});
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  // The retired record lies in front of the others, so compaction moves both StdDefaults and Mine.
  // A pointer left over from the old layout would then miss its record.
  const std::size_t old = area.Add({.Name = u"Stale", .Guid = VENDOR_GUID, .Data = Bytes(64, 0)});
  area.Retire(old);
  area.Add(DefaultsVariable(u"StdDefaults", defaults));
  area.Add({.Name = u"Mine", .Guid = VENDOR_GUID, .Data = {4}});
  LiveRig rig(area, Backing::Memory);
  // A vector of UINT64 gives the pool 8-byte alignment. The division rounds down and the extra
  // word makes up for it: 20 bytes would give 20 / 8 + 1 = 3 words, or 24 bytes.
  std::vector<UINT64> pool(NameCacheBytes(NAME_CACHE_POOL_NODES) / sizeof(UINT64) + 1);
  NameCacheAttach(&gVarStore.Cache, reinterpret_cast<UINT8*>(pool.data()), pool.size() * sizeof(UINT64),
                  NAME_CACHE_POOL_NODES);
  // The cache is filled and the cursor moved off 0 before the commit, so that both hold old state
  // the commit has to replace.
  NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);
  gVarStore.Stores.Cursor = 1;

  NvramStore* live = rig.Live();
  NvramStore copy;
  ASSERT_EQ(CompactStore(&gVarStore.Scratch, live, nullptr, nullptr, nullptr, &copy), EFI_SUCCESS);
  EXPECT_EQ(CommitStoreImage(&gVarStore.Update, live, &copy, live->Ops), EFI_SUCCESS);
  // The commit reads from copy.Image, so the slot may only be released once it has returned.
  ScratchRelease(&gVarStore.Scratch, copy.Image);

  EXPECT_EQ(RecordCount(*live), 2u);
  EXPECT_EQ(live->FirstRecord, live->Image + 96);  // the area header survives
  EXPECT_EQ(gVarStore.Stores.Cursor, 0u);
  NvramStore& stdDefaults = gVarStore.Stores.Stores[1];
  ASSERT_EQ(stdDefaults.StoreFlags, NVRAM_STORE_DEFAULTS_FLAGS);
  EXPECT_EQ(ValueIn(stdDefaults, u"Setup", VENDOR_GUID), Bytes{1});
  // The name length counts the terminator: eleven letters and a null make 12. The defaults store
  // must be a view of the variable's data inside the live image, so the two addresses are
  // compared, not just the contents.
  const UINT8* data = NvarGetData(NvramFindInStore(Name(u"StdDefaults").data(), &NVRAM_DEFAULTS_GUID, live, nullptr),
                                  12, live, nullptr);
  EXPECT_EQ(stdDefaults.Image, data);

  UINTN nameLength = 0;
  UINT32 storeIndex = 0;
  bool cannotTell = false;
  const NameCacheNode* node = NameCacheLookup(&gVarStore.Cache, &gVarStore.Stores, Name(u"Mine").data(), &VENDOR_GUID,
                                              &nameLength, &storeIndex, &cannotTell);
  ASSERT_NE(node, nullptr);
  // The node must point to the very record a direct search of the live store finds, at its address
  // after the move.
  EXPECT_EQ(node->Head, NvramFindInStore(Name(u"Mine").data(), &VENDOR_GUID, live, nullptr));
}

TEST(ReclaimCommitTest, SecondCompactionKeepsWhatTheCompactionListKeeps) {
  const fixture::StoreImage defaults = DefaultsImage({{.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {1}}});
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  area.Add(DefaultsVariable(u"StdDefaults", defaults));
  // Setup and Other share a GUID; what sets them apart is that the StdDefaults image also holds a
  // Setup.
  area.Add({.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {2}});
  area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = {3}});
  area.Add({.Name = u"PK", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {4}});
  area.Add({.Name = u"Timeout", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {5}, .Flags = RUNTIME});
  area.Add({.Name = u"Board", .Guid = PLATFORM_VENDOR_VARIABLE_GUID, .Data = {6}});
  LiveRig rig(area, Backing::Memory);

  NvramStore copy;
  // KeepIfAny receives this pair as its context: the rule to ask, and the store table that rule
  // works on.
  const KeepList compaction = {CompactionKeepList, &gVarStore.Stores};
  ASSERT_EQ(CompactStore(&gVarStore.Scratch, rig.Live(), KeepIfAny, &compaction, PreserveBootOptions, &copy),
            EFI_SUCCESS);
  // Only Other is dropped. Timeout stands before Board, in source order, so the filter kept it;
  // had the post-step brought it in after the loop, it would come last. Nothing is committed, so
  // the live store stays as it was.
  EXPECT_THAT(NamesIn(copy), ElementsAre(u"StdDefaults", u"Setup", u"PK", u"Timeout", u"Board"));
  ScratchRelease(&gVarStore.Scratch, copy.Image);
}

}  // namespace
}  // namespace reclaimtest
