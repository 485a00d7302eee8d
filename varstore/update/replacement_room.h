// Room for a live store that grows: the pages of its new image, and a scratch pool whose
// slots can each hold the whole store.
#pragma once

#include "platform/efi_status.h"
#include "varstore/platform_services/startup_state.h"
#include "varstore/update/update_context.h"

// Nothing to do (EFI_SUCCESS, *newImage empty) unless newSize exceeds oldSize. Otherwise
// *newImage receives pages for newSize bytes, and a pool whose slots cannot hold newSize
// bytes is replaced by one of three times newSize (rounded up to 8). EFI_UNSUPPORTED when
// either allocation fails; the new image's pages are then given back, and the pool is as
// before, or at worst empty when SMRAM could not even give its old size back.
// scratchPages: the pages under context's scratch pool, replaced with it.
EFI_STATUS ReplacementTakeRoom(const UpdateContext* context, SmmPages* scratchPages, UINTN oldSize, UINTN newSize,
                               SmmPages* newImage);
