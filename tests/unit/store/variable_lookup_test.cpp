/*
 * Looks a variable up by name and GUID, first inside one store and then across the ordered table
 * of stores. Images are built in memory from head records, which carry name and GUID, and update
 * records, which carry only newer data and are reached through a link from the head. An image is
 * either opened as a single store or handed to DriverTable, after which the tests read the table
 * and cache from the global gVarStore. Lookups return pointers into the images, so results are
 * checked by offset or address, and an image has to outlive the store opened on it.
 */
#include "varstore/store/variable_lookup.h"

#include <gtest/gtest.h>

#include <string>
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

// ---- one store ------------------------------------------------------------------------

TEST(FindInStore, ReturnsTheFirstLiveHeadInWalkOrder) {
  StoreImage image(256);
  // The retired copy stands first, so a walk that did not skip dead heads would return it. The
  // third copy and the one under GUID_B show that the first match wins and that the GUID counts as
  // well as the name.
  const std::size_t retired = image.Add(Head{.Name = u"Dup", .Guid = GUID_A, .Data = {1}});
  const std::size_t first = image.Add(Head{.Name = u"Dup", .Guid = GUID_A, .Data = {2}});
  image.Add(Head{.Name = u"Dup", .Guid = GUID_A, .Data = {3}});
  image.Add(Head{.Name = u"Dup", .Guid = GUID_B, .Data = {4}});
  image.Retire(retired);
  const NvramStore store = Open(image);
  const auto name = Name(u"Dup");
  UINTN length = 0;
  EXPECT_EQ(OffsetIn(store, NvramFindInStore(name.data(), &GUID_A, &store, &length)), std::ptrdiff_t(first));
  // The length counts one byte per character plus the terminator: 3 + 1 for "Dup".
  EXPECT_EQ(length, 4u);
  // "Du" is a prefix of the stored name, so a comparison that stopped at the end of the shorter
  // string would wrongly match.
  const auto other = Name(u"Du");
  EXPECT_EQ(NvramFindInStore(other.data(), &GUID_A, &store, &length), nullptr);
  EXPECT_EQ(NvramFindInStore(name.data(), nullptr, &store, &length), nullptr);
}

// Holds one variable as a two-record chain: a head with the old value {1, 2} and an update with
// the current value {7, 8, 9}. The values differ in length, so the returned size alone tells which
// record was read.
class ReadRecordData : public testing::Test {
 protected:
  void SetUp() override {
    head_ = image_.Add(Head{.Name = u"Value", .Guid = GUID_A, .Data = {1, 2}, .Flags = 0x81});
    update_ = image_.Add(Update{.Data = {7, 8, 9}});
    image_.Link(head_, update_);
    store_ = Open(image_);
  }
  // Points into the image itself, so a later change to the image, such as a rewritten link, is
  // what the next read through this pointer meets.
  const UINT8* At(std::size_t offset) { return image_.Data() + offset; }

  StoreImage image_{256};
  std::size_t head_ = 0;
  std::size_t update_ = 0;
  NvramStore store_;
};

TEST_F(ReadRecordData, CopiesTheCurrentValueWithTheHeadsAttributes) {
  UINT32 attributes = 0;
  UINT8 buffer[8] = {};
  UINTN size = sizeof buffer;
  // The 6 is the length of "Value" with its terminator; the caller passes it in, and it tells
  // where the data starts in a head record.
  ASSERT_EQ(NvramReadRecordData(At(head_), 6, &attributes, &size, buffer, &store_), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 3), (std::vector<UINT8>{7, 8, 9}));
  EXPECT_EQ(attributes, 0x07u);
}

TEST_F(ReadRecordData, TellsTheSizeNeeded) {
  UINT8 buffer[2] = {};
  UINTN size = sizeof buffer;
  EXPECT_EQ(NvramReadRecordData(At(head_), 6, nullptr, &size, buffer, &store_), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  // A buffer that is too small stays untouched, with no partial copy of the first 2 bytes.
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(ReadRecordData, StartsFromACachedLastRecord) {
  UINT8 buffer[8] = {};
  UINTN size = sizeof buffer;
  // Starting at the update gives the same 3 bytes as starting at the head, so a caller that
  // remembers the last record can skip the walk along the chain.
  ASSERT_EQ(NvramReadRecordData(At(update_), 6, nullptr, &size, buffer, &store_), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  UINT32 attributes = 0;
  // The size is still 3 from the read above, which is enough, so only the request for attributes
  // can cause this refusal.
  EXPECT_EQ(NvramReadRecordData(At(update_), 6, &attributes, &size, buffer, &store_), EFI_INVALID_PARAMETER)
      << "attributes come from the head only";
}

TEST_F(ReadRecordData, RefusesWhatIsNoRecordOrHasNoData) {
  UINT8 buffer[8] = {};
  UINTN size = sizeof buffer;
  EXPECT_EQ(NvramReadRecordData(nullptr, 6, nullptr, &size, buffer, &store_), EFI_NOT_FOUND);
  // One byte past the start of a record is inside the store, yet no record begins there.
  EXPECT_EQ(NvramReadRecordData(At(head_ + 1), 6, nullptr, &size, buffer, &store_), EFI_NOT_FOUND);
  EXPECT_EQ(NvramReadRecordData(At(head_), 6, nullptr, nullptr, buffer, &store_), EFI_INVALID_PARAMETER);
  image_.PutLe24(head_ + 6, 0xFFFFFF);  // the head is its chain again: 2 bytes after a 6-byte name
  // A name length of 200 would put the start of the data beyond the end of this small record, so
  // the read stops instead of running into what follows.
  EXPECT_EQ(NvramReadRecordData(At(head_), 200, nullptr, &size, buffer, &store_), EFI_ABORTED);
  // With 8 bytes offered for a 2-byte value, the size cannot be the reason for the refusal; the
  // null buffer is.
  size = 8;
  EXPECT_EQ(NvramReadRecordData(At(head_), 6, nullptr, &size, nullptr, &store_), EFI_INVALID_PARAMETER);
}

TEST(GetVariableInStore, ChecksItsArgumentsThenFindsAndReads) {
  StoreImage image(256);
  const std::size_t head = image.Add(Head{.Name = u"Empty", .Guid = GUID_A});
  const NvramStore store = Open(image);
  const auto name = Name(u"Empty");
  UINTN size = 4;
  UINT8 buffer[4];
  // Starts as a non-null dummy so that the check below proves the out pointer is cleared even when
  // the arguments are refused.
  const UINT8* found = reinterpret_cast<const UINT8*>(1);
  EXPECT_EQ(NvramGetVariableInStore(name.data(), nullptr, nullptr, &size, buffer, &store, &found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(NvramGetVariableInStore(name.data(), &GUID_A, nullptr, nullptr, buffer, &store, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramGetVariableInStore(name.data(), &GUID_A, nullptr, &size, nullptr, &store, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramGetVariableInStore(name.data(), &GUID_B, nullptr, &size, buffer, &store, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  // A null buffer is accepted here, unlike above, because the size is 0 and the value is empty, so
  // there is nothing to copy.
  size = 0;
  UINT32 attributes = 0;
  EXPECT_EQ(NvramGetVariableInStore(name.data(), &GUID_A, &attributes, &size, nullptr, &store, &found), EFI_SUCCESS);
  EXPECT_EQ(OffsetIn(store, found), std::ptrdiff_t(head));
  EXPECT_EQ(attributes, 0x03u);
}

// ---- across the store table -------------------------------------------------------------

enum Holder : unsigned { IN_LIVE = 1, IN_STD = 2, IN_MFG = 4, IN_VOLATILE = 8 };

// One table layout with the expected hits. Visible is the first store holding the variable;
// Writable is the first such store that is not a defaults store, so it can be empty while Visible
// is not.
struct HitCase {
  const char* What;
  UINT32 Flags;
  unsigned HeldBy;
  int Visible;   // table index, -1 = not found
  int Writable;  // table index, -1 = empty
};

// The variable "Probe" lies in the stores a case names, with a value that tells them apart.
struct TableStores {
  StoreImage Std{128};
  StoreImage Mfg{128};
  StoreImage Live{1024};
  StoreImage Volatile{256};

  // Each holder gets an unrelated record first, so "Probe" is never found just by being at the
  // front. Its head has 1 byte of data and its update 2, so a size of 2 proves the chain was
  // followed. The live store then takes in both defaults stores as variables, whether or not they
  // hold "Probe".
  explicit TableStores(unsigned heldBy) {
    auto probe = [](StoreImage& image, UINT8 value) {
      image.Add(Head{.Name = u"Other", .Guid = GUID_A});
      const std::size_t head = image.Add(Head{.Name = u"Probe", .Guid = GUID_B, .Data = {value}});
      const std::size_t update = image.Add(Update{.Data = {value, value}});
      image.Link(head, update);
    };
    if ((heldBy & IN_STD) != 0) probe(Std, 2);
    if ((heldBy & IN_MFG) != 0) probe(Mfg, 3);
    if ((heldBy & IN_LIVE) != 0) probe(Live, 1);
    if ((heldBy & IN_VOLATILE) != 0) probe(Volatile, 4);
    Live.Add(DefaultsVariable(u"StdDefaults", Std));
    Live.Add(DefaultsVariable(u"MfgDefaults", Mfg));
  }
};

class FindVariable : public testing::TestWithParam<std::tuple<HitCase, bool>> {};

void ExpectHit(const NvramVariableHit& hit, int index, const char* which) {
  SCOPED_TRACE(which);
  if (index < 0) {
    EXPECT_EQ(hit.Store, nullptr);
    EXPECT_EQ(hit.Head, nullptr);
    return;
  }
  ASSERT_EQ(hit.Store, &gVarStore.Stores.Stores[index]);
  EXPECT_EQ(hit.StoreIndex, UINT32(index));
  UINTN size = 0;
  const UINT8* data = NvarGetData(hit.Head, 6, hit.Store, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 2u);
  // An update record has a 10-byte header and no name, so its data begins 10 bytes after the
  // record does.
  EXPECT_EQ(hit.Last, data - 10) << "the last record of the head's chain";
}

TEST_P(FindVariable, SeesTheFirstCopyAndWritesTheFirstCopyOutsideTheDefaults) {
  const auto& [c, cached] = GetParam();
  TableStores stores(c.HeldBy);
  DriverTable driver(stores.Live, &stores.Volatile, c.Flags);
  // Each case runs with and without the cache and expects the same hits, so the cache may change
  // the speed of a lookup but not its result.
  if (cached) driver.AttachCache();
  const auto name = Name(u"Probe");

  NvramVariableHit visible;
  NvramVariableHit writable;
  UINTN length = 0;
  EXPECT_EQ(
      NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), &GUID_B, &length, &visible, &writable),
      c.Visible >= 0);
  ExpectHit(visible, c.Visible, "visible");
  ExpectHit(writable, c.Writable, "writable");
  if (c.Visible >= 0) {
    EXPECT_EQ(length, 6u);
  }

  NvramVariableHit alone;
  // The length and both hits are optional, and the return value follows the visible hit alone.
  EXPECT_EQ(NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), &GUID_B, nullptr, &alone, nullptr),
            c.Visible >= 0);
  ExpectHit(alone, c.Visible, "visible without a writable hit");
  EXPECT_EQ(NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), &GUID_B, nullptr, nullptr, nullptr),
            c.Visible >= 0);
}

// Flag 0x01 puts MfgDefaults at the front of the table, and 0x04 moves StdDefaults ahead of the
// live store. With 0x05 and all three holding "Probe", index 0 is visible, but the first store
// outside the defaults is the live one at index 2. With 0x01 and only StdDefaults and volatile
// holding it, the walk passes 0 and 1, sees it at 2 and may write it at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindVariable,
    testing::Combine(testing::Values(
                         // Tables: 0 = live, StdDefaults, volatile; 1 = MfgDefaults, live, StdDefaults, volatile;
                         // 4 = StdDefaults, live, volatile; 5 = MfgDefaults, StdDefaults, live, volatile.
                         HitCase{"live only", 0x00, IN_LIVE, 0, 0},
                         HitCase{"only in StdDefaults behind the live store", 0x00, IN_STD, 1, -1},
                         HitCase{"live and StdDefaults, live first", 0x00, IN_LIVE | IN_STD, 0, 0},
                         HitCase{"live and StdDefaults, defaults first", 0x04, IN_LIVE | IN_STD, 0, 1},
                         HitCase{"live and MfgDefaults", 0x01, IN_LIVE | IN_MFG, 0, 1},
                         HitCase{"both defaults and live", 0x05, IN_LIVE | IN_STD | IN_MFG, 0, 2},
                         HitCase{"both defaults, not live", 0x05, IN_STD | IN_MFG, 0, -1},
                         HitCase{"StdDefaults behind live and volatile", 0x01, IN_STD | IN_VOLATILE, 2, 3},
                         HitCase{"volatile only", 0x00, IN_VOLATILE, 2, 2}, HitCase{"nowhere", 0x05, 0, -1, -1}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<HitCase, bool>>& row) {
      return CaseName()(testing::TestParamInfo<HitCase>(std::get<0>(row.param), row.index)) +
             (std::get<1>(row.param) ? "_Cached" : "_Walked");
    });

TEST(FindVariable, RefusesNullNameOrGuid) {
  TableStores stores(IN_LIVE);
  DriverTable driver(stores.Live, nullptr, 0);
  const auto name = Name(u"Probe");
  NvramVariableHit visible;
  // Filled in beforehand so that the refusal can be seen to clear a hit left from an earlier
  // lookup.
  visible.Head = stores.Live.Data();
  EXPECT_FALSE(NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, nullptr, &GUID_B, nullptr, &visible, nullptr));
  EXPECT_EQ(visible.Head, nullptr);
  EXPECT_FALSE(
      NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, name.data(), nullptr, nullptr, &visible, nullptr));
}

}  // namespace
