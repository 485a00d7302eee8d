// Compaction: the live variables of a store copied into a working copy, each as one head
// record, leaving retired, superseded and half-written records behind. The caller writes
// its new record into the copy and commits it (CommitStoreImage).
#pragma once

#include "varstore/update/copy_variables.h"

// EFI_SUCCESS with *copy filled (the caller releases it); on an error the working copy is
// already released.
EFI_STATUS CompactStore(ScratchPool* scratch, NvramStore* store, RECLAIM_KEEP_FILTER filter, const void* context,
                        RECLAIM_POST_STEP post, NvramStore* copy);
