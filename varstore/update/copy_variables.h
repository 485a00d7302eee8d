// Copying variables from one store into another: the step every reclaim is built from.
// Each variable arrives in the destination as one head record holding its current value,
// so retired records, superseded updates and half-written records stay behind.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/scratch_pool.h"

// TRUE keeps the variable; the context belongs to the filter.
using RECLAIM_KEEP_FILTER = BOOLEAN (*)(const void* context, const CHAR16* name, const EFI_GUID* guid);

// The two functions a post-step is handed, with the context it was handed: the running
// copy, on whose pair of stores they act. They answer EFI_UNSUPPORTED for a context that
// names no pair.
using RECLAIM_GET_FROM_SOURCE = EFI_STATUS (*)(const void* context, const CHAR16* name, const EFI_GUID* guid,
                                               UINT32* attributes, UINTN* dataSize, void* data);
using RECLAIM_COPY_TO_DESTINATION = EFI_STATUS (*)(const void* context, const CHAR16* name, const EFI_GUID* guid);
using RECLAIM_POST_STEP = EFI_STATUS (*)(const void* context, RECLAIM_GET_FROM_SOURCE getFromSource,
                                         RECLAIM_COPY_TO_DESTINATION copyToDestination);

// The stores of the copy whose post-step is running, and the pool its copies take their
// buffers from; the context a post-step is handed.
struct ReclaimCopyRun;
struct ReclaimCopyPair {
  NvramStore* Source = nullptr;
  NvramStore* Destination = nullptr;
  ScratchPool* Scratch = nullptr;
  ReclaimCopyRun* Run = nullptr;  // the running copy's index, when it can answer
};

// EFI_SUCCESS; EFI_ALREADY_STARTED when the destination already holds the variable;
// EFI_OUT_OF_RESOURCES without a scratch buffer; else the lookup's or the writer's error.
EFI_STATUS CopyVariable(ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid, NvramStore* source,
                        NvramStore* destination);

// Copies every variable of source that the filter keeps (null: every one), in record
// order, skipping those the destination holds; then runs the post-step, if any. EFI_SUCCESS
// or the first error other than EFI_NOT_FOUND and EFI_ALREADY_STARTED.
EFI_STATUS CopyVariables(ScratchPool* scratch, NvramStore* source, NvramStore* destination,
                         RECLAIM_KEEP_FILTER filter, const void* context, RECLAIM_POST_STEP post);
