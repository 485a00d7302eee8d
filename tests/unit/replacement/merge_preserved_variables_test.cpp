// MergePreservedVariables: the refusals, a merge into a caller's image that leaves the live
// store alone, a merge applied as the live store over the NOR flash part, and what survives
// when the merge or the commit fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/replacement/replacement_rig.h"
#include "varstore/startup/store_replacement_protocol.h"

namespace replacementtest {
namespace {

// The live store also has a boot option that BootOrder does not name.
fixture::StoreImage MergeLiveArea() { return LiveArea({Global(u"Boot0002", {4})}); }

// A caller's image with its own PK and a variable of its own.
fixture::StoreImage CallerImage(std::size_t size = AREA_SIZE, const fixture::AreaHeader& header = {}) {
  return Area({Global(u"PK", {9}), Vendor(u"Mine", {6})}, size, header);
}

NvramStore Describe(fixture::StoreImage& image) {
  NvramStore store;
  store.Image = image.Data();
  store.ImageSize = image.Size();
  store.HeaderSize = static_cast<UINT32>(image.FirstRecord());
  NvramStoreInit(&store);
  return store;
}

EFI_STATUS Merge(void* image, UINTN size, BOOLEAN apply) {
  return STORE_REPLACEMENT_INTERFACE.MergePreservedVariables(nullptr, image, size, apply);
}

// What every successful merge gives: the image's own values, and what the live store must
// hand on.
void ExpectMerged(const NvramStore& store) {
  EXPECT_EQ(ValueIn(store, u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{9});
  EXPECT_EQ(ValueIn(store, u"Mine", VENDOR_GUID), Bytes{6});
  EXPECT_EQ(ValueIn(store, u"Boot0002", EFI_GLOBAL_VARIABLE_GUID), std::nullopt);
  ExpectCarriedOver(store);
}

void ExpectLiveUntouched(ReplacementRig& rig) {
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_EQ(rig.Value(u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{1});
  EXPECT_EQ(rig.Value(u"Other", VENDOR_GUID), Bytes{5});
  EXPECT_EQ(gVarStore.LiveOps.MainArea, OLD_MAIN);
  EXPECT_TRUE(rig.ScratchFree());
}

TEST(MergePreservedVariablesTest, WithoutApplyTheImageKeepsItsPkAndGainsKekAndBootOptions) {
  ReplacementRig rig(MergeLiveArea());
  // Without Apply the image may have any size: it never becomes the live store.
  fixture::StoreImage image = CallerImage(AREA_SIZE + 0x1000);
  ASSERT_EQ(Merge(image.Data(), image.Size(), FALSE), EFI_SUCCESS);
  ExpectMerged(Describe(image));
  ExpectLiveUntouched(rig);
}

TEST(MergePreservedVariablesTest, RefusalsLeaveImageAndLiveStoreAlone) {
  struct Case {
    const char* what;
    fixture::AreaHeader header;
    std::size_t sizeShort;  // bytes the call claims less than the image has
    bool nullImage;
    BOOLEAN apply;
    bool noOps;
    EFI_STATUS expected;
    bool smramFull = false;  // no pages left for the copy of the image the merge works on
  };
  const Case cases[] = {
      {"a null image", {}, 0, true, FALSE, false, EFI_INVALID_PARAMETER},
      {"size 0", {}, AREA_SIZE, false, FALSE, false, EFI_INVALID_PARAMETER},
      {"Apply with one byte less than the live store", {}, 1, false, TRUE, false, EFI_BAD_BUFFER_SIZE},
      {"no firmware-volume signature", {.Signature = 0x5F5F5F5F}, 0, false, FALSE, false, EFI_VOLUME_CORRUPTED},
      {"FvLength other than the size",
       {.FvLength = AREA_SIZE + 0x1000},
       0,
       false,
       FALSE,
       false,
       EFI_VOLUME_CORRUPTED},
      {"a size one short of FvLength", {}, 1, false, FALSE, false, EFI_VOLUME_CORRUPTED},
      {"Apply to a live store without Ops", {}, 0, false, TRUE, true, EFI_UNSUPPORTED},
      {"no SMRAM for the copy", {}, 0, false, FALSE, false, EFI_OUT_OF_RESOURCES, true},
      {"no SMRAM for the copy of an image to apply", {}, 0, false, TRUE, false, EFI_OUT_OF_RESOURCES, true},
  };
  for (const Case& c : cases) {
    ReplacementRig rig(MergeLiveArea());
    fixture::StoreImage image = CallerImage(AREA_SIZE, c.header);
    const Bytes before = image.Image();
    FlashOps* ops = rig.Live()->Ops;
    if (c.noOps) rig.Live()->Ops = nullptr;
    if (c.smramFull) rig.Smst().Capacity = rig.Smst().PagesInUse();
    EXPECT_EQ(Merge(c.nullImage ? nullptr : image.Data(), image.Size() - c.sizeShort, c.apply), c.expected) << c.what;
    rig.Smst().Capacity.reset();
    rig.Live()->Ops = ops;
    EXPECT_EQ(image.Image(), before) << c.what;
    ExpectLiveUntouched(rig);
  }
}

TEST(MergePreservedVariablesTest, ApplyRebuildsTheLiveStoreFromTheImage) {
  for (const bool backup : {true, false}) {
    ReplacementRig rig(MergeLiveArea(), backup);
    fixture::StoreImage image = CallerImage();
    ASSERT_EQ(Merge(image.Data(), image.Size(), TRUE), EFI_SUCCESS) << backup;
    ExpectMerged(*rig.Live());
    EXPECT_EQ(gVarStore.LiveOps.MainArea, backup ? OLD_BACKUP : OLD_MAIN);
    EXPECT_TRUE(rig.ImageMatchesFlash());
    EXPECT_TRUE(rig.ScratchFree());
    // The caller's area header is not taken over: the live store keeps its own areas.
    const auto booted = rig.Reboot(OLD_MAIN, backup ? OLD_BACKUP : 0, AREA_SIZE);
    EXPECT_FALSE(EfiError(booted->loaded));
    ExpectMerged(booted->store);
  }
}

// A caller's image whose FFS file is not the store's is still an image: only the area
// header's firmware-volume part is checked.
TEST(MergePreservedVariablesTest, ImageFileNameIsNotChecked) {
  ReplacementRig rig(MergeLiveArea());
  fixture::StoreImage image = CallerImage(AREA_SIZE, {.FileName = OTHER_FILE_GUID});
  EXPECT_EQ(Merge(image.Data(), image.Size(), FALSE), EFI_SUCCESS);
  ExpectMerged(Describe(image));
}

// A preserved variable that does not fit ends the merge; with Apply nothing is committed.
TEST(MergePreservedVariablesTest, MergeThatDoesNotFitLeavesTheLiveStoreUntouched) {
  const fixture::StoreImage live = Area({Global(u"PK", {1}), Global(u"KEK", Bytes(0x300, 2))});
  for (const BOOLEAN apply : {FALSE, TRUE}) {
    ReplacementRig rig(live);
    fixture::StoreImage image = Area({Vendor(u"Filler", Bytes(AREA_SIZE - 0x300, 7))});
    EXPECT_TRUE(EfiError(Merge(image.Data(), image.Size(), apply))) << int{apply};
    EXPECT_EQ(ValueIn(Describe(image), u"Filler", VENDOR_GUID), Bytes(AREA_SIZE - 0x300, 7));
    EXPECT_EQ(rig.FlashChanges(), 0u);
    EXPECT_EQ(rig.Value(u"KEK", EFI_GLOBAL_VARIABLE_GUID), Bytes(0x300, 2));
    EXPECT_TRUE(rig.ScratchFree());
  }
}

// With a backup area a commit that fails part-way falls back to the old area: the next boot
// finds the old store whole.
TEST(MergePreservedVariablesTest, FailedCommitKeepsTheOldArea) {
  ReplacementRig rig(MergeLiveArea(), true);
  fixture::StoreImage image = CallerImage();
  rig.Flash().Faults().FailRange(OLD_BACKUP + image.Cursor(), 0x100, host::FlashOpKind::Program);
  EXPECT_EQ(Merge(image.Data(), image.Size(), TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(gVarStore.LiveOps.MainArea, OLD_MAIN);
  EXPECT_EQ(rig.StoredState(OLD_MAIN), STORED_IN_USE);
  EXPECT_TRUE(rig.ScratchFree());
  const auto booted = rig.Reboot(OLD_MAIN, OLD_BACKUP, AREA_SIZE);
  EXPECT_EQ(ValueIn(booted->store, u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{1});
  EXPECT_EQ(ValueIn(booted->store, u"Other", VENDOR_GUID), Bytes{5});
  EXPECT_EQ(ValueIn(booted->store, u"Mine", VENDOR_GUID), std::nullopt);
}

}  // namespace
}  // namespace replacementtest
