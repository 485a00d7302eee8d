#include "varstore/update/commit_store_image.h"

#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"
#include "varstore/update/copy_variables.h"

void ReclaimRefreshDerivedState(NvramStoreTable* table, NameCache* cache, const NvramStore* store) {
  table->Cursor = 0;
  if (store == table->Live) NvramReopenDefaultStores(table);
  NameCacheRebuild(cache, table);
}

// With a backup area the old store stays usable in the other area until EndRewrite
// retires it, so a failure anywhere before that falls back to it. With one area the old
// store is gone once BeginRewrite erased it: a failed copy leaves the variables copied so
// far, and the rest live on only in the working copy.
EFI_STATUS CommitStoreImage(const UpdateContext* context, NvramStore* store, NvramStore* copy, FlashOps* ops) {
  if (ops == nullptr) return EFI_UNSUPPORTED;
  if (ops->BeginRewrite != nullptr) {
    const EFI_STATUS begun = ops->BeginRewrite(ops, store->Image, store->ImageSize);
    if (EfiError(begun)) return begun;
    NvramStoreInit(store);
  }
  const EFI_STATUS copied = CopyVariables(context->Scratch, copy, store, nullptr, nullptr, nullptr);
  EFI_STATUS result = copied;
  if (ops->EndRewrite != nullptr) {
    result = ops->EndRewrite(ops, EfiError(copied) ? TRUE : FALSE, store->Image);
    if (EfiError(copied)) return copied;
    if (EfiError(result)) {
      ops->EndRewrite(ops, TRUE, store->Image);
      return result;
    }
  } else if (EfiError(copied)) {
    return copied;
  }
  ReclaimRefreshDerivedState(context->Stores, context->Cache, store);
  return result;
}
