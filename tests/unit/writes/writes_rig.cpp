/*
 * Builds a live and a volatile variable store, in memory or on a simulated NOR flash, and wires
 * them into the global gVarStore, so that tests call the real services. The constructor resets
 * that state, then sets up scratch memory, both stores, their table and last the name cache, which
 * is filled from the table. Requests enter through the full front end or straight into the core,
 * and values come back through the service or through a walk of the stores. As gVarStore is
 * shared, only one rig may exist at a time.
 */
#include "tests/unit/writes/writes_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "varstore/services/get_variable.h"
#include "varstore/services/set_variable.h"
#include "varstore/services/set_variable_core.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/flash_status_codes.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace writestest {

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

WritesRig::WritesRig(const fixture::StoreImage& area, RigConfig config)
    : live_image_(area.Image()), volatile_image_(config.volatileSize, 0xFF) {
  VarStoreResetState();
  gVarStore.Platform.SmmStatusCode = codes_.SmmProtocol();
  gVarStore.Platform.Smst = pool_.Table();
  gVarStore.Platform.BoardPorts = host::BoardPorts::Table();
  // One slot holds the larger of the two images. With a live store of 0x2000 and a volatile one of
  // 0x800 the default scratch is 3 * 0x2000 = 0x6000 bytes.
  const std::size_t slot = std::max(live_image_.size(), volatile_image_.size());
  scratch_.assign(config.scratchSize != 0 ? config.scratchSize : 3 * slot, 0);
  ScratchAttach(&gVarStore.Scratch, scratch_.data(), scratch_.size());
  reclaim_index_.Attach(&gVarStore.Scratch, slot);

  NvramStore live;
  live.Image = live_image_.data();
  live.ImageSize = live_image_.size();
  live.HeaderSize = static_cast<UINT32>(area.FirstRecord());
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  if (config.backing == Backing::Memory) {
    live.Ops = &gVarStore.MemoryOps.Ops;
  } else {
    two_areas_ = config.backing == Backing::TwoAreas;
    flash_ = std::make_unique<host::NorFlash>(RIG_FLASH_BASE, two_areas_ ? 2 * area.Size() : area.Size());
    protocol_ = std::make_unique<host::FlashProtocol>(*flash_);
    // Has to precede LoadStore, which reads the area back through the flash protocol.
    WriteArea(MainArea(), area);
    FlashBackedOpsInit(&gVarStore.LiveOps, MainArea(), two_areas_ ? BackupArea() : 0, protocol_->Interface(),
                       &gVarStore.Update);
    live.Ops = &gVarStore.LiveOps.Ops;
    const EFI_STATUS loaded = live.Ops->LoadStore(live.Ops, live.Image, live.ImageSize, FALSE, &live.HeaderSize);
    EXPECT_FALSE(EfiError(loaded));
    // Leaves out the accesses of the setup, so a test counts only its own.
    flash_->ResetCounters();
  }
  NvramStoreInit(&live);

  NvramStore volatileStore;
  volatileStore.Image = volatile_image_.data();
  volatileStore.ImageSize = volatile_image_.size();
  volatileStore.Ops = &gVarStore.MemoryOps.Ops;
  NvramStoreInit(&volatileStore);
  NvramStoreTableBuild(&gVarStore.Stores, config.startupFlags, &live, &volatileStore);
  // Goes through the store table and therefore has to follow its build.
  NvramFindFreeSpace(gVarStore.Stores.Volatile);

  if (config.nameCache) {
    // Elements of UINT64 keep the pool aligned for the nodes. The division rounds down and the + 1
    // makes up for it: 100 bytes would give 13 elements, or 104 bytes.
    cache_pool_.assign(NameCacheBytes(NAME_CACHE_POOL_NODES) / sizeof(UINT64) + 1, 0);
    NameCacheAttach(&gVarStore.Cache, reinterpret_cast<UINT8*>(cache_pool_.data()),
                    cache_pool_.size() * sizeof(UINT64), NAME_CACHE_POOL_NODES);
    NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);
  }
  // Drops the codes reported during setup, so that Rewrites starts from zero.
  codes_.Clear();
}

// gVarStore points into buffers this rig owns. The reset runs before the members are destroyed and
// so leaves no pointer to freed memory behind.
WritesRig::~WritesRig() { VarStoreResetState(); }

EFI_STATUS WritesRig::Set(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  const auto exact = Name(name);
  const Bytes copy = data;  // a buffer of exactly the data's size
  return SetVariable(exact.data(), &guid, attributes, copy.size(), copy.empty() ? nullptr : copy.data());
}

EFI_STATUS WritesRig::Core(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  const auto exact = Name(name);
  const Bytes copy = data;
  // Bypasses the hooks, the board steps and the mailbox copies of the front end.
  return SetVariableCore(&gVarStore.Services, exact.data(), &guid, attributes, copy.size(),
                         copy.empty() ? nullptr : copy.data());
}

std::optional<Bytes> WritesRig::Get(std::u16string_view name, const EFI_GUID& guid) const {
  const auto exact = Name(name);
  UINTN size = 0;
  // The first call passes no buffer and asks for the size. An empty value already succeeds here,
  // while any other must answer EFI_BUFFER_TOO_SMALL and is then read into a buffer of exactly
  // that size.
  EFI_STATUS status = GetVariable(exact.data(), &guid, nullptr, &size, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  Bytes data(size);
  if (size != 0) {
    EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
    status = GetVariable(exact.data(), &guid, nullptr, &size, data.data());
  }
  EXPECT_EQ(status, EFI_SUCCESS);
  return data;
}

std::optional<UINT32> WritesRig::Attributes(std::u16string_view name, const EFI_GUID& guid) const {
  const auto exact = Name(name);
  UINTN size = 0;
  UINT32 attributes = 0;
  // A size of 0 makes this fail for any value that is not empty, so the method relies on the
  // attributes being filled in along with EFI_BUFFER_TOO_SMALL.
  const EFI_STATUS status = GetVariable(exact.data(), &guid, &attributes, &size, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  return attributes;
}

std::optional<Bytes> WritesRig::WalkGet(std::u16string_view name, const EFI_GUID& guid) const {
  const NvramStoreTable& table = gVarStore.Stores;
  // The first store in table order that has the name wins, and the name cache is not consulted.
  for (UINT32 i = 0; i < table.StoreCount; ++i) {
    if (auto value = ValueIn(table.Stores[i], name, guid)) return value;
  }
  return std::nullopt;
}

std::size_t WritesRig::Rewrites() const { return codes_.Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_REWRITE); }

void WritesRig::WriteArea(std::uint64_t area, const fixture::StoreImage& image) {
  // Puts the bytes straight into the flash contents without the protocol, as if they had been
  // there before startup.
  const auto bytes = flash_->BytesAt(area, image.Size());
  std::copy(image.Image().begin(), image.Image().end(), bytes.begin());
}

bool WritesRig::ImageMatchesFlash() const {
  const auto area = flash_->BytesAt(gVarStore.LiveOps.MainArea, live_image_.size());
  return std::equal(area.begin(), area.end(), live_image_.begin());
}

std::unique_ptr<fixture::BootedStore> WritesRig::Reboot() {
  // Injected faults and a power cut would otherwise hit the load as well. Needs a flash-backed
  // rig, since flash_ is null for the memory store.
  flash_->Faults().Clear();
  flash_->RestorePower();
  return fixture::LoadLiveStore(MainArea(), two_areas_ ? BackupArea() : 0, protocol_->Interface(),
                                live_image_.size());
}

}  // namespace writestest
