// Commits and resynchronisations of the flash-backed live store over the host's NOR flash
// part, with injected faults and power cuts: what survives each failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/compact_store.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace reclaimtest {
namespace {

using ::testing::ElementsAre;

constexpr std::uint64_t STATE_OFFSET = 72 + 23;
constexpr std::uint64_t FIRST_RECORD = 96;

struct Expected {
  std::u16string name;
  EFI_GUID guid;
  Bytes value;
};

const std::vector<Expected> LIVE_VALUES = {
    {u"Alpha", VENDOR_GUID, {1, 1, 1}},
    {u"Beta", VENDOR_GUID, {2}},
    {u"PK", EFI_GLOBAL_VARIABLE_GUID, {3, 3}},
    {u"Gamma", OTHER_GUID, Bytes(40, 4)},
};

// The live area: the variables above, with a retired variable and an update chain in
// between, so a compaction moves every record.
fixture::StoreImage LiveArea() {
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  const std::size_t stale = area.Add({.Name = u"Stale", .Guid = VENDOR_GUID, .Data = Bytes(100, 0)});
  area.Retire(stale);
  const std::size_t alpha = area.Add({.Name = u"Alpha", .Guid = VENDOR_GUID, .Data = {9}});
  area.Link(alpha, area.Add(fixture::Update{.Data = {1, 1, 1}}));
  area.Add({.Name = u"Beta", .Guid = VENDOR_GUID, .Data = {2}});
  area.Add({.Name = u"PK", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {3, 3}});
  area.Add({.Name = u"Gamma", .Guid = OTHER_GUID, .Data = Bytes(40, 4)});
  return area;
}

void ExpectValues(const NvramStore& store, const std::vector<Expected>& expected, const std::string& when) {
  for (const Expected& e : expected) {
    EXPECT_EQ(ValueIn(store, e.name, e.guid), e.value) << std::string(e.name.begin(), e.name.end()) << " " << when;
  }
}

// Compacts the live store and commits the result, as a SetVariable that found it full does.
EFI_STATUS CompactAndCommit(LiveRig& rig) {
  NvramStore copy;
  EFI_STATUS status = CompactStore(&gVarStore.Scratch, rig.Live(), nullptr, nullptr, nullptr, &copy);
  if (EfiError(status)) return status;
  status = CommitStoreImage(&gVarStore.Update, rig.Live(), &copy, rig.Live()->Ops);
  ScratchRelease(&gVarStore.Scratch, copy.Image);
  return status;
}

TEST(ReclaimFlashTest, CommitWithTwoAreasBuildsTheOtherAreaAndSwitchesOver) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  ASSERT_EQ(CompactAndCommit(rig), EFI_SUCCESS);
  EXPECT_EQ(gVarStore.LiveOps.MainArea, rig.BackupArea());
  EXPECT_EQ(rig.StoredState(rig.MainArea()), 0xE0);    // retired, reads 0x1F
  EXPECT_EQ(rig.StoredState(rig.BackupArea()), 0xF0);  // in use, reads 0x0F
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_EQ(RecordCount(*rig.Live()), LIVE_VALUES.size());
  ExpectValues(*rig.Live(), LIVE_VALUES, "after the commit");
  EXPECT_EQ(rig.Flash().SetBitFaults().count, 0u);
  EXPECT_TRUE(rig.ScratchFree());
  ExpectValues(rig.Reboot()->store, LIVE_VALUES, "after a reboot");
}

TEST(ReclaimFlashTest, CommitWithOneAreaRewritesItInPlace) {
  LiveRig rig(LiveArea(), Backing::OneArea);
  ASSERT_EQ(CompactAndCommit(rig), EFI_SUCCESS);
  EXPECT_EQ(rig.StoredState(rig.MainArea()), 0xF0);
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_EQ(RecordCount(*rig.Live()), LIVE_VALUES.size());
  ExpectValues(rig.Reboot()->store, LIVE_VALUES, "after a reboot");
  EXPECT_EQ(rig.Flash().SetBitFaults().count, 0u);
}

// Each failure of a commit with a backup area leaves the old area in use, and the caller's
// ResyncStore brings the image back to it with every old value.
TEST(ReclaimFlashTest, FailedCommitsFallBackToTheOldArea) {
  struct FailureCase {
    const char* what;
    host::FlashFailRule rule;
  };
  const std::uint64_t backup = RIG_FLASH_BASE + RIG_AREA_SIZE;
  const FailureCase cases[] = {
      {"the erase of the new area", host::FlashFailRule::Nth(host::FlashOpKind::Erase, 1)},
      {"write-enable for the rewrite", host::FlashFailRule::Nth(host::FlashOpKind::WriteEnable, 1)},
      {"a record of the copy",
       host::FlashFailRule::InRange(backup + FIRST_RECORD + 30, 1, host::FlashOpKind::Program)},
      {"retiring the old area",
       host::FlashFailRule::InRange(RIG_FLASH_BASE + STATE_OFFSET, 1, host::FlashOpKind::Program)},
      {"validating the new area", host::FlashFailRule::InRange(backup + STATE_OFFSET, 1, host::FlashOpKind::Program)},
  };
  for (const FailureCase& c : cases) {
    LiveRig rig(LiveArea(), Backing::TwoAreas);
    const Bytes oldArea(rig.Image().begin(), rig.Image().end());
    rig.Flash().Faults().Add(c.rule);
    EXPECT_EQ(CompactAndCommit(rig), EFI_DEVICE_ERROR) << c.what;
    EXPECT_TRUE(rig.ScratchFree()) << c.what;
    const auto main = rig.Flash().BytesAt(rig.MainArea(), RIG_AREA_SIZE);
    // Only the State byte of the old area may have moved on (0xF0 to 0xE0: deleted, usable).
    EXPECT_TRUE(std::equal(main.begin(), main.begin() + STATE_OFFSET, oldArea.begin())) << c.what;
    EXPECT_TRUE(std::equal(main.begin() + STATE_OFFSET + 1, main.end(), oldArea.begin() + STATE_OFFSET + 1))
        << c.what;

    rig.Flash().Faults().Clear();
    EXPECT_FALSE(EfiError(ResyncStore(&gVarStore.Update, rig.Live()))) << c.what;
    EXPECT_EQ(gVarStore.LiveOps.MainArea, rig.MainArea()) << c.what;
    EXPECT_TRUE(rig.ImageMatchesFlash()) << c.what;
    ExpectValues(*rig.Live(), LIVE_VALUES, c.what);
    ExpectValues(rig.Reboot()->store, LIVE_VALUES, std::string(c.what) + ", rebooted");
  }
}

// A power cut at any program or erase of a commit, torn or between calls: the next boot
// finds every variable with its value, from the old area or the new one.
TEST(ReclaimFlashTest, PowerCutAtEveryStepOfACommitLosesNothing) {
  std::uint64_t changes = 0;
  {
    LiveRig rig(LiveArea(), Backing::TwoAreas);
    ASSERT_EQ(CompactAndCommit(rig), EFI_SUCCESS);
    changes = rig.FlashChanges();
  }
  ASSERT_GT(changes, 10u);
  for (const host::FlashPowerCut mode : {host::FlashPowerCut::BetweenCalls, host::FlashPowerCut::TearNextCall}) {
    for (std::uint64_t n = 0; n <= changes; ++n) {
      LiveRig rig(LiveArea(), Backing::TwoAreas);
      rig.Flash().Faults().CutPowerAfter(n, mode);
      CompactAndCommit(rig);
      const auto booted = rig.Reboot();
      const std::string when =
          "cut after " + std::to_string(n) + (mode == host::FlashPowerCut::TearNextCall ? " torn" : "");
      EXPECT_FALSE(EfiError(booted->loaded)) << when;
      ExpectValues(booted->store, LIVE_VALUES, when);
    }
  }
}

TEST(ResyncStoreTest, MatchingFlashChangesNothing) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  const Bytes before(rig.Image().begin(), rig.Image().end());
  EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), RESYNC_STORE_MATCHES);
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_EQ(Bytes(rig.Image().begin(), rig.Image().end()), before);

  NvramStore noOps = *rig.Live();
  noOps.Ops = nullptr;
  EXPECT_EQ(ResyncStore(&gVarStore.Update, &noOps), EFI_UNSUPPORTED);
  EXPECT_EQ(ResyncStore(&gVarStore.Update, nullptr), EFI_UNSUPPORTED);
}

TEST(ResyncStoreTest, AReflashedAreaWinsAndOnlyProtectedVariablesAndBootOptionsComeAlong) {
  fixture::StoreImage area = LiveArea();
  area.Add(
      {.Name = u"BootOrder", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x01, 0x00, 0x02, 0x00}, .Flags = RUNTIME});
  area.Add({.Name = u"Boot0001", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x11}, .Flags = RUNTIME});
  area.Add({.Name = u"Boot0003", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x33}, .Flags = RUNTIME});
  area.Add({.Name = u"KEK", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x4B}});
  LiveRig rig(area, Backing::TwoAreas);

  // Another agent writes a freshly built store (state 0x07) over the main area.
  fixture::AreaHeader fresh;
  fresh.State = 0xF8;
  fixture::StoreImage reflashed = fixture::AreaImage(RIG_AREA_SIZE, fresh);
  reflashed.Add({.Name = u"PK", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {0x50}});
  reflashed.Add({.Name = u"Fresh", .Guid = VENDOR_GUID, .Data = {0xF0}});
  rig.WriteArea(rig.MainArea(), reflashed);

  EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), RESYNC_STORE_REFLASHED);
  EXPECT_THAT(rig.Names(), ElementsAre(u"PK", u"Fresh", u"KEK", u"BootOrder", u"Boot0001"));
  EXPECT_EQ(rig.Value(u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{0x50});  // the re-flashed value wins
  EXPECT_EQ(rig.StoredState(rig.MainArea()), 0xF0);                    // taken into use
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
}

TEST(ResyncStoreTest, WithNoUsableAreaTheStoreIsRecreatedAndEveryVariableComesBack) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  rig.Flash().BytesAt(rig.MainArea() + 40, 1)[0] = 0x00;  // "_FVH" damaged
  EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), RESYNC_STORE_MERGED);
  EXPECT_EQ(RecordCount(*rig.Live()), LIVE_VALUES.size());
  ExpectValues(*rig.Live(), LIVE_VALUES, "recreated");
  EXPECT_TRUE(rig.ImageMatchesFlash());
  ExpectValues(rig.Reboot()->store, LIVE_VALUES, "rebooted");
}

// Flash and image went apart in both directions: the reloaded flash keeps what only it
// held, and what only the image held is merged back in.
TEST(ResyncStoreTest, OtherMismatchesReloadFlashAndMergeTheImageBackIn) {
  LiveRig rig(LiveArea(), Backing::OneArea);
  NvramStore* live = rig.Live();
  live->Ops = WorkingCopyOps();
  ASSERT_EQ(WriteNewVariable({.Name = Name(u"ImageOnly").data(),
                              .Guid = &VENDOR_GUID,
                              .Attributes = 0x03,
                              .DataSize = 1,
                              .Data = "\x61"},
                             live),
            EFI_SUCCESS);
  live->Ops = &gVarStore.LiveOps.Ops;
  fixture::StoreImage outside = LiveArea();
  outside.Add({.Name = u"FlashOnly", .Guid = VENDOR_GUID, .Data = {0x62}});
  outside.Put(STATE_OFFSET, {0xE0});  // deleted but usable: not what the image was loaded from
  rig.WriteArea(rig.MainArea(), outside);

  EXPECT_EQ(ResyncStore(&gVarStore.Update, live), RESYNC_STORE_MERGED);
  ExpectValues(*live, LIVE_VALUES, "merged");
  EXPECT_EQ(rig.Value(u"FlashOnly", VENDOR_GUID), Bytes{0x62});
  EXPECT_EQ(rig.Value(u"ImageOnly", VENDOR_GUID), Bytes{0x61});
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

TEST(ResyncStoreTest, AFailedLoadIsReturned) {
  LiveRig rig(LiveArea(), Backing::OneArea);
  rig.Flash().BytesAt(rig.MainArea() + STATE_OFFSET, 1)[0] = 0xE0;
  rig.Flash().Faults().FailNth(host::FlashOpKind::Read, 3);  // CheckStore reads twice, then LoadStore
  EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(rig.ScratchFree());
}

// The store is re-created empty, then the carry-over fails on its first record: the old
// image is committed again and nothing is lost.
TEST(ResyncStoreTest, AFailedCarryOverCommitsTheOldImageAgain) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  rig.Flash().BytesAt(rig.MainArea() + 40, 1)[0] = 0x00;
  rig.Flash().Faults().FailRange(rig.BackupArea() + FIRST_RECORD, 10, host::FlashOpKind::Program);
  EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), RESYNC_STORE_MERGED);
  rig.Flash().Faults().Clear();
  EXPECT_EQ(gVarStore.LiveOps.MainArea, rig.MainArea());
  EXPECT_EQ(RecordCount(*rig.Live()), LIVE_VALUES.size());
  ExpectValues(*rig.Live(), LIVE_VALUES, "recommitted");
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
  ExpectValues(rig.Reboot()->store, LIVE_VALUES, "rebooted");
}

}  // namespace
}  // namespace reclaimtest
