#include "varstore/update/switch_store_areas.h"

#include "platform/memory.h"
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
#include "varstore/update/update_context.h"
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
void MoveDefaultStores(NvramStoreTable& table, const NvramStore* live, UINT8* newImage, UINTN newSize) {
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
void AdoptGrownImage(const SwitchContext& context, NvramStore* live, SmmPages* grown) {
  if (grown->Base == nullptr) return;
  SmmPages& image = context.Startup->LiveImage;
  if (image.Base == live->Image) SmmPagesFree(context.Update->Platform->Smst, &image);
  live->Image = grown->Base;
  image = *grown;
  *grown = SmmPages{};
}

// Installs the new areas and loads the live image from them, into the grown pages if there
// are any. The load reads and repairs only the new areas, so the old ones still hold the
// store the old image describes: a failed load puts the old areas and the old image back.
// Left under an image that does not come from them, the new areas would take the next
// write's records at offsets of the old image.
EFI_STATUS LoadNewAreas(const SwitchContext& context, NvramStore* live, const NewAreas& areas, SmmPages* grown,
                        const NvramStore& oldStore) {
  FlashBackedOps* ops = context.LiveOps;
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
  MoveDefaultStores(*context.Update->Stores, live, image, areas.Size);
  AdoptGrownImage(context, live, grown);
  live->ImageSize = areas.Size;
  live->HeaderSize = headerSize;
  NvramStoreInit(live);
  NvramFindFreeSpace(live);
  return EFI_SUCCESS;
}

// The working copy of the old image is taken before the areas change, so nothing after the
// switch can fail for want of it. On an error the live store is as it was and the working
// copy is released.
EFI_STATUS CheckAndLoad(const SwitchContext& context, NvramStore* live, const NewAreas& areas, SmmPages* grown,
                        NvramStore* oldStore) {
  ScratchPool* scratch = context.Update->Scratch;
  EFI_STATUS status = ReplacementCheckAreas(scratch, context.LiveOps->Flash, areas.Main, areas.Backup, areas.Size);
  if (EfiError(status)) return status;
  status = CreateWorkingCopyOf(scratch, live, oldStore);
  if (EfiError(status)) return status;
  status = LoadNewAreas(context, live, areas, grown, *oldStore);
  if (EfiError(status)) ScratchRelease(scratch, oldStore->Image);
  return status;
}

EFI_STATUS SwitchLiveStore(const SwitchContext& context, const NewAreas& areas) {
  const UpdateContext* update = context.Update;
  NvramStore* live = update->Stores->Live;
  if (live == nullptr || live->Ops != &context.LiveOps->Ops) return EFI_UNSUPPORTED;
  if (areas.Size == 0) return EFI_INVALID_PARAMETER;
  if (!ReplacementAreasInRegion(context.Startup->Flash, areas.Main, areas.Backup, areas.Size)) {
    return EFI_SECURITY_VIOLATION;
  }

  SmmPages grown;
  EFI_STATUS status = ReplacementTakeRoom(update, &context.Startup->ScratchPool, live->ImageSize, areas.Size, &grown);
  if (EfiError(status)) return status;
  NvramStore oldStore;
  status = CheckAndLoad(context, live, areas, &grown, &oldStore);
  SmmPagesFree(update->Platform->Smst, &grown);  // empty once the live store took the pages
  if (EfiError(status)) return status;

  // The new store's own values win; the old store adds only what must survive a re-flash.
  const EFI_STATUS result =
      CopyVariables(update->Scratch, &oldStore, live, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  ScratchRelease(update->Scratch, oldStore.Image);
  ReclaimRefreshDerivedState(update->Stores, update->Cache, live);
  if (context.ImagesChanged != nullptr) context.ImagesChanged(context.ImagesChangedContext, TRUE, TRUE);
  return result;
}

}  // namespace

EFI_STATUS SwitchLiveStoreAreas(const SwitchContext* context, EFI_PHYSICAL_ADDRESS mainArea,
                                EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize) {
  return SwitchLiveStore(*context, NewAreas{mainArea, backupArea, areaSize});
}
