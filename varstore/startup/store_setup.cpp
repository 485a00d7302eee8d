#include "varstore/startup/store_setup.h"

#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/memory.h"
#include "platform/smm_system_table.h"
#include "varstore/driver_state.h"
#include "varstore/platform_services/smm_pages.h"
#include "varstore/startup/configuration_table.h"
#include "varstore/startup/flash_region.h"
#include "varstore/startup/store_hob.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"
#include "varstore/update/area_load.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/reset_to_defaults.h"

namespace {

NVRAM_FLASH_INTERFACE* LocateFlashInterface() {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  if (smst == nullptr || smst->SmmLocateProtocol == nullptr) return nullptr;
  void* interface = nullptr;
  if (EfiError(smst->SmmLocateProtocol(&NVRAM_FLASH_PROTOCOL_GUID, nullptr, &interface)) || interface == nullptr) {
    return nullptr;
  }
  NVRAM_FLASH_INTERFACE* flash = nullptr;
  const auto* protocol = static_cast<const NVRAM_FLASH_PROTOCOL*>(interface);
  if (protocol->GetInterface == nullptr || EfiError(protocol->GetInterface(&flash))) return nullptr;
  return flash;
}

// Loads the live image from flash, or leaves it an erased memory image without a flash area.
EFI_STATUS LoadLiveImage(const StoreHob& hob, NvramStore* live) {
  UINT8* image = gVarStore.Startup.LiveImage.Base;
  live->Image = image;
  live->ImageSize = gVarStore.Startup.LiveImage.Size;
  live->HeaderSize = 0;
  if (hob.Hob == nullptr) {
    MemFill(image, 0xFF, live->ImageSize);
    return EFI_SUCCESS;
  }
  NVRAM_FLASH_INTERFACE* flash = LocateFlashInterface();
  if (flash == nullptr) return EFI_NOT_FOUND;
  FlashBackedOps* ops = &gVarStore.LiveOps;
  FlashBackedOpsInit(ops, hob.MainArea, hob.BackupArea, flash, &gVarStore.Update);
  const BOOLEAN noRepair = (gVarStore.Stores.StartupFlags & STARTUP_MEMORY_ONLY) != 0 ? TRUE : FALSE;
  const EFI_STATUS status = ops->Ops.LoadStore(&ops->Ops, image, live->ImageSize, noRepair, &live->HeaderSize);
  // Re-created empty (3) and taken into use (5) are successes.
  return EfiError(status) ? status : EFI_SUCCESS;
}

// The start-up rebuild: asked for by the flags, or forced when the live store holds no
// standard defaults. Its outcome is not an error of the set-up: the store stays as the
// reset left it.
void RebuildFromDefaultsIfAsked(NvramStore* live, const StoreHob& hob) {
  NvramStore probe{};
  const bool defaultsMissing = NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, live, &probe) == nullptr;
  UINT32& flags = gVarStore.Stores.StartupFlags;
  if (defaultsMissing) flags |= STARTUP_REBUILD_DEFAULTS;
  if ((flags & STARTUP_REBUILD_DEFAULTS) == 0) return;
  ResetToDefaults(&gVarStore.Update, live, defaultsMissing ? TRUE : FALSE, RESET_TO_DEFAULTS_STARTUP_MODE);
  flags &= ~STARTUP_REBUILD_DEFAULTS;
  if (hob.Hob != nullptr) NvramStoreHobSetFlags(hob, hob.StartupFlags & ~STARTUP_REBUILD_DEFAULTS);
}

EFI_STATUS SetUpLiveStore(const StoreHob& hob) {
  UINTN size = NVRAM_DEFAULT_LIVE_SIZE;
  if (hob.Hob != nullptr) {
    gVarStore.Stores.StartupFlags = hob.StartupFlags;
    if (hob.MainArea == 0 || hob.AreaSize == 0) return EFI_INVALID_PARAMETER;
    NvramQueryFlashRegion(hob.MainArea, hob.BackupArea, hob.AreaSize);
    size = hob.AreaSize;
  } else {
    gVarStore.Stores.StartupFlags = STARTUP_MEMORY_ONLY;
  }
  if (!SmmPagesAllocate(gVarStore.Platform.Smst, size, &gVarStore.Startup.LiveImage)) return EFI_OUT_OF_RESOURCES;
  gVarStore.Startup.LiveImage.Size = size;

  NvramStore live{};
  const EFI_STATUS status = LoadLiveImage(hob, &live);
  if (EfiError(status)) return status;
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  live.Ops = (gVarStore.Stores.StartupFlags & STARTUP_MEMORY_ONLY) != 0 || hob.Hob == nullptr
                 ? &gVarStore.MemoryOps.Ops
                 : &gVarStore.LiveOps.Ops;
  NvramStoreInit(&live);
  // The reset compares the records it would keep with those the store holds, so it needs
  // to know where they end; without that it rewrites an unchanged store at every boot.
  NvramFindFreeSpace(&live);
  RebuildFromDefaultsIfAsked(&live, hob);
  NvramStoreTableBuild(&gVarStore.Stores, gVarStore.Stores.StartupFlags, &live, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS SetUpVolatileStore() {
  SmmPages& pages = gVarStore.Startup.VolatileImage;
  if (!SmmPagesAllocate(gVarStore.Platform.Smst, NVRAM_VOLATILE_SIZE, &pages)) return EFI_OUT_OF_RESOURCES;
  pages.Size = NVRAM_VOLATILE_SIZE;
  MemFill(pages.Base, 0xFF, pages.Size);
  NvramStore store{};
  store.Image = pages.Base;
  store.ImageSize = pages.Size;
  store.HeaderSize = 0;
  store.Ops = &gVarStore.MemoryOps.Ops;
  store.StoreFlags = 0;
  NvramStoreInit(&store);
  gVarStore.Stores.Volatile = NvramStoreTableAppend(&gVarStore.Stores, &store);
  return gVarStore.Stores.Volatile != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The cache gets a node for every variable record the stores can hold, so no name falls back
// to the walk while the stores keep their sizes. Where SMRAM has no room for that, the cache
// takes the 64 KiB pool of 1,170 nodes instead, and names beyond them are found by the walk;
// without even that the driver runs without a name cache. The index lies behind the node
// pool in the same pages. The cache is filled once, when the boot images have been taken over
// and the store table is final; the one step that reads variables before that (the Secure
// Boot start-up) walks the stores without it.
void SetUpNameCache() {
  SmmPages& pages = gVarStore.Startup.NameCachePool;
  const UINTN nodes[] = {NameCacheNodesFor(&gVarStore.Stores), NAME_CACHE_POOL_NODES};
  for (const UINTN count : nodes) {
    const UINTN bytes = NameCacheBytes(count);
    if (bytes == 0 || !SmmPagesAllocate(gVarStore.Platform.Smst, bytes, &pages)) continue;
    NameCacheAttach(&gVarStore.Cache, pages.Base, bytes, count);
    return;
  }
}

// The copies' index is sized from the same largest store. Without it the copies walk the
// stores, so a machine short of SMRAM still works, only slower.
void AllocateReclaimIndex(UINTN slotSize) {
  SmmPages& pages = gVarStore.Startup.ReclaimIndex;
  SmmPagesFree(gVarStore.Platform.Smst, &pages);
  ReclaimIndexAttach(&gVarStore.Scratch.Index, nullptr, 0);
  const UINTN bytes = ReclaimIndexBytes(slotSize);
  if (!SmmPagesAllocate(gVarStore.Platform.Smst, bytes, &pages)) return;
  pages.Size = bytes;
  ReclaimIndexAttach(&gVarStore.Scratch.Index, pages.Base, slotSize);
}

bool AllocateScratch(UINTN slotSize) {
  SmmPages& pages = gVarStore.Startup.ScratchPool;
  if (slotSize > ~UINTN{0} / SCRATCH_SLOTS ||
      !SmmPagesAllocate(gVarStore.Platform.Smst, SCRATCH_SLOTS * slotSize, &pages))
    return false;
  pages.Size = SCRATCH_SLOTS * slotSize;
  ScratchAttach(&gVarStore.Scratch, pages.Base, pages.Size);
  AllocateReclaimIndex(slotSize);
  return true;
}

// The update engine needs three buffers the size of the largest store it writes.
EFI_STATUS GrowScratchToLargestStore(UINTN baseSize) {
  UINTN largest = baseSize;
  const NvramStoreTable& table = gVarStore.Stores;
  for (UINT32 i = 0; i < table.StoreCount; ++i) {
    const NvramStore& s = table.Stores[i];
    if ((s.StoreFlags & NVRAM_STORE_DEFAULTS) == 0 && s.ImageSize > largest) largest = s.ImageSize;
  }
  if (largest == baseSize) return EFI_SUCCESS;
  SmmPagesFree(gVarStore.Platform.Smst, &gVarStore.Startup.ScratchPool);
  ScratchAttach(&gVarStore.Scratch, nullptr, 0);
  return AllocateScratch(largest) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS NvramStoreSetup() {
  const StoreHob hob =
      NvramFindStoreHob(SystemConfigurationTable(gVarStore.Platform.SystemTable, &EFI_HOB_LIST_GUID));
  UINTN baseSize = NVRAM_DEFAULT_LIVE_SIZE;
  if (hob.Hob != nullptr) baseSize = hob.AreaSize > NVRAM_MIN_BASE_SIZE ? hob.AreaSize : NVRAM_MIN_BASE_SIZE;

  gVarStore.Stores = NvramStoreTable{};
  ScratchAttach(&gVarStore.Scratch, nullptr, 0);
  if (!AllocateScratch(baseSize)) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS status = SetUpLiveStore(hob);
  if (EfiError(status)) return status;
  status = SetUpVolatileStore();
  if (EfiError(status)) return status;
  SetUpNameCache();
  return GrowScratchToLargestStore(baseSize);
}
