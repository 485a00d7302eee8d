/*
 * Builds small NVRAM images in memory, opens store descriptors on them and checks the offsets that
 * come back. Records are laid from the front of an image upward, while GUID entries sit at its end
 * and grow downward, so most expected numbers come from where these two regions lie. A test writes
 * its image first and opens it afterwards, either scanning for free space at once or leaving the
 * record end at the image end. The walk, the free-space scan and the tail check each have a table
 * of cases run against a fixed starting image. The last tests open a store nested in the data of a
 * variable of another store.
 */
#include "varstore/store/nvram_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "store_fixture.h"
#include "varstore/store/nvar_record.h"

namespace {

using fixture::Bytes;
using fixture::Head;
using fixture::StoreImage;
using fixture::Update;
using namespace storetest;
using storetest::PrintTo;

// Follows a step function from the first record until it returns null and gathers offsets instead
// of pointers, so that a failed comparison prints readable positions. A null start gives an empty
// list.
std::vector<std::ptrdiff_t> Walk(const NvramStore& store, UINT8* (*step)(const UINT8*, const NvramStore*),
                                 UINT8* first) {
  std::vector<std::ptrdiff_t> offsets;
  // The limit of 100 offsets ends the loop if a step function stops advancing; the test then fails
  // on a long list instead of hanging. An image with more than 100 records would need a higher
  // limit.
  for (UINT8* at = first; at != nullptr && offsets.size() < 100; at = step(at, &store)) {
    offsets.push_back(OffsetIn(store, at));
  }
  return offsets;
}

// Lists retired and update records as well as variables. The start is checked here because the
// step function only looks for what follows its argument; without the check an empty store would
// report offset 0.
std::vector<std::ptrdiff_t> Records(const NvramStore& store) {
  return Walk(store, NvramNextRecord, NvarIsRecord(store.FirstRecord, &store) ? store.FirstRecord : nullptr);
}

std::vector<std::ptrdiff_t> Variables(const NvramStore& store) {
  return Walk(store, NvramNextVariable, NvramFirstVariable(&store));
}

// ---- descriptor ------------------------------------------------------------------------

TEST(StoreInit, OfAnErasedImageGivesAnEmptyStore) {
  StoreImage image(256, 96);
  const NvramStore store = Open(image);
  // The records start right behind the 96-byte header, and the place of GUID entry 0 is 256 - 16 =
  // 240, although no entry is counted yet.
  EXPECT_EQ(OffsetIn(store, store.FirstRecord), 96);
  EXPECT_EQ(store.RecordsEnd, store.FirstRecord);
  EXPECT_EQ(OffsetIn(store, store.GuidTableTop), 240);
  EXPECT_EQ(store.GuidCount, 0);
  EXPECT_EQ(store.LastRecordSize, 0);
  EXPECT_EQ(NvramFirstVariable(&store), nullptr);
  EXPECT_TRUE(NvramStoreTailIntact(&store));
}

TEST(StoreInit, SkipsRetiredRecordsInFrontOfTheFirstVariable) {
  StoreImage image(256);
  const std::size_t retired = image.Add(Head{.Name = u"Old", .Guid = GUID_A, .GuidIndex = 5});
  const std::size_t live = image.Add(Head{.Name = u"New", .Guid = GUID_A, .Data = {1}});
  image.Retire(retired);
  // Passing false leaves out the free-space scan, so the state before and after the explicit scan
  // below can be compared.
  NvramStore store = Open(image, NV, false);
  EXPECT_EQ(OffsetIn(store, store.FirstRecord), std::ptrdiff_t(live));
  EXPECT_EQ(store.RecordsEnd, store.Image + store.ImageSize) << "not scanned yet";
  NvramFindFreeSpace(&store);
  // Had the retired record been scanned too, its index 5 would have raised the count to 6.
  EXPECT_EQ(store.GuidCount, 1) << "the scan starts at FirstRecord, behind the retired record's index 5";
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), std::ptrdiff_t(live + image.SizeAt(live)));
}

// With no live variable to move to, FirstRecord stays at the start of the image. The scan can then
// still step over both 13-byte retired records and put RecordsEnd behind them, at 26, so that new
// data does not land on used bytes.
TEST(StoreInit, OfOnlyRetiredRecordsKeepsThemForTheWalk) {
  StoreImage image(256);
  const std::size_t first = image.Add(Head{.Name = u"A", .Guid = GUID_A});
  const std::size_t second = image.Add(Head{.Name = u"B", .Guid = GUID_A});
  image.Retire(first);
  image.Retire(second);
  const NvramStore store = Open(image);
  EXPECT_EQ(OffsetIn(store, store.FirstRecord), 0);
  EXPECT_EQ(NvramFirstVariable(&store), nullptr);
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), std::ptrdiff_t(second + image.SizeAt(second)));
  EXPECT_EQ(store.LastRecordSize, image.SizeAt(second));
}

TEST(StoreInit, KeepsEveryPointerInsideImagesTooSmallForTheirLayout) {
  StoreImage tiny(8);
  NvramStore store = Open(tiny);
  // One GUID entry needs 16 bytes and the image has 8, so the table position is held at the image
  // start instead of falling in front of it.
  EXPECT_EQ(store.GuidTableTop, store.Image);
  EXPECT_EQ(store.RecordsEnd, store.FirstRecord);
  EXPECT_FALSE(NvramStoreTailIntact(&store));

  // The descriptor is filled by hand here to give it a header size of 100 in a 64-byte image.
  // FirstRecord is then held at the image end, and the scan must cope with no room at all.
  StoreImage small(64);
  store = NvramStore{};
  store.Image = small.Data();
  store.ImageSize = small.Size();
  store.HeaderSize = 100;
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  EXPECT_EQ(OffsetIn(store, store.FirstRecord), 64);
  EXPECT_EQ(NvramFirstVariable(&store), nullptr);

  NvramStore empty;  // an empty default store: the view of a variable without data
  empty.Image = small.Data();
  NvramStoreInit(&empty);
  EXPECT_EQ(empty.FirstRecord, empty.Image);
  EXPECT_EQ(empty.RecordsEnd, empty.Image);
  EXPECT_EQ(NvramFirstVariable(&empty), nullptr);
}

// ---- walk ------------------------------------------------------------------------------

struct WalkCase {
  const char* What;
  std::function<void(StoreImage&)> Build;  // "A" at 0 is added before, "B" after
  std::vector<std::ptrdiff_t> Records;     // offsets; B's offset is 100
  std::vector<std::ptrdiff_t> Variables;
};

class StoreWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(StoreWalk, StepsOverDamagedSpansWithAPlausibleSize) {
  StoreImage image(256);
  image.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = Bytes(11, 1)});  // 24 bytes
  GetParam().Build(image);
  // Fills the gap with erased bytes so that B starts at 100 in each case. Build must not write
  // past offset 100: the subtraction is unsigned and would wrap to a huge count.
  image.AddBytes(Bytes(100 - image.Cursor(), 0xFF));
  image.Add(Head{.Name = u"B", .Guid = GUID_A});
  // Without the scan RecordsEnd is the image end, 256, so the walk alone decides where it stops.
  const NvramStore store = Open(image, NV, false);
  EXPECT_EQ(Records(store), GetParam().Records);
  EXPECT_EQ(Variables(store), GetParam().Variables);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreWalk,
                         testing::Values(WalkCase{"a half-written record",
                                                  [](StoreImage& i) { i.AddHalfWritten(76); },
                                                  {0, 100},
                                                  {0, 100}},
                                         WalkCase{"a record with a bad checksum",
                                                  [](StoreImage& i) {
                                                    // The record takes 13 bytes of header, index and
                                                    // name, 59 of data and 4 of extended header, 76 in
                                                    // all, and so ends exactly at 100.
                                                    const std::size_t at =
                                                        i.Add(Head{.Name = u"C",
                                                                   .Guid = GUID_A,
                                                                   .Data = Bytes(59, 2),
                                                                   .Extended = fixture::Ext{.Checksum = true}});
                                                    // Offset 20 lies in the data, which begins at 13.
                                                    // Changing it after the record is complete makes the
                                                    // stored checksum wrong but leaves the size usable
                                                    // for stepping on to B.
                                                    i.Put(at + 20, {3});
                                                  },
                                                  {0, 100},
                                                  {0, 100}},
                                         WalkCase{"retired and update records",
                                                  [](StoreImage& i) {
                                                    // The retired record covers 24 to 37 and the update
                                                    // record 10 + 53 = 63 bytes, up to 100. Both appear
                                                    // in the record walk, but neither counts as a
                                                    // variable.
                                                    i.Retire(i.Add(Head{.Name = u"R", .Guid = GUID_A}));
                                                    i.Add(Update{.Data = Bytes(53, 4)});
                                                  },
                                                  {0, 24, 37, 100},
                                                  {0, 100}},
                                         WalkCase{"a size below 11 ends the walk",
                                                  [](StoreImage& i) {
                                                    // Four erased signature bytes followed by a
                                                    // little-endian size of 5. The walk does not search
                                                    // ahead for the next good record, so B at 100 stays
                                                    // unreached.
                                                    i.AddBytes({0xFF, 0xFF, 0xFF, 0xFF, 5, 0});
                                                  },
                                                  {0},
                                                  {0}},
                                         WalkCase{"erased bytes end the walk", [](StoreImage&) {}, {0}, {0}},
                                         WalkCase{"a size past RecordsEnd ends the walk",
                                                  [](StoreImage& i) {
                                                    // The size reads as 0x0100, and 24 + 256 goes past
                                                    // the end at 256.
                                                    i.AddBytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01});
                                                  },
                                                  {0},
                                                  {0}}),
                         CaseName());

TEST(StoreWalk, StopsAtRecordsEndAndNeverLeavesTheImage) {
  StoreImage image(64);
  image.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = Bytes(21, 1)});  // 34 bytes
  image.AddHalfWritten(30);                                             // up to the image end
  NvramStore store = Open(image, NV, false);
  EXPECT_EQ(NvramDamagedSpanSize(store.Image + 34, &store), 30);
  EXPECT_EQ(NvramDamagedSpanSize(store.Image + 60, &store), 0) << "no room for a record";
  EXPECT_EQ(NvramNextRecord(store.Image, &store), nullptr);
  EXPECT_EQ(NvramNextRecord(store.Image + 64, &store), nullptr);
  EXPECT_EQ(NvramNextRecord(nullptr, &store), nullptr);
  // The end now cuts through the 34-byte record, so even the first record no longer counts as a
  // variable.
  store.RecordsEnd = store.Image + 20;
  EXPECT_EQ(NvramFirstVariable(&store), nullptr);
}

// ---- free space ------------------------------------------------------------------------

TEST(StoreFreeSpace, CountsTheGuidTableFromTheHighestIndexUsed) {
  StoreImage image(512);
  image.Add(Head{.Name = u"Zero", .Guid = GUID_A, .GuidIndex = 0});
  image.Add(Head{.Name = u"Three", .Guid = GUID_A, .GuidIndex = 3});
  image.Add(Head{.Name = u"Inline", .Guid = GUID_A, .InlineGuid = true});
  image.Add(Update{.Data = {9}});
  const std::size_t end = image.Cursor();
  const NvramStore store = Open(image);
  // Indexes 0 and 3 are used, which makes four entries even though 1 and 2 are not referenced. The
  // inline GUID and the update record do not raise the count.
  EXPECT_EQ(store.GuidCount, 4);
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), std::ptrdiff_t(end));
  EXPECT_EQ(store.LastRecordSize, 11);

  StoreImage inlineOnly(256);
  inlineOnly.Add(Head{.Name = u"Inline", .Guid = GUID_A, .InlineGuid = true});
  EXPECT_EQ(Open(inlineOnly).GuidCount, 1) << "one entry once the store holds a record";
}

struct TailSpanCase {
  const char* What;
  std::function<void(StoreImage&)> After;  // written right behind the last record
  std::ptrdiff_t Counted;                  // bytes added to RecordsEnd and LastRecordSize
};

class StoreFreeSpaceTail : public testing::TestWithParam<TailSpanCase> {};

// The span is added to LastRecordSize as well as to RecordsEnd, so stepping back by that size
// still lands on the real record: with a 40-byte span, 60 - 60 = 0.
TEST_P(StoreFreeSpaceTail, CountsOneDamagedSpanBehindTheLastRecord) {
  StoreImage image(256);
  const std::size_t last = image.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = Bytes(7, 1)});  // 20 bytes
  GetParam().After(image);
  const NvramStore store = Open(image);
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), std::ptrdiff_t(last + 20) + GetParam().Counted);
  EXPECT_EQ(store.LastRecordSize, 20 + GetParam().Counted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFreeSpaceTail,
    testing::Values(
        TailSpanCase{"erased", [](StoreImage&) {}, 0},
        TailSpanCase{"a half-written record of 40 bytes", [](StoreImage& i) { i.AddHalfWritten(40); }, 40},
        TailSpanCase{"only the first of two damaged spans",
                     [](StoreImage& i) {
                       i.AddHalfWritten(40);
                       i.AddHalfWritten(30);
                     },
                     40},
        // 256 - 16 (entry 0) - 16 (the next slot) - 20 leaves 204 bytes for the span.
        TailSpanCase{"a span up to the next GUID slot", [](StoreImage& i) { i.AddHalfWritten(204); }, 204},
        TailSpanCase{"a span reaching into the next GUID slot", [](StoreImage& i) { i.AddHalfWritten(205); }, 0}),
    CaseName());

TEST(StoreFreeSpace, ReadsNoSizeFieldPastTheImageEnd) {
  StoreImage image(40);
  // 10 bytes of header, 16 of inline GUID and 10 of raw name make 36.
  image.Add(Head{.Name = u"A", .Guid = GUID_A, .InlineGuid = true, .RawName = Bytes{'A', 0, 1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_EQ(image.Cursor(), 36u);  // four bytes left: no room for a Size field
  const NvramStore store = Open(image);
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), 36);
  EXPECT_FALSE(NvramStoreTailIntact(&store));
}

// LastRecordSize has 16 bits; a record and a span that do not fit in them together leave
// the span alone, so the tail check sends the store to a reclaim instead of trusting a
// truncated size.
TEST(StoreFreeSpace, KeepsTheSpanAloneWhenRecordAndSpanExceedSixteenBits) {
  StoreImage image(0x20000);
  // The record is 10 + 1 + 4 + 0xFF00 = 0xFF0F bytes, which still fits in 16 bits. Adding the span
  // gives 0x1010F, which does not.
  image.Add(Head{.Name = u"Big", .Guid = GUID_A, .Data = Bytes(0xFF00, 1)});
  image.AddHalfWritten(0x200);
  const NvramStore store = Open(image);
  EXPECT_EQ(OffsetIn(store, store.RecordsEnd), 0xFF0F + 0x200);
  EXPECT_EQ(store.LastRecordSize, 0x200);
  EXPECT_FALSE(NvramStoreTailIntact(&store));
}

// ---- tail check ------------------------------------------------------------------------

struct TailCase {
  const char* What;
  std::function<void(StoreImage&, NvramStore&)> Change;
  bool Intact;
};

class StoreTail : public testing::TestWithParam<TailCase> {};

TEST_P(StoreTail, IsIntactWhileTheFreeSpaceAndTheNextGuidSlotAreErased) {
  StoreImage image(256);
  image.Add(Head{.Name = u"A", .Guid = GUID_A, .Data = Bytes(7, 1)});  // 20 bytes, GUID entry 0
  // The scan has to run before Change, so that the descriptor still describes the image as it was.
  // It leaves RecordsEnd at 20 and one GUID entry, which puts the next slot at 256 - 32 = 224.
  NvramStore store = Open(image);
  GetParam().Change(image, store);
  EXPECT_EQ(NvramStoreTailIntact(&store), GetParam().Intact);
}

// Relative to RecordsEnd at 20, the signature lies at 20 to 23, the size at 24 and 25 and the
// flags at 29. The results show that signature and size must be erased while the flags are not
// looked at. In the GUID slot only bytes 224 to 227 count.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTail,
    testing::Values(
        TailCase{"as scanned", [](StoreImage&, NvramStore&) {}, true},
        TailCase{"a signature byte programmed", [](StoreImage& i, NvramStore&) { i.Put(20, {0x4E}); }, false},
        TailCase{"a size byte programmed", [](StoreImage& i, NvramStore&) { i.Put(25, {0x00}); }, false},
        TailCase{"flags programmed", [](StoreImage& i, NvramStore&) { i.Put(29, {0x80}); }, true},
        TailCase{"the next GUID slot's first word", [](StoreImage& i, NvramStore&) { i.Put(227, {0x00}); }, false},
        TailCase{"the next GUID slot behind its first word", [](StoreImage& i, NvramStore&) { i.Put(228, {0}); },
                 true},
        TailCase{"the last record damaged", [](StoreImage& i, NvramStore&) { i.Put(0, {0}); }, false},
        TailCase{"no last record known",
                 [](StoreImage& i, NvramStore& s) {
                   i.Put(0, {0});
                   s.LastRecordSize = 0;
                 },
                 true},
        TailCase{"LastRecordSize larger than the records", [](StoreImage&, NvramStore& s) { s.LastRecordSize = 21; },
                 false},
        TailCase{"RecordsEnd outside the image", [](StoreImage&, NvramStore& s) { s.RecordsEnd = nullptr; }, false}),
    CaseName());

// ---- default stores --------------------------------------------------------------------

TEST(DefaultsStore, IsAReadOnlyViewOfTheDefaultsVariablesData) {
  StoreImage defaults(128);
  defaults.Add(Head{.Name = u"Setup", .Guid = GUID_B, .Data = {1, 2, 3}});
  StoreImage live(512, 96);
  live.Add(Head{.Name = u"StdDefaults", .Guid = GUID_A});  // the right name under another GUID
  const std::size_t head = live.Add(DefaultsVariable(u"StdDefaults", defaults));
  const NvramStore liveStore = Open(live);

  NvramStore view;
  ASSERT_EQ(NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, &liveStore, &view), &view);
  // The data starts behind 10 header bytes, 1 index byte and the 12 bytes of the name with its
  // terminator. The view points into the live image, so it is usable only as long as that image
  // exists.
  EXPECT_EQ(OffsetIn(liveStore, view.Image), std::ptrdiff_t(head + 11 + 12));
  EXPECT_EQ(view.ImageSize, 128u);
  EXPECT_EQ(view.StoreFlags, 0x07);
  EXPECT_EQ(view.HeaderSize, 0u);
  EXPECT_EQ(view.Ops, nullptr);
  EXPECT_EQ(view.FirstRecord, view.Image);
  EXPECT_EQ(view.RecordsEnd, view.Image + 128) << "a default store is not scanned";
  // The GUID is looked up in the table of the nested store, whose entry 0 is at 128 - 16, and not
  // in that of the live store.
  EXPECT_EQ(OffsetIn(view, NvarGetGuid(view.FirstRecord, &view)), 112);

  EXPECT_EQ(NvramOpenDefaultsStore(NVRAM_MFG_DEFAULTS_NAME, &liveStore, &view), nullptr);
  // Names are compared with regard to case.
  const auto lowerCase = Name(u"stdDefaults");
  EXPECT_EQ(NvramOpenDefaultsStore(lowerCase.data(), &liveStore, &view), nullptr);
}

TEST(DefaultsStore, FollowsTheDefaultsVariablesChainAndMayBeEmpty) {
  StoreImage first(64);
  first.Add(Head{.Name = u"One", .Guid = GUID_B});
  StoreImage second(64);
  second.Add(Head{.Name = u"Two", .Guid = GUID_B});
  StoreImage live(512);
  const std::size_t head = live.Add(DefaultsVariable(u"MfgDefaults", first));
  const std::size_t update = live.Add(Update{.Data = second.Image()});
  // Once linked, the update record supplies the variable's data and the data in the head record is
  // out of date.
  live.Link(head, update);
  live.Add(Head{.Name = u"StdDefaults", .Guid = NVRAM_DEFAULTS_GUID});
  const NvramStore liveStore = Open(live);

  NvramStore view;
  ASSERT_NE(NvramOpenDefaultsStore(NVRAM_MFG_DEFAULTS_NAME, &liveStore, &view), nullptr);
  // An update record has neither index nor name, so its data follows the 10-byte header directly.
  EXPECT_EQ(OffsetIn(liveStore, view.Image), std::ptrdiff_t(update + 10));
  const auto two = Name(u"Two");
  EXPECT_TRUE(NvarMatchName(NvramFirstVariable(&view), two.data(), &GUID_B, &view, nullptr));

  // A defaults variable without data still opens, as a view of size 0. Callers must tell this
  // apart from the null result for a missing variable.
  ASSERT_NE(NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, &liveStore, &view), nullptr);
  EXPECT_EQ(view.ImageSize, 0u);
  EXPECT_EQ(NvramFirstVariable(&view), nullptr);
}

}  // namespace
