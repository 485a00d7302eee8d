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

std::vector<CHAR16> Name(std::u16string_view text) {
  std::vector<CHAR16> units(text.size() + 1, u'\0');
  std::copy(text.begin(), text.end(), units.begin());
  return units;
}

std::optional<Bytes> ValueIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid) {
  const auto exact = Name(name);
  UINTN size = 0;
  EFI_STATUS status = NvramGetVariableInStore(exact.data(), &guid, nullptr, &size, nullptr, &store, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  Bytes data(size);
  if (size != 0) status = NvramGetVariableInStore(exact.data(), &guid, nullptr, &size, data.data(), &store, nullptr);
  EXPECT_EQ(status, EFI_SUCCESS);
  return data;
}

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
    UINTN size = name.size() * sizeof(CHAR16);
    if (NvramGetNextInStore(&size, name.data(), &guid, &walk) != EFI_SUCCESS) break;
    names.emplace_back(name.data());
  }
  return names;
}

std::size_t RecordCount(const NvramStore& store) {
  std::size_t count = 0;
  const UINT8* record = store.FirstRecord;
  if (!NvarIsRecord(record, &store)) return 0;
  for (; record != nullptr; record = NvramNextRecord(record, &store)) ++count;
  return count;
}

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

fixture::StoreImage DefaultsImage(const std::vector<fixture::Head>& records, std::size_t size) {
  fixture::StoreImage image(size);
  for (const fixture::Head& head : records) image.Add(head);
  return image;
}

fixture::Head DefaultsVariable(std::u16string name, const fixture::StoreImage& image) {
  return fixture::Head{.Name = std::move(name), .Guid = NVRAM_DEFAULTS_GUID, .Data = image.Image()};
}

LiveRig::LiveRig(const fixture::StoreImage& area, Backing backing, UINT32 startupFlags)
    : image_(area.Image()), scratch_(3 * area.Size()) {
  VarStoreResetState();
  gVarStore.Platform.SmmStatusCode = codes_.SmmProtocol();
  ScratchAttach(scratch_.data(), scratch_.size());

  NvramStore live;
  live.Image = image_.data();
  live.ImageSize = image_.size();
  live.HeaderSize = static_cast<UINT32>(area.FirstRecord());
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  if (backing == Backing::Memory) {
    live.Ops = WorkingCopyOps();
  } else {
    const bool twoAreas = backing == Backing::TwoAreas;
    twoAreas_ = twoAreas;
    flash_ = std::make_unique<host::NorFlash>(RIG_FLASH_BASE, twoAreas ? 2 * area.Size() : area.Size());
    protocol_ = std::make_unique<host::FlashProtocol>(*flash_);
    WriteArea(MainArea(), area);
    FlashBackedOpsInit(&gVarStore.LiveOps, MainArea(), twoAreas ? BackupArea() : 0, protocol_->Interface());
    live.Ops = &gVarStore.LiveOps.Ops;
    const EFI_STATUS loaded = live.Ops->LoadStore(live.Ops, image_.data(), image_.size(), FALSE, &live.HeaderSize);
    EXPECT_FALSE(EfiError(loaded));
    flash_->ResetCounters();
  }
  NvramStoreInit(&live);
  NvramStoreTableBuild(&gVarStore.Stores, startupFlags, &live, nullptr);
  codes_.Clear();
}

LiveRig::~LiveRig() { VarStoreResetState(); }

bool LiveRig::ImageMatchesFlash() const {
  const auto area = flash_->BytesAt(gVarStore.LiveOps.MainArea, image_.size());
  return std::equal(area.begin(), area.end(), image_.begin());
}

void LiveRig::WriteArea(std::uint64_t area, const fixture::StoreImage& image) {
  const auto bytes = flash_->BytesAt(area, image.Size());
  std::copy(image.Image().begin(), image.Image().end(), bytes.begin());
}

std::unique_ptr<LiveRig::Booted> LiveRig::Reboot() {
  flash_->Faults().Clear();
  flash_->RestorePower();
  auto booted = std::make_unique<Booted>();
  FlashBackedOpsInit(&booted->ops, MainArea(), twoAreas_ ? BackupArea() : 0, protocol_->Interface());
  booted->image.assign(image_.size(), 0);
  NvramStore& store = booted->store;
  store.Image = booted->image.data();
  store.ImageSize = booted->image.size();
  store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  store.Ops = &booted->ops.Ops;
  booted->loaded = store.Ops->LoadStore(store.Ops, store.Image, store.ImageSize, FALSE, &store.HeaderSize);
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  return booted;
}

std::uint64_t LiveRig::FlashChanges() const { return flash_->Counters().writes + flash_->Counters().erases; }

}  // namespace reclaimtest
