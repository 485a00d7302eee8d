#include "varstore/update/resync_store.h"

#include "varstore/update/area_load.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace {

// After a re-flash the new contents win and only what must survive one is carried over;
// after any other mismatch (damage, a failed rewrite) the old image's variables are merged
// back into what flash now holds.
EFI_STATUS CarryOver(ScratchPool* scratch, NvramStore* copy, NvramStore* store, bool keepOnly) {
  if (keepOnly) return CopyVariables(scratch, copy, store, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  return CopyVariables(scratch, copy, store, nullptr, nullptr, nullptr);
}

}  // namespace

EFI_STATUS ResyncStore(const UpdateContext* context, NvramStore* store) {
  if (store == nullptr || store->Ops == nullptr) return EFI_UNSUPPORTED;
  FlashOps* ops = store->Ops;
  const EFI_STATUS checked = ops->CheckStore(ops, store->Image);
  if (checked == EFI_SUCCESS) return RESYNC_STORE_MATCHES;
  const bool mediaChanged = checked == EFI_MEDIA_CHANGED;

  NvramStore copy;
  EFI_STATUS status = CreateWorkingCopyOf(context->Scratch, store, &copy);
  if (EfiError(status)) return status;

  const EFI_STATUS loaded = ops->LoadStore(ops, store->Image, store->ImageSize, FALSE, &store->HeaderSize);
  if (EfiError(loaded)) {
    ScratchRelease(context->Scratch, copy.Image);
    return loaded;
  }
  NvramStoreInit(store);
  NvramFindFreeSpace(store);

  const bool keepOnly = loaded == LOAD_STORE_RECREATED ? false : mediaChanged;
  status = CarryOver(context->Scratch, &copy, store, keepOnly);
  // The reloaded store could not take the old variables: the old image becomes the store
  // again, every variable written anew.
  if (EfiError(status)) status = CommitStoreImage(context, store, &copy, ops);
  ScratchRelease(context->Scratch, copy.Image);
  if (EfiError(status)) return status;

  ReclaimRefreshDerivedState(context->Stores, context->Cache, store);
  return keepOnly ? RESYNC_STORE_REFLASHED : RESYNC_STORE_MERGED;
}
