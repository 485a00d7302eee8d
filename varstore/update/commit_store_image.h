// Writing a working copy back as the store: the store is rewritten empty (in the other
// flash area when the platform has two) and every variable of the copy is programmed anew.
#pragma once

#include "varstore/store/nvram_store.h"
#include "varstore/update/flash_ops.h"
#include "varstore/update/update_context.h"

// EFI_SUCCESS or an error. On success the store's descriptor, the default stores that
// point into the live image, the enumeration cursor and the name cache are rebuilt, so no
// pointer into the old image survives. A store without ops: EFI_UNSUPPORTED, unchanged.
EFI_STATUS CommitStoreImage(const UpdateContext* context, NvramStore* store, NvramStore* copy, FlashOps* ops);

// Everything derived from a store's records, rebuilt after they moved: the enumeration
// cursor, the default stores that are views into the live image, the name cache.
void ReclaimRefreshDerivedState(NvramStoreTable* table, NameCache* cache, const NvramStore* store);
