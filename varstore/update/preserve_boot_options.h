// The post-step that carries "BootOrder" and the boot options it names into a new store,
// so a reclaim or a reset never leaves the machine without a way to boot.
#pragma once

#include "varstore/update/copy_variables.h"

// A "BootOrder" that is missing or longer than this many bytes is not carried.
inline constexpr UINTN BOOT_ORDER_MAX_SIZE = 100;

// Never fails because of "BootOrder" itself; only passes on errors of the copy.
EFI_STATUS PreserveBootOptions(const void* context, RECLAIM_GET_FROM_SOURCE getFromSource,
                               RECLAIM_COPY_TO_DESTINATION copyToDestination);
