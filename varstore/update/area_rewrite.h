// Rewriting the live store: BeginRewrite prepares an empty store (in the other area when
// the platform has two), EndRewrite switches over with two one-byte state updates.
#pragma once

#include "varstore/update/flash_ops.h"

EFI_STATUS EFIAPI FlashBackedBeginRewrite(FlashOps* ops, UINT8* image, UINTN size);
EFI_STATUS EFIAPI FlashBackedEndRewrite(FlashOps* ops, BOOLEAN failed, UINT8* image);
