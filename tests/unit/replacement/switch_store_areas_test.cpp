// SwitchStoreAreas over the NOR flash part: the switch to new areas of the same, a larger
// and a smaller size, every refusal before anything changes (with the scratch pool that may
// already have grown), SMRAM running short, a load that fails after the areas were
// installed, and a copy of the old variables that fails in the new area.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/unit/replacement/replacement_rig.h"
#include "varstore/startup/store_replacement_protocol.h"
#include "varstore/store/store_bounds.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace replacementtest {
namespace {

constexpr std::size_t BIG = 2 * AREA_SIZE;
constexpr std::uint64_t PAGE = 0x1000;

fixture::Head Defaults(Bytes lang) {
  fixture::StoreImage image(0x100);
  image.Add(Vendor(u"Lang", std::move(lang)));
  return {.Name = u"StdDefaults", .Guid = NVRAM_DEFAULTS_GUID, .Data = image.Image()};
}

// The running store, with defaults of its own.
fixture::StoreImage OldArea() { return LiveArea({Defaults({7})}); }

// The running store with its defaults pushed past the first `offset` bytes of the area.
fixture::StoreImage OldAreaWithDefaultsBeyond(std::size_t offset) {
  fixture::StoreImage area = LiveArea();
  area.Add(Vendor(u"Filler", Bytes(offset - area.Cursor(), 0xAB)));
  area.Add(Defaults({7}));
  return area;
}

// The store the caller flashed: its own PK, a variable of its own and its own defaults, in
// an area nobody has used yet (state 0x07).
fixture::StoreImage NewArea(std::size_t size = AREA_SIZE, fixture::AreaHeader header = {.State = STORED_FRESH}) {
  return Area({Global(u"PK", {9}), Vendor(u"NewVar", {6}), Defaults({8})}, size, header);
}

EFI_STATUS Switch(std::uint64_t main, std::uint64_t backup, UINTN size) {
  return STORE_REPLACEMENT_INTERFACE.SwitchStoreAreas(nullptr, main, backup, size);
}

void ExpectSwitched(const NvramStore& store) {
  EXPECT_EQ(ValueIn(store, u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{9});
  EXPECT_EQ(ValueIn(store, u"NewVar", VENDOR_GUID), Bytes{6});
  ExpectCarriedOver(store);
}

// Every default store is a view that lies wholly inside the live image.
void ExpectDefaultViewsInside(const NvramStore& live) {
  for (UINT32 i = 0; i < gVarStore.Stores.StoreCount; ++i) {
    const NvramStore& entry = gVarStore.Stores.Stores[i];
    UINTN offset = 0;
    if (entry.StoreFlags != NVRAM_STORE_DEFAULTS_FLAGS) continue;
    ASSERT_TRUE(NvramImageOffset(&live, entry.Image, &offset)) << "store " << i;
    EXPECT_LE(offset + entry.ImageSize, live.ImageSize) << "store " << i;
  }
}

// Everything a refused or undone switch must leave as it was.
struct Snapshot {
  explicit Snapshot(ReplacementRig& rig)
      : ops(gVarStore.LiveOps),
        live(*rig.Live()),
        image(rig.Live()->Image, rig.Live()->Image + rig.Live()->ImageSize),
        oldArea(rig.Flash().BytesAt(OLD_MAIN, AREA_SIZE).begin(), rig.Flash().BytesAt(OLD_MAIN, AREA_SIZE).end()),
        pages(rig.Smst().PagesInUse()) {}

  void ExpectSame(ReplacementRig& rig, const std::string& what) const {
    EXPECT_EQ(gVarStore.LiveOps.MainArea, ops.MainArea) << what;
    EXPECT_EQ(gVarStore.LiveOps.BackupArea, ops.BackupArea) << what;
    EXPECT_EQ(gVarStore.LiveOps.ImageToFlash, ops.ImageToFlash) << what;
    EXPECT_EQ(gVarStore.LiveOps.ImageSize, ops.ImageSize) << what;
    const NvramStore& now = *rig.Live();
    EXPECT_EQ(now.Image, live.Image) << what;
    EXPECT_EQ(now.ImageSize, live.ImageSize) << what;
    EXPECT_EQ(now.HeaderSize, live.HeaderSize) << what;
    EXPECT_EQ(now.RecordsEnd, live.RecordsEnd) << what;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), now.Image)) << what;
    const auto area = rig.Flash().BytesAt(OLD_MAIN, AREA_SIZE);
    EXPECT_TRUE(std::equal(oldArea.begin(), oldArea.end(), area.begin())) << what;
    EXPECT_EQ(rig.Value(u"Other", VENDOR_GUID), Bytes{5}) << what;
    EXPECT_EQ(rig.Visible(u"Lang", VENDOR_GUID), Bytes{7}) << what;
    EXPECT_TRUE(rig.ScratchFree()) << what;
  }

  FlashBackedOps ops;
  NvramStore live;
  Bytes image;
  Bytes oldArea;
  std::uint64_t pages;
};

TEST(SwitchStoreAreasTest, SwitchesToNewAreasAndCarriesProtectedVariablesOver) {
  struct Case {
    const char* what;
    std::uint64_t backup;
    std::size_t size;
    fixture::StoreImage old = OldArea();
  };
  const Case cases[] = {
      {"a main and a backup area", NEW_BACKUP, AREA_SIZE},
      {"a main area alone", 0, AREA_SIZE},
      {"areas of half the size", NEW_BACKUP, AREA_SIZE / 2},
      // The old default store lies where the smaller image no longer reaches.
      {"areas of half the size, old defaults beyond it", NEW_BACKUP, AREA_SIZE / 2,
       OldAreaWithDefaultsBeyond(AREA_SIZE / 2)},
  };
  for (const Case& c : cases) {
    ReplacementRig rig(c.old);
    UINT8* image = rig.Live()->Image;
    rig.WriteFlash(NEW_MAIN, NewArea(c.size).Image());
    ASSERT_EQ(Switch(NEW_MAIN, c.backup, c.size), EFI_SUCCESS) << c.what;

    EXPECT_EQ(gVarStore.LiveOps.MainArea, NEW_MAIN) << c.what;
    EXPECT_EQ(gVarStore.LiveOps.BackupArea, c.backup) << c.what;
    EXPECT_EQ(rig.Live()->Image, image) << c.what;  // no larger image needed
    EXPECT_EQ(rig.Live()->ImageSize, c.size) << c.what;
    EXPECT_EQ(rig.StoredState(NEW_MAIN), STORED_IN_USE) << c.what;  // taken into use
    ExpectSwitched(*rig.Live());
    EXPECT_EQ(rig.Visible(u"Lang", VENDOR_GUID), Bytes{8}) << c.what;  // the new store's defaults
    ExpectDefaultViewsInside(*rig.Live());
    EXPECT_TRUE(rig.ImageMatchesFlash()) << c.what;
    EXPECT_TRUE(rig.ScratchFree()) << c.what;

    // Later writes go to the new main area.
    const Bytes later = {0x42};
    EXPECT_EQ(
        WriteNewVariable(
            {.Name = u"Later", .Guid = &VENDOR_GUID, .Attributes = 3, .DataSize = later.size(), .Data = later.data()},
            rig.Live()),
        EFI_SUCCESS);
    EXPECT_TRUE(rig.ImageMatchesFlash()) << c.what;
    const auto booted = rig.Reboot(NEW_MAIN, c.backup, c.size);
    EXPECT_EQ(booted->loaded, EFI_SUCCESS) << c.what;
    ExpectSwitched(booted->store);
    EXPECT_EQ(ValueIn(booted->store, u"Later", VENDOR_GUID), later) << c.what;
  }
}

// The boot-time driver gets both images after the switch, whatever its stop byte says.
TEST(SwitchStoreAreasTest, CopiesBothImagesToTheMailbox) {
  ReplacementRig rig(OldArea());
  rig.MailboxStatus()[0] = 1;
  rig.WriteFlash(NEW_MAIN, NewArea().Image());
  ASSERT_EQ(Switch(NEW_MAIN, NEW_BACKUP, AREA_SIZE), EFI_SUCCESS);
  EXPECT_EQ(rig.MailboxStatus()[1], 0x03);
  EXPECT_TRUE(std::equal(rig.MailboxLive().begin(), rig.MailboxLive().end(), rig.Live()->Image));
}

TEST(SwitchStoreAreasTest, AreaOfTwiceTheSizeGrowsTheImageAndTheScratchPool) {
  ReplacementRig rig(OldArea());
  UINT8* oldImage = rig.Live()->Image;
  const std::uint64_t otherPages = rig.Smst().PagesInUse() - AREA_SIZE / PAGE - 3 * AREA_SIZE / PAGE;
  rig.WriteFlash(NEW_MAIN, NewArea(BIG).Image());
  ASSERT_EQ(Switch(NEW_MAIN, NEW_BACKUP, BIG), EFI_SUCCESS);

  UINT8* newImage = rig.Live()->Image;
  EXPECT_NE(newImage, oldImage);
  EXPECT_EQ(rig.Live()->ImageSize, BIG);
  EXPECT_EQ(gVarStore.Startup.LiveImage.Base, newImage);
  EXPECT_TRUE(rig.Smst().Holds(newImage, BIG / PAGE));
  EXPECT_FALSE(rig.Smst().Holds(oldImage, AREA_SIZE / PAGE));  // the old pages went back
  EXPECT_EQ(gVarStore.Scratch.Size, 3 * BIG);
  EXPECT_TRUE(rig.Smst().Holds(gVarStore.Scratch.Base, 3 * BIG / PAGE));
  EXPECT_EQ(rig.Smst().PagesInUse(), otherPages + BIG / PAGE + 3 * BIG / PAGE);

  ExpectSwitched(*rig.Live());
  // The default store is read from the new image, not from the pages given back.
  EXPECT_EQ(rig.Visible(u"Lang", VENDOR_GUID), Bytes{8});
  ExpectDefaultViewsInside(*rig.Live());
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
  // The boot-time driver's buffer is of the old size: copies stop.
  EXPECT_EQ(rig.MailboxStatus()[0], 1);
  ExpectSwitched(rig.Reboot(NEW_MAIN, NEW_BACKUP, BIG)->store);
}

// Every check runs before anything changes, and a region check before any flash read.
TEST(SwitchStoreAreasTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(ReplacementRig&)> arrange;
    std::uint64_t main;
    std::uint64_t backup;
    UINTN size;
    EFI_STATUS expected;
    bool readsFlash;
  };
  const auto erasedNew = [](ReplacementRig& rig) { rig.WriteFlash(NEW_MAIN, Bytes(AREA_SIZE, 0xFF)); };
  const auto newArea = [](fixture::AreaHeader header) {
    return [header](ReplacementRig& rig) { rig.WriteFlash(NEW_MAIN, NewArea(AREA_SIZE, header).Image()); };
  };
  const auto plain = newArea({.State = STORED_FRESH});
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"a live store that is not flash-backed", [](ReplacementRig& rig) { rig.Live()->Ops = WorkingCopyOps(); },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_UNSUPPORTED, false},
      {"area size 0", plain, NEW_MAIN, NEW_BACKUP, 0, EFI_INVALID_PARAMETER, false},
      {"an empty flash region",
       [&](ReplacementRig& rig) {
         plain(rig);
         gVarStore.Startup.Flash = FlashRegion{};
       },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, false},
      {"a region at base 0",
       [&](ReplacementRig& rig) {
         plain(rig);
         gVarStore.Startup.Flash.Base = 0;
       },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, false},
      {"a main area below the region", plain, FLASH_BASE - PAGE, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION,
       false},
      {"a main area running past the region", plain, FLASH_BASE + FLASH_SIZE - AREA_SIZE + 1, NEW_BACKUP, AREA_SIZE,
       EFI_SECURITY_VIOLATION, false},
      {"a main area whose end wraps",
       [&](ReplacementRig& rig) {
         plain(rig);
         gVarStore.Startup.Flash = FlashRegion{PAGE, top, true};
       },
       top - 0x7FF, 0, AREA_SIZE, EFI_SECURITY_VIOLATION, false},
      {"a backup area past the region", plain, NEW_MAIN, FLASH_BASE + FLASH_SIZE, AREA_SIZE, EFI_SECURITY_VIOLATION,
       false},
      {"a backup area whose end wraps",
       [&](ReplacementRig& rig) {
         plain(rig);
         gVarStore.Startup.Flash = FlashRegion{PAGE, top, true};
       },
       NEW_MAIN, top - 0x7FF, AREA_SIZE, EFI_SECURITY_VIOLATION, false},
      // An empty new store leaves the second half of its area erased, so only the overlap is wrong.
      {"a backup area overlapping the main area",
       [](ReplacementRig& rig) { rig.WriteFlash(NEW_MAIN, Area({}, AREA_SIZE, {.State = STORED_FRESH}).Image()); },
       NEW_MAIN, NEW_MAIN + AREA_SIZE / 2, AREA_SIZE, EFI_SECURITY_VIOLATION, false},
      {"a backup area with one programmed byte",
       [&](ReplacementRig& rig) {
         plain(rig);
         rig.WriteFlash(NEW_BACKUP + 0x123, {0x7F});
       },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
      {"a main area whose FFS file has another Name", newArea({.FileName = OTHER_FILE_GUID, .State = STORED_FRESH}),
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
      {"a main area whose FFS file is not raw", newArea({.FileType = 0x02, .State = STORED_FRESH}), NEW_MAIN,
       NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
      {"a main area whose FFS file does not fill it",
       newArea({.FileSize = AREA_SIZE - 72 - 24 - 8, .State = STORED_FRESH}), NEW_MAIN, NEW_BACKUP, AREA_SIZE,
       EFI_SECURITY_VIOLATION, true},
      // The load would rebuild such an area empty and drop the caller's variables.
      {"a main area in an unusable state (being built)", newArea({.State = 0xFC}), NEW_MAIN, NEW_BACKUP, AREA_SIZE,
       EFI_SECURITY_VIOLATION, true},
      {"an erased main area", erasedNew, NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
      {"a main area of another size than the call's", plain, NEW_MAIN, NEW_BACKUP, AREA_SIZE / 2,
       EFI_SECURITY_VIOLATION, true},
      {"a failed read of the backup area",
       [&](ReplacementRig& rig) {
         plain(rig);
         rig.Flash().Faults().FailRange(NEW_BACKUP, AREA_SIZE, host::FlashOpKind::Read);
       },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
      {"a failed read of the main area",
       [&](ReplacementRig& rig) {
         plain(rig);
         rig.Flash().Faults().FailRange(NEW_MAIN, AREA_SIZE, host::FlashOpKind::Read);
       },
       NEW_MAIN, NEW_BACKUP, AREA_SIZE, EFI_SECURITY_VIOLATION, true},
  };
  for (const Case& c : cases) {
    ReplacementRig rig(OldArea());
    const Snapshot before(rig);
    FlashOps* ops = rig.Live()->Ops;
    c.arrange(rig);
    rig.Flash().ResetCounters();
    EXPECT_EQ(Switch(c.main, c.backup, c.size), c.expected) << c.what;
    rig.Live()->Ops = ops;
    before.ExpectSame(rig, c.what);
    EXPECT_EQ(rig.FlashChanges(), 0u) << c.what;
    if (!c.readsFlash) {
      EXPECT_EQ(rig.Flash().Counters().reads, 0u) << c.what;
    }
    EXPECT_EQ(rig.Smst().PagesInUse(), before.pages) << c.what;
  }
}

TEST(SwitchStoreAreasTest, NoScratchSlotForTheChecksIsRefused) {
  ReplacementRig rig(OldArea());
  rig.WriteFlash(NEW_MAIN, NewArea().Image());
  const Snapshot before(rig);
  UINT8* held[] = {ScratchTake(&gVarStore.Scratch, 1), ScratchTake(&gVarStore.Scratch, 1),
                   ScratchTake(&gVarStore.Scratch, 1)};
  EXPECT_EQ(Switch(NEW_MAIN, NEW_BACKUP, AREA_SIZE), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(rig.Flash().Counters().reads, 0u);
  for (UINT8* slot : held) ScratchRelease(&gVarStore.Scratch, slot);
  before.ExpectSame(rig, "no scratch slot");
}

// A check that fails after the pool grew leaves the grown pool; the larger image's pages go
// back.
TEST(SwitchStoreAreasTest, RefusalAfterGrowingKeepsTheGrownPoolOnly) {
  ReplacementRig rig(OldArea());
  rig.WriteFlash(NEW_MAIN, NewArea(BIG).Image());
  rig.WriteFlash(NEW_BACKUP + BIG - 1, {0x00});
  const Snapshot before(rig);
  EXPECT_EQ(Switch(NEW_MAIN, NEW_BACKUP, BIG), EFI_SECURITY_VIOLATION);
  before.ExpectSame(rig, "backup not erased");
  EXPECT_EQ(gVarStore.Scratch.Size, 3 * BIG);
  EXPECT_EQ(rig.Smst().PagesInUse(), before.pages + 3 * (BIG - AREA_SIZE) / PAGE);
}

// SMRAM with room for: nothing more; the larger image but no larger pool, even with the old
// pool given back; the larger pool only once the old one is given back.
TEST(SwitchStoreAreasTest, SmramRunningShort) {
  struct Case {
    const char* what;
    std::uint64_t spare;  // pages free beside those in use
    EFI_STATUS expected;
  };
  constexpr std::uint64_t image = BIG / PAGE;
  constexpr std::uint64_t oldPool = 3 * AREA_SIZE / PAGE;
  constexpr std::uint64_t newPool = 3 * BIG / PAGE;
  const Case cases[] = {
      {"no pages for the larger image", image - 1, EFI_UNSUPPORTED},
      {"no pages for the larger pool", image + newPool - oldPool - 1, EFI_UNSUPPORTED},
      {"room for the larger pool once the old one is back", image + newPool - oldPool, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    ReplacementRig rig(OldArea());
    rig.WriteFlash(NEW_MAIN, NewArea(BIG).Image());
    const Snapshot before(rig);
    rig.Smst().Capacity = rig.Smst().PagesInUse() + c.spare;
    EXPECT_EQ(Switch(NEW_MAIN, NEW_BACKUP, BIG), c.expected) << c.what;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(gVarStore.Scratch.Size, 3 * BIG) << c.what;
      ExpectSwitched(*rig.Live());
      continue;
    }
    before.ExpectSame(rig, c.what);
    // The pool works at its old size, wherever it now lies.
    EXPECT_EQ(gVarStore.Scratch.Size, 3 * AREA_SIZE) << c.what;
    EXPECT_EQ(gVarStore.Startup.ScratchPool.Base, gVarStore.Scratch.Base) << c.what;
    EXPECT_EQ(rig.Smst().PagesInUse(), before.pages) << c.what;
  }
}

// A main area that passes the checks but does not load puts the old areas and the old image
// back: the store goes on in the old areas as if nothing had happened.
TEST(SwitchStoreAreasTest, FailedLoadPutsTheOldAreasBack) {
  struct Case {
    const char* what;
    std::size_t size;
    bool readFault;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"FvLength other than the area size", AREA_SIZE, false, EFI_INVALID_PARAMETER},
      {"FvLength other than the area size, larger area", BIG, false, EFI_INVALID_PARAMETER},
      {"a read of the main area failing after the checks", AREA_SIZE, true, EFI_DEVICE_ERROR},
      {"a read of the main area failing after the checks, larger area", BIG, true, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    ReplacementRig rig(OldArea());
    fixture::AreaHeader header = {.State = STORED_FRESH};
    if (!c.readFault) header.FvLength = c.size + PAGE;
    rig.WriteFlash(NEW_MAIN, NewArea(c.size, header).Image());
    if (c.readFault) {
      host::FlashFailRule rule = host::FlashFailRule::InRange(NEW_MAIN, c.size, host::FlashOpKind::Read);
      rule.skip = 1;  // the check's read passes
      rig.Flash().Faults().Add(rule);
    }
    const Snapshot before(rig);
    EXPECT_EQ(Switch(NEW_MAIN, NEW_BACKUP, c.size), c.expected) << c.what;
    rig.Flash().Faults().Clear();
    before.ExpectSame(rig, c.what);
    if (c.size > AREA_SIZE) {
      EXPECT_EQ(rig.Smst().PagesInUse(), before.pages + 3 * (c.size - AREA_SIZE) / PAGE) << c.what;
    } else {
      EXPECT_EQ(rig.Smst().PagesInUse(), before.pages) << c.what;
    }
    // Flash still matches the image, so the next write goes to the old area.
    EXPECT_EQ(ResyncStore(&gVarStore.Update, rig.Live()), RESYNC_STORE_MATCHES) << c.what;
    const Bytes later = {0x42};
    EXPECT_EQ(
        WriteNewVariable(
            {.Name = u"Later", .Guid = &VENDOR_GUID, .Attributes = 3, .DataSize = later.size(), .Data = later.data()},
            rig.Live()),
        EFI_SUCCESS)
        << c.what;
    EXPECT_TRUE(rig.ImageMatchesFlash()) << c.what;
    EXPECT_EQ(ValueIn(rig.Reboot(OLD_MAIN, OLD_BACKUP, AREA_SIZE)->store, u"Later", VENDOR_GUID), later) << c.what;
  }
}

// The old variables cannot all be programmed into the new area: the switch stands, the new
// store keeps its own variables, and image and flash agree.
TEST(SwitchStoreAreasTest, FailedCopyOfTheOldVariablesLeavesTheNewStoreWhole) {
  ReplacementRig rig(OldArea());
  const fixture::StoreImage area = NewArea();
  rig.WriteFlash(NEW_MAIN, area.Image());
  rig.Flash().Faults().FailRange(NEW_MAIN + area.Cursor() + 0x10, 0x200, host::FlashOpKind::Program);
  EXPECT_EQ(Switch(NEW_MAIN, NEW_BACKUP, AREA_SIZE), EFI_DEVICE_ERROR);
  rig.Flash().Faults().Clear();
  EXPECT_EQ(gVarStore.LiveOps.MainArea, NEW_MAIN);
  EXPECT_EQ(rig.Value(u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{9});
  EXPECT_EQ(rig.Value(u"NewVar", VENDOR_GUID), Bytes{6});
  EXPECT_EQ(rig.Visible(u"Lang", VENDOR_GUID), Bytes{8});
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
  const auto booted = rig.Reboot(NEW_MAIN, NEW_BACKUP, AREA_SIZE);
  EXPECT_EQ(booted->loaded, EFI_SUCCESS);
  EXPECT_EQ(ValueIn(booted->store, u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{9});
  EXPECT_EQ(ValueIn(booted->store, u"NewVar", VENDOR_GUID), Bytes{6});
}

}  // namespace
}  // namespace replacementtest
