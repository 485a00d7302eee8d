/*
 * Builds and reads the stores the reclaim tests work on. The LiveRig constructor resets gVarStore,
 * attaches scratch memory and the reclaim index, picks the operations for the chosen backing and
 * enters the live store in the store table; tests then act through gVarStore, which points into
 * the rig's own buffers. With a flash backing, the fixture image is put into flash first and
 * loaded back through the driver's operations.
 */
#include "tests/unit/reclaim/reclaim_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace reclaimtest {

std::optional<UINT32> AttributesIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid) {
  const auto exact = Name(name);
  UINTN nameLength = 0;
  const UINT8* head = NvramFindInStore(exact.data(), &guid, &store, &nameLength);
  if (head == nullptr) return std::nullopt;
  UINT32 attributes = 0;
  EXPECT_EQ(NvarGetAttributes(head, &store, &attributes), EFI_SUCCESS);
  return attributes;
}

std::vector<std::u16string> NamesIn(const NvramStore& store) {
  NvramStore walk = store;  // the enumeration moves LastFound
  std::vector<CHAR16> name(store.ImageSize / 2 + 1, u'\0');
  EFI_GUID guid = {};
  std::vector<std::u16string> names;
  for (;;) {
    // The call changes size, so every round offers the full buffer again, while name and guid
    // carry the position forward. Any status but EFI_SUCCESS ends the walk, so an error merely
    // shortens the list.
    UINTN size = name.size() * sizeof(CHAR16);
    if (NvramGetNextInStore(&size, name.data(), &guid, &walk) != EFI_SUCCESS) break;
    names.emplace_back(name.data());
  }
  return names;
}

// The descriptor points into image's own bytes, so image must outlive it, and writes through the
// store show up in image.
NvramStore MemoryStore(fixture::StoreImage& image, UINT8 flags) {
  NvramStore store;
  store.Image = image.Data();
  store.ImageSize = image.Size();
  store.HeaderSize = static_cast<UINT32>(image.FirstRecord());
  store.StoreFlags = flags;
  store.Ops = WorkingCopyOps();
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  return store;
}

LiveRig::LiveRig(const fixture::StoreImage& area, Backing backing, UINT32 startupFlags)
    : image_(area.Image()), scratch_(3 * area.Size()) {
  VarStoreResetState();
  gVarStore.Platform.SmmStatusCode = codes_.SmmProtocol();
  ScratchAttach(&gVarStore.Scratch, scratch_.data(), scratch_.size());
  reclaimIndex_.Attach(&gVarStore.Scratch, area.Size());

  NvramStore live;
  live.Image = image_.data();
  live.ImageSize = image_.size();
  live.HeaderSize = static_cast<UINT32>(area.FirstRecord());
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  if (backing == Backing::Memory) {
    live.Ops = &gVarStore.MemoryOps.Ops;
  } else {
    const bool twoAreas = backing == Backing::TwoAreas;
    twoAreas_ = twoAreas;
    flash_ = std::make_unique<host::NorFlash>(RIG_FLASH_BASE, twoAreas ? 2 * area.Size() : area.Size());
    protocol_ = std::make_unique<host::FlashProtocol>(*flash_);
    WriteArea(MainArea(), area);
    FlashBackedOpsInit(&gVarStore.LiveOps, MainArea(), twoAreas ? BackupArea() : 0, protocol_->Interface(),
                       &gVarStore.Update);
    live.Ops = &gVarStore.LiveOps.Ops;
    const EFI_STATUS loaded = live.Ops->LoadStore(live.Ops, image_.data(), image_.size(), FALSE, &live.HeaderSize);
    EXPECT_FALSE(EfiError(loaded));
    // Drops the setup traffic, so that FlashChanges counts only what the test itself causes.
    flash_->ResetCounters();
  }
  NvramStoreInit(&live);
  NvramStoreTableBuild(&gVarStore.Stores, startupFlags, &live, nullptr);
  codes_.Clear();
}

// The body runs before the members are destroyed, so gVarStore is reset while the buffers it
// points to still exist.
LiveRig::~LiveRig() { VarStoreResetState(); }

// Compares with the area LiveOps has in use rather than MainArea(), because a commit with two
// areas switches to the other one. Needs a flash backing.
bool LiveRig::ImageMatchesFlash() const {
  const auto area = flash_->BytesAt(gVarStore.LiveOps.MainArea, image_.size());
  return std::equal(area.begin(), area.end(), image_.begin());
}

void LiveRig::WriteArea(std::uint64_t area, const fixture::StoreImage& image) {
  const auto bytes = flash_->BytesAt(area, image.Size());
  std::copy(image.Image().begin(), image.Image().end(), bytes.begin());
}

std::unique_ptr<fixture::BootedStore> LiveRig::Reboot() {
  flash_->Faults().Clear();
  flash_->RestorePower();
  // Both areas are passed in their fixed order, whichever is in use, so the load has to choose
  // between them itself.
  return fixture::LoadLiveStore(MainArea(), twoAreas_ ? BackupArea() : 0, protocol_->Interface(), image_.size());
}

void LiveRig::SizeReclaimIndexFor(std::size_t imageSize) { reclaimIndex_.Attach(&gVarStore.Scratch, imageSize); }

std::uint64_t LiveRig::FlashChanges() const { return flash_->Counters().writes + flash_->Counters().erases; }

}  // namespace reclaimtest
