// What a compaction of a store would leave, found without building it. QueryVariableInfo
// reports the room a write could use after a reclaim on every call, and copying a full store
// record by record costs far more than one SMI may take.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/scratch_pool.h"

// The working copy's RecordsEnd (as an offset from its Image) and GuidCount after CompactStore
// (store, no filter, no post-step).
struct CompactStoreMeasure {
  UINT64 RecordsEnd = 0;
  UINT16 GuidCount = 0;
};

// Walks the store once and adds up, for each variable the compaction would copy (in the same
// order, passing over the same duplicates), the head record the writer would give it and
// the GUID table entry it would add. It fails where the compaction would and with its
// status: no scratch image (it takes the images the compaction takes and gives them back),
// a name longer than the copy's name buffer, a value that cannot be located, a record that
// cannot be represented or does not fit. The store and its descriptor are left as they are;
// the measure is written only on success.
EFI_STATUS MeasureCompactStore(ScratchPool* scratch, const NvramStore* store, CompactStoreMeasure* measure);
