// Does the flash still hold what the live image was loaded from?
#pragma once

#include "varstore/update/flash_ops.h"

// The state of an area written by something other than this system: a freshly built or
// re-flashed firmware image (usable, never marked for update).
inline constexpr UINT8 STORE_AREA_STATE_FRESH = 0x07;

EFI_STATUS EFIAPI FlashBackedCheckStore(FlashOps* ops, UINT8* image);
