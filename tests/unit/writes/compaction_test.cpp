// A write that does not fit, or that finds the store's tail damaged, compacts the store and
// tries again: once keeping every variable, a second time keeping only what the keep list
// keeps, and not at all for a large growth of an ordinary variable.
#include <gtest/gtest.h>

#include "tests/unit/writes/writes_rig.h"
#include "varstore/store/nvar_record.h"

namespace writestest {
namespace {

// Bytes a record may still take before the space rule refuses it.
std::size_t FreeBytes(const fixture::StoreImage& area, std::size_t guids) {
  return area.Size() - 16 * (guids + 1) - 10 - area.Cursor();
}

// Chains update records of `size` bytes to the variable at `head`, the last one sized so
// that exactly `room` bytes stay free: the store is full of superseded values.
void FillChain(fixture::StoreImage& area, std::size_t head, std::size_t size, std::size_t room, std::size_t guids) {
  std::size_t last = head;
  std::uint8_t value = 0x10;
  auto chain = [&](std::size_t bytes) {
    const std::size_t record = area.Add(fixture::Update{.Data = Filled(bytes, value++)});
    area.Link(last, record);
    last = record;
  };
  while (FreeBytes(area, guids) >= 2 * 10 + size + room) chain(size);
  chain(FreeBytes(area, guids) - 10 - room);
}

TEST(CompactionTest, AFullStoreIsCompactedOnceAndKeepsEveryVariable) {
  fixture::StoreImage area = fixture::AreaImage(0x400);
  area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = Text("other"), .Flags = FLAGS_RUNTIME});
  const std::size_t head =
      area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Filled(100, 1), .Flags = FLAGS_RUNTIME});
  FillChain(area, head, 100, 20, 1);
  WritesRig rig(area);

  ASSERT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Filled(100, 0xEE)), EFI_SUCCESS);
  EXPECT_EQ(rig.Rewrites(), 1u);
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Filled(100, 0xEE));
  EXPECT_EQ(rig.Get(u"Other", VENDOR_GUID), Text("other"));
  EXPECT_EQ(RecordCount(*rig.Live()), 2u);
  EXPECT_TRUE(NvramStoreTailIntact(rig.Live()));
  EXPECT_TRUE(rig.ScratchFree());
}

TEST(CompactionTest, AnAppendThatNeedsTheCompactionWritesOneRecordOfOldAndNewData) {
  fixture::StoreImage area = fixture::AreaImage(0x400);
  const std::size_t head =
      area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Filled(100, 1), .Flags = FLAGS_RUNTIME});
  FillChain(area, head, 100, 30, 1);
  WritesRig rig(area);
  const auto current = rig.Get(u"V", VENDOR_GUID);
  ASSERT_TRUE(current.has_value());
  Bytes expected = *current;
  expected.insert(expected.end(), 40, 0xAB);

  ASSERT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT | APPEND, Filled(40, 0xAB)), EFI_SUCCESS);
  EXPECT_EQ(rig.Rewrites(), 1u);
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), expected);
  EXPECT_EQ(RecordCount(*rig.Live()), 1u);
}

// An append to a variable that only a default store holds appends to the default value,
// whether the record fits at once or only after a compaction.
TEST(CompactionTest, AppendToADefaultOnlyVariableGivesTheDefaultFollowedByTheNewBytesOnBothPaths) {
  const fixture::StoreImage defaults = DefaultsImage({
      {.Name = u"D", .Guid = VENDOR_GUID, .Data = Text("default"), .Flags = FLAGS_RUNTIME},
  });
  for (const bool full : {false, true}) {
    fixture::StoreImage area = fixture::AreaImage(0x600);
    area.Add(DefaultsVariable(u"StdDefaults", defaults));
    const std::size_t head =
        area.Add({.Name = u"F", .Guid = VENDOR_GUID, .Data = Filled(64, 1), .Flags = FLAGS_RUNTIME});
    if (full) FillChain(area, head, 64, 20, 2);
    WritesRig rig(area);

    ASSERT_EQ(rig.Set(u"D", VENDOR_GUID, NV_BS_RT | APPEND, Text("+more")), EFI_SUCCESS) << full;
    EXPECT_EQ(rig.Rewrites(), full ? 1u : 0u);
    EXPECT_EQ(rig.LiveValue(u"D", VENDOR_GUID), Text("default+more"));
    EXPECT_EQ(rig.Get(u"D", VENDOR_GUID), Text("default+more"));
  }
}

// The store below holds three ordinary variables of 300 bytes, a variable of the kept vendor
// name space, BootOrder and its option: after the first compaction the write still does not
// fit; the second drops the three ordinary variables.
struct GiveUpCase {
  const char* what;
  EFI_GUID guid;
  std::size_t existing;  // 0: the variable is new
  std::size_t size;
  EFI_STATUS status;
  bool ordinaryDropped;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.what; }

class GiveUpTest : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUpTest, TheSecondAttemptRunsUnlessAnOrdinaryVariableGrowsLarge) {
  const GiveUpCase& c = GetParam();
  fixture::StoreImage area = fixture::AreaImage(0x800);
  for (const char16_t* name : {u"W1", u"W2", u"W3"}) {
    area.Add({.Name = name, .Guid = VENDOR_GUID, .Data = Filled(300, 0x33), .Flags = FLAGS_RUNTIME});
  }
  area.Add({.Name = u"Kept", .Guid = KEPT_VENDOR_GUID, .Data = Text("kept"), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"BootOrder", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x01, 0x00}, .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"Boot0001", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = Filled(20, 0xB0), .Flags = FLAGS_RUNTIME});
  if (c.existing != 0)
    area.Add({.Name = u"X", .Guid = c.guid, .Data = Filled(c.existing, 0x77), .Flags = FLAGS_RUNTIME});
  WritesRig rig(area);

  EXPECT_EQ(rig.Set(u"X", c.guid, NV_BS_RT, Filled(c.size, 0x99)), c.status);
  const bool written = c.status == EFI_SUCCESS;
  const std::optional<Bytes> before = c.existing != 0 ? std::optional<Bytes>(Filled(c.existing, 0x77)) : std::nullopt;
  EXPECT_EQ(rig.Get(u"X", c.guid), written ? std::optional<Bytes>(Filled(c.size, 0x99)) : before);
  EXPECT_EQ(rig.Get(u"W2", VENDOR_GUID).has_value(), !c.ordinaryDropped);
  EXPECT_EQ(rig.Get(u"Kept", KEPT_VENDOR_GUID), Text("kept"));
  EXPECT_EQ(rig.Get(u"Boot0001", EFI_GLOBAL_VARIABLE_GUID), Filled(20, 0xB0));
  EXPECT_EQ(rig.Rewrites(), written ? 1u : 0u) << "only a compaction that fits is committed";
  EXPECT_TRUE(rig.ScratchFree());
}

INSTANTIATE_TEST_SUITE_P(
    Compaction, GiveUpTest,
    ::testing::Values(
        GiveUpCase{"new ordinary variable below 1024 bytes", VENDOR_GUID, 0, 1000, EFI_SUCCESS, true},
        GiveUpCase{"new ordinary variable of 1100 bytes", VENDOR_GUID, 0, 1100, EFI_OUT_OF_RESOURCES, false},
        GiveUpCase{"kept name space grows large", KEPT_VENDOR_GUID, 0, 1100, EFI_SUCCESS, true},
        GiveUpCase{"ordinary variable grows by less than 512", VENDOR_GUID, 700, 1100, EFI_SUCCESS, true},
        GiveUpCase{"ordinary variable grows by 600", VENDOR_GUID, 500, 1100, EFI_OUT_OF_RESOURCES, false}));

TEST(CompactionTest, AStoreTooSmallEvenAfterBothAttemptsIsOutOfResources) {
  fixture::StoreImage area = fixture::AreaImage(0x400);
  area.Add({.Name = u"Kept", .Guid = KEPT_VENDOR_GUID, .Data = Filled(400, 0x11), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"X", .Guid = KEPT_VENDOR_GUID, .Data = Filled(100, 0x22), .Flags = FLAGS_RUNTIME});
  WritesRig rig(area);
  EXPECT_EQ(rig.Set(u"X", KEPT_VENDOR_GUID, NV_BS_RT, Filled(600, 0x33)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Get(u"X", KEPT_VENDOR_GUID), Filled(100, 0x22)) << "the old copy is restored";
  EXPECT_EQ(rig.Get(u"Kept", KEPT_VENDOR_GUID), Filled(400, 0x11));
  EXPECT_TRUE(rig.ScratchFree());
}

// Bytes in the free space that a failed write left behind make the tail untrustworthy: the
// next write goes through a compaction even though it would fit.
fixture::StoreImage DamagedTailArea() {
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("old"), .Flags = FLAGS_RUNTIME});
  area.Put(area.Cursor(), {0x00, 0x00, 0x00, 0x00});
  return area;
}

TEST(CompactionTest, ADamagedTailIsCompactedAwayByTheNextWrite) {
  WritesRig rig(DamagedTailArea());
  ASSERT_FALSE(NvramStoreTailIntact(rig.Live()));
  ASSERT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("new")), EFI_SUCCESS);
  EXPECT_EQ(rig.Rewrites(), 1u);
  EXPECT_TRUE(NvramStoreTailIntact(rig.Live()));
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Text("new"));
}

TEST(CompactionTest, ADamagedTailWhoseCompactionFailsReturnsTheCompactionsErrorAndKeepsTheVariable) {
  WritesRig rig(DamagedTailArea(), {.scratchSize = 0x300});  // no slot holds a working copy
  const UINT8* liveEnd = rig.Live()->RecordsEnd;
  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("new")), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Text("old"));
  EXPECT_EQ(rig.LiveValue(u"V", VENDOR_GUID), Text("old"));
  EXPECT_EQ(rig.Live()->RecordsEnd, liveEnd);
  EXPECT_TRUE(rig.ScratchFree());
}

// A write that fails in flash leaves a complete but unlinked record when the link fails
// (the tail is then damaged and the store is compacted), or a record without its Signature
// when the data fails (the store stays appendable and the failure is the answer).
struct FailedWriteCase {
  const char* what;
  std::size_t failAt;  // offset from the new record, or 0 for the link of the old one
  bool failLink;
  EFI_STATUS status;
  const char* value;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.what; }

class FailedWriteTest : public ::testing::TestWithParam<FailedWriteCase> {};

TEST_P(FailedWriteTest, ADeviceErrorCompactsOnlyWhenTheTailIsDamaged) {
  const FailedWriteCase& c = GetParam();
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  const std::size_t head = area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("old"), .Flags = FLAGS_RUNTIME});
  WritesRig rig(area, {.backing = Backing::OneArea});
  const std::size_t newRecord = static_cast<std::size_t>(rig.Live()->RecordsEnd - rig.Live()->Image);
  const std::uint64_t failAt = rig.MainArea() + (c.failLink ? head + 6 : newRecord + c.failAt);
  host::FlashFailRule once = host::FlashFailRule::InRange(failAt, 1, host::FlashOpKind::Program);
  once.times = 1;
  rig.Flash().Faults().Add(once);

  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("new")), c.status);
  rig.Flash().Faults().Clear();
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Text(c.value));
  EXPECT_TRUE(rig.ImageMatchesFlash());
  const auto booted = rig.Reboot();
  EXPECT_EQ(ValueIn(booted->store, u"V", VENDOR_GUID), Text(c.value));
}

INSTANTIATE_TEST_SUITE_P(Compaction, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"link fails", 0, true, EFI_SUCCESS, "new"},
                                           FailedWriteCase{"data fails", 10, false, EFI_DEVICE_ERROR, "old"}));

}  // namespace
}  // namespace writestest
