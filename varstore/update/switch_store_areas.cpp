#include "varstore/update/switch_store_areas.h"

#include "platform/memory.h"
#include "varstore/driver_state.h"
#include "varstore/platform_services/smm_pages.h"
#include "varstore/store/store_bounds.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/replacement_area_checks.h"
#include "varstore/update/replacement_room.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace {

struct NewAreas {
  EFI_PHYSICAL_ADDRESS Main;
  EFI_PHYSICAL_ADDRESS Backup;
  UINTN Size;
};

// The default stores are views into the live image. Once the new store is loaded they become
// empty views at the same offsets of its image, so the re-open after the switch still knows
// them as the live store's, and no entry goes on pointing into pages given back. A view that
// a smaller image no longer reaches starts at the image instead: left where it was, the
// re-open would pass it over and it would go on serving the old store's bytes.
void MoveDefaultStores(const NvramStore* live, UINT8* newImage, UINTN newSize) {
  NvramStoreTable& table = gVarStore.Stores;
  for (UINT32 i = 0; i < table.StoreCount && i < NVRAM_STORE_TABLE_SIZE; ++i) {
    NvramStore& entry = table.Stores[i];
    UINTN offset = 0;
    if (&entry == live || entry.StoreFlags != NVRAM_STORE_DEFAULTS_FLAGS) continue;
    if (!NvramImageOffset(live, entry.Image, &offset)) continue;
    if (offset > newSize) offset = 0;
    entry = NvramStore{};
    entry.Image = newImage + offset;
    entry.StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
    NvramStoreInit(&entry);
  }
}

// The live image moves into the grown pages; the old pages go back.
void AdoptGrownImage(NvramStore* live, SmmPages* grown) {
  if (grown->Base == nullptr) return;
  SmmPages& image = gVarStore.Startup.LiveImage;
  if (image.Base == live->Image) SmmPagesFree(gVarStore.Platform.Smst, &image);
  live->Image = grown->Base;
  image = *grown;
  *grown = SmmPages{};
}

// Installs the new areas and loads the live image from them, into the grown pages if there
// are any. The load reads and repairs only the new areas, so the old ones still hold the
// store the old image describes: a failed load puts the old areas and the old image back.
// Left under an image that does not come from them, the new areas would take the next
// write's records at offsets of the old image.
EFI_STATUS LoadNewAreas(NvramStore* live, const NewAreas& areas, SmmPages* grown, const NvramStore& oldStore) {
  FlashBackedOps* ops = &gVarStore.LiveOps;
  const FlashBackedOps oldOps = *ops;
  UINT8* image = grown->Base != nullptr ? grown->Base : live->Image;
  ops->BackupArea = areas.Backup;
  ops->RewriteSwapped = false;
  FlashBackedSetMainArea(ops, areas.Main, image);
  UINT32 headerSize = 0;
  const EFI_STATUS loaded = ops->Ops.LoadStore(&ops->Ops, image, areas.Size, FALSE, &headerSize);
  if (EfiError(loaded)) {
    *ops = oldOps;
    if (image == live->Image) MemCopy(image, oldStore.Image, oldStore.ImageSize);
    return loaded;
  }
  MoveDefaultStores(live, image, areas.Size);
  AdoptGrownImage(live, grown);
  live->ImageSize = areas.Size;
  live->HeaderSize = headerSize;
  NvramStoreInit(live);
  NvramFindFreeSpace(live);
  return EFI_SUCCESS;
}

// The working copy of the old image is taken before the areas change, so nothing after the
// switch can fail for want of it. On an error the live store is as it was and the working
// copy is released.
EFI_STATUS CheckAndLoad(NvramStore* live, const NewAreas& areas, SmmPages* grown, NvramStore* oldStore) {
  EFI_STATUS status = ReplacementCheckAreas(gVarStore.LiveOps.Flash, areas.Main, areas.Backup, areas.Size);
  if (EfiError(status)) return status;
  status = CreateWorkingCopyOf(live, oldStore);
  if (EfiError(status)) return status;
  status = LoadNewAreas(live, areas, grown, *oldStore);
  if (EfiError(status)) ScratchRelease(oldStore->Image);
  return status;
}

}  // namespace

EFI_STATUS EFIAPI SwitchStoreAreas(void*, EFI_PHYSICAL_ADDRESS MainArea, EFI_PHYSICAL_ADDRESS BackupArea,
                                   UINTN AreaSize) {
  NvramStore* live = gVarStore.Stores.Live;
  if (live == nullptr || live->Ops != &gVarStore.LiveOps.Ops) return EFI_UNSUPPORTED;
  if (AreaSize == 0) return EFI_INVALID_PARAMETER;
  const NewAreas areas = {MainArea, BackupArea, AreaSize};
  if (!ReplacementAreasInRegion(gVarStore.Startup.Flash, areas.Main, areas.Backup, areas.Size)) {
    return EFI_SECURITY_VIOLATION;
  }

  SmmPages grown;
  EFI_STATUS status = ReplacementTakeRoom(live->ImageSize, areas.Size, &grown);
  if (EfiError(status)) return status;
  NvramStore oldStore;
  status = CheckAndLoad(live, areas, &grown, &oldStore);
  SmmPagesFree(gVarStore.Platform.Smst, &grown);  // empty once the live store took the pages
  if (EfiError(status)) return status;

  // The new store's own values win; the old store adds only what must survive a re-flash.
  const EFI_STATUS result = CopyVariables(&oldStore, live, KeepIfAny, ProtectedKeepList, PreserveBootOptions);
  ScratchRelease(oldStore.Image);
  ReclaimRefreshDerivedState(live);
  if (gVarStore.StoreImagesChanged != nullptr) gVarStore.StoreImagesChanged(TRUE, TRUE);
  return result;
}
