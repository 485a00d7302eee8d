/*
 * Makes a working copy with the source's image size, header size and flags, then fills it through
 * CopyVariables.
 */
#include "varstore/update/compact_store.h"

#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

EFI_STATUS CompactStore(ScratchPool* scratch, NvramStore* store, RECLAIM_KEEP_FILTER filter, const void* context,
                        RECLAIM_POST_STEP post, NvramStore* copy) {
  EFI_STATUS status = CreateWorkingCopy(scratch, copy, store->ImageSize, store->HeaderSize, store->StoreFlags);
  if (EfiError(status)) return status;
  status = CopyVariables(scratch, store, copy, filter, context, post);
  if (EfiError(status)) {
    // The descriptor is reset too, so it keeps no pointer to the released image.
    ScratchRelease(scratch, copy->Image);
    *copy = NvramStore{};
  }
  return status;
}
