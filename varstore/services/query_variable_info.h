// QueryVariableInfo: the size of the store a variable with the given attributes goes to, the
// room a write could use after a reclaim, and the largest variable that room takes.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// NON_VOLATILE selects the live store, anything else the volatile store; no other bit
// changes the answer. The figures are those of a compacted copy of the store, so retired
// records count as free; the copy is measured, not built. EFI_INVALID_PARAMETER for
// attributes 0, bits 0x80 and above, runtime access without boot-service access, or a null
// pointer; EFI_UNSUPPORTED when the driver has no such store; else the status the compaction
// would have given, with nothing written.
#include "varstore/store/store_table.h"
#include "varstore/update/scratch_pool.h"

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maximumVariableStorageSize,
                                    UINT64* remainingVariableStorageSize, UINT64* maximumVariableSize);

// QueryVariableInfo over the table it is given; the scratch images a compaction would take
// are taken from `scratch` and given back before it returns.
EFI_STATUS QueryVariableInfoIn(const NvramStoreTable& table, ScratchPool* scratch, UINT32 attributes,
                               UINT64* maximumVariableStorageSize, UINT64* remainingVariableStorageSize,
                               UINT64* maximumVariableSize);
