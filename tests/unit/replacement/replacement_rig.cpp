/*
 * Builds a small firmware machine around the global gVarStore and reads variables back from it for
 * the tests. The constructor fills the fake flash part, loads the live store from it as start-up
 * would, then adds the volatile store, name cache and mailbox; the destructor hands the pages back
 * and checks the books. ValueIn looks into one store, while Visible goes through the store table
 * and cache. Since the driver state is global and reset at both ends, only one rig can be in use
 * at a time.
 */
#include "tests/unit/replacement/replacement_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "varstore/platform_services/smm_pages.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace replacementtest {
namespace {

constexpr std::size_t VOLATILE_SIZE = 0x1000;

// The lookups take a bare pointer, and a string_view need not end in a terminator, so the name is
// copied with one added: u"PK" becomes three units with nothing after them.
std::vector<CHAR16> Exact(std::u16string_view name) {
  std::vector<CHAR16> units(name.begin(), name.end());
  units.push_back(u'\0');
  return units;
}

}  // namespace

std::optional<Bytes> ValueIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid) {
  const auto exact = Exact(name);
  // A record lies inside its store's image, so a buffer of the image size holds any value. An
  // empty value comes back as empty Bytes, which differs from the nullopt for a missing variable.
  Bytes data(store.ImageSize);
  UINTN size = data.size();
  const EFI_STATUS status =
      NvramGetVariableInStore(exact.data(), &guid, nullptr, &size, data.data(), &store, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  EXPECT_EQ(status, EFI_SUCCESS);
  data.resize(size);
  return data;
}

fixture::Head Global(std::u16string name, Bytes data) {
  return {.Name = std::move(name), .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = std::move(data)};
}

fixture::Head Vendor(std::u16string name, Bytes data) {
  return {.Name = std::move(name), .Guid = VENDOR_GUID, .Data = std::move(data)};
}

fixture::StoreImage Area(const std::vector<fixture::Head>& variables, std::size_t size,
                         const fixture::AreaHeader& header) {
  fixture::StoreImage area = fixture::AreaImage(size, header);
  for (const fixture::Head& head : variables) area.Add(head);
  return area;
}

fixture::StoreImage LiveArea(const std::vector<fixture::Head>& extra) {
  std::vector<fixture::Head> variables = {Global(u"PK", {1}), Global(u"KEK", {2}), Global(u"BootOrder", {0x01, 0x00}),
                                          Global(u"Boot0001", {3}), Vendor(u"Other", {5})};
  variables.insert(variables.end(), extra.begin(), extra.end());
  return Area(variables);
}

// PK is left out because the new store brings its own, whose value the callers check themselves.
// "Other" has to be gone, which shows that unprotected variables are not copied.
void ExpectCarriedOver(const NvramStore& store) {
  EXPECT_EQ(ValueIn(store, u"KEK", EFI_GLOBAL_VARIABLE_GUID), Bytes{2});
  EXPECT_EQ(ValueIn(store, u"BootOrder", EFI_GLOBAL_VARIABLE_GUID), (Bytes{0x01, 0x00}));
  EXPECT_EQ(ValueIn(store, u"Boot0001", EFI_GLOBAL_VARIABLE_GUID), Bytes{3});
  EXPECT_EQ(ValueIn(store, u"Other", VENDOR_GUID), std::nullopt);
}

ReplacementRig::ReplacementRig(const fixture::StoreImage& liveArea, bool withBackup, UINT32 startupFlags)
    : volatileImage_(VOLATILE_SIZE, 0xFF), cachePool_(NameCacheBytes(NAME_CACHE_POOL_NODES) / sizeof(UINT64) + 1) {
  VarStoreResetState();
  gVarStore.Platform.Smst = smst_.Table();
  gVarStore.Platform.SmmStatusCode = codes_.SmmProtocol();
  gVarStore.Startup.Flash = FlashRegion{FLASH_BASE, FLASH_SIZE, true};

  StartupState& startup = gVarStore.Startup;
  // The pool is three images long: an area of 0x2000 bytes gives 0x6000, or six pages. The tests
  // count on this factor when they work out page totals and when they take three slots to exhaust
  // the pool.
  EXPECT_TRUE(SmmPagesAllocate(gVarStore.Platform.Smst, 3 * liveArea.Size(), &startup.ScratchPool));
  ScratchAttach(&gVarStore.Scratch, startup.ScratchPool.Base, startup.ScratchPool.Size);
  EXPECT_TRUE(SmmPagesAllocate(gVarStore.Platform.Smst, liveArea.Size(), &startup.LiveImage));

  // The area must be in flash before LoadStore reads it below. LoadStore in turn supplies the
  // image and HeaderSize that NvramStoreInit starts from.
  WriteFlash(OLD_MAIN, liveArea.Image());
  FlashBackedOpsInit(&gVarStore.LiveOps, OLD_MAIN, withBackup ? OLD_BACKUP : 0, protocol_.Interface(),
                     &gVarStore.Update);
  NvramStore live;
  live.Image = startup.LiveImage.Base;
  live.ImageSize = liveArea.Size();
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  live.Ops = &gVarStore.LiveOps.Ops;
  EXPECT_FALSE(EfiError(live.Ops->LoadStore(live.Ops, live.Image, live.ImageSize, FALSE, &live.HeaderSize)));
  NvramStoreInit(&live);

  NvramStore volatileStore;
  volatileStore.Image = volatileImage_.data();
  volatileStore.ImageSize = volatileImage_.size();
  volatileStore.Ops = &gVarStore.MemoryOps.Ops;
  NvramStoreInit(&volatileStore);
  NvramStoreTableBuild(&gVarStore.Stores, startupFlags, &live, &volatileStore);
  NameCacheAttach(&gVarStore.Cache, reinterpret_cast<UINT8*>(cachePool_.data()), cachePool_.size() * sizeof(UINT64),
                  NAME_CACHE_POOL_NODES);
  NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);

  // The mailbox buffers get the size of the first live store and are not resized later, so a
  // switch to a larger area leaves them too small.
  mailboxLive_.assign(live.ImageSize, 0);
  mailboxVolatile_.assign(VOLATILE_SIZE, 0);
  gVarStore.Mailbox = MailboxSyncTargets{mailboxLive_.data(),     mailboxLive_.size(), mailboxVolatile_.data(),
                                         mailboxVolatile_.size(), live.HeaderSize,     mailboxStatus_};
  // Loading the store has already touched the flash, so the counters restart here and tests see
  // only their own accesses.
  flash_.ResetCounters();
}

ReplacementRig::~ReplacementRig() {
  // Both frees go through gVarStore.Platform.Smst, so they come before the final reset, and before
  // the count of blocks still in use.
  SmmPagesFree(gVarStore.Platform.Smst, &gVarStore.Startup.LiveImage);
  SmmPagesFree(gVarStore.Platform.Smst, &gVarStore.Startup.ScratchPool);
  EXPECT_EQ(smst_.BlocksInUse(), 0u) << "SMM pages leaked";
  EXPECT_EQ(smst_.BadFrees, 0);
  EXPECT_EQ(smst_.BadAllocations, 0);
  EXPECT_EQ(flash_.SetBitFaults().count, 0u);
  VarStoreResetState();
}

std::optional<Bytes> ReplacementRig::Visible(std::u16string_view name, const EFI_GUID& guid) const {
  const auto exact = Exact(name);
  UINTN nameLength = 0;
  NvramVariableHit hit;
  if (!NvramFindVariable(&gVarStore.Stores, &gVarStore.Cache, exact.data(), &guid, &nameLength, &hit, nullptr))
    return std::nullopt;
  Bytes data(hit.Store->ImageSize);
  UINTN size = data.size();
  EXPECT_EQ(NvramReadRecordData(hit.Head, nameLength, nullptr, &size, data.data(), hit.Store), EFI_SUCCESS);
  data.resize(size);
  return data;
}

void ReplacementRig::WriteFlash(std::uint64_t address, const Bytes& bytes) {
  const auto target = flash_.BytesAt(address, bytes.size());
  std::copy(bytes.begin(), bytes.end(), target.begin());
}

bool ReplacementRig::ImageMatchesFlash() {
  const auto area = flash_.BytesAt(gVarStore.LiveOps.MainArea, Live()->ImageSize);
  return std::equal(area.begin(), area.end(), Live()->Image);
}

// Loads a second store from flash and leaves the live one in gVarStore.Stores alone. Booted stays
// on the heap because its store points at its own ops and image; moving the object would leave the
// ops pointer behind.
std::unique_ptr<ReplacementRig::Booted> ReplacementRig::Reboot(std::uint64_t main, std::uint64_t backup,
                                                               std::size_t size) {
  flash_.Faults().Clear();
  flash_.RestorePower();
  auto owned = std::make_unique<Booted>();
  Booted& booted = *owned;
  FlashBackedOpsInit(&booted.ops, main, backup, protocol_.Interface(), &gVarStore.Update);
  booted.image.assign(size, 0);
  booted.store.Image = booted.image.data();
  booted.store.ImageSize = size;
  booted.store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  booted.store.Ops = &booted.ops.Ops;
  booted.loaded =
      booted.ops.Ops.LoadStore(&booted.ops.Ops, booted.store.Image, size, FALSE, &booted.store.HeaderSize);
  NvramStoreInit(&booted.store);
  NvramFindFreeSpace(&booted.store);
  return owned;
}

}  // namespace replacementtest
