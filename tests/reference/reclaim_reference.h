// The reclaim algorithms as they stood before compaction was made linear: each variable is
// found again by name in the source and the destination is asked whether it holds it, both
// by walking the store. Kept verbatim so the equivalence tests can run them beside the
// driver's and compare images, statuses and flash calls, and the benchmarks can show what
// the fast paths save.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/flash_ops.h"
#include "varstore/update/update_context.h"

namespace reference {

EFI_STATUS CopyVariable(ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid, NvramStore* source,
                        NvramStore* destination);
EFI_STATUS CopyVariables(ScratchPool* scratch, NvramStore* source, NvramStore* destination,
                         RECLAIM_KEEP_FILTER filter, const void* context, RECLAIM_POST_STEP post);
EFI_STATUS CompactStore(ScratchPool* scratch, NvramStore* store, RECLAIM_KEEP_FILTER filter, const void* context,
                        RECLAIM_POST_STEP post, NvramStore* copy);
EFI_STATUS CommitStoreImage(const UpdateContext* context, NvramStore* store, NvramStore* copy, FlashOps* ops);
EFI_STATUS ResyncStore(const UpdateContext* context, NvramStore* store);
// QueryVariableInfo as it stood before it measured instead of building: the store the
// attributes choose is compacted into a scratch image and the copy's descriptor is read.
EFI_STATUS QueryVariableInfo(const NvramStoreTable& table, ScratchPool* scratch, UINT32 attributes,
                             UINT64* maximumVariableStorageSize, UINT64* remainingVariableStorageSize,
                             UINT64* maximumVariableSize);

}  // namespace reference
