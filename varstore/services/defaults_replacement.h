// The check a new image must pass before it replaces the data of "StdDefaults" or
// "MfgDefaults": it may drop variables and change nothing else, except that
// "PlatformLang" may change its size by exactly as much as the whole image does.
#pragma once

struct ServicesContext;

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// name: the defaults variable being written; data: its new image (after authentication).
// EFI_SUCCESS; EFI_ACCESS_DENIED for a refused image; EFI_NOT_FOUND when the live store has
// no current image of that name; EFI_OUT_OF_RESOURCES without three scratch buffers.
EFI_STATUS CheckDefaultsReplacement(const ServicesContext* context, const CHAR16* name, UINTN size, const void* data);
