// The working copy of a reclaim: an empty store over a scratch buffer, written with the
// memory-only operations. It lives only during the call that made it and goes back with
// ScratchRelease (its pool, store->Image) on every path.
#pragma once

#include "platform/efi_status.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/scratch_pool.h"

// EFI_SUCCESS, or EFI_OUT_OF_RESOURCES when no scratch slot is free or large enough. The
// header bytes (the first headerSize) stay 0xFF unless the caller copies them in.
EFI_STATUS CreateWorkingCopy(ScratchPool* scratch, NvramStore* copy, UINT64 imageSize, UINT32 headerSize,
                             UINT8 storeFlags);

// A working copy of the store's whole image as it stands, walked and with its free space
// found: the old contents, kept aside while the store itself is reloaded from flash.
EFI_STATUS CreateWorkingCopyOf(ScratchPool* scratch, const NvramStore* store, NvramStore* copy);

// The memory-only operations as a store's Ops. None of them writes to the table itself.
FlashOps* WorkingCopyOps();
