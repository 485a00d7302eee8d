// Resynchronising a store's image with flash before a write: when flash no longer holds
// what the image was loaded from, the image is reloaded and variables are carried over.
#pragma once

#include "platform/efi_status.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/update_context.h"

// Results besides errors. RESYNC_STORE_MERGED: reloaded, and every variable of the old
// image the reloaded store lacked was carried over. RESYNC_STORE_REFLASHED: an area
// written from outside was taken into use; only protected variables and boot options of
// the old image were carried over. Both count as success.
inline constexpr EFI_STATUS RESYNC_STORE_MATCHES = EFI_SUCCESS;
inline constexpr EFI_STATUS RESYNC_STORE_MERGED = EFI_WARN_WRITE_FAILURE;
inline constexpr EFI_STATUS RESYNC_STORE_REFLASHED = EFI_WARN_STALE_DATA;

// A store without Ops: EFI_UNSUPPORTED.
EFI_STATUS ResyncStore(const UpdateContext* context, NvramStore* store);
