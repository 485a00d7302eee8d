#include "varstore/update/compact_store.h"

#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

EFI_STATUS CompactStore(NvramStore* store, RECLAIM_KEEP_FILTER filter, const void* context, RECLAIM_POST_STEP post,
                        NvramStore* copy) {
  EFI_STATUS status = CreateWorkingCopy(copy, store->ImageSize, store->HeaderSize, store->StoreFlags);
  if (EfiError(status)) return status;
  status = CopyVariables(store, copy, filter, context, post);
  if (EfiError(status)) {
    ScratchRelease(copy->Image);
    *copy = NvramStore{};
  }
  return status;
}
