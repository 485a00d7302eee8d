// Loading the live image from flash: choose the area to use, repair a store that has no
// usable area, and take a freshly flashed area into use.
#pragma once

#include "varstore/update/flash_ops.h"

// Warnings that LoadStore returns on success.
inline constexpr EFI_STATUS LOAD_STORE_RECREATED = EFI_WARN_WRITE_FAILURE;    // re-created empty
inline constexpr EFI_STATUS LOAD_STORE_TAKEN_INTO_USE = EFI_WARN_STALE_DATA;  // fresh area taken into use

inline constexpr UINTN STORE_AREA_PROBE_SIZE = 256;

EFI_STATUS EFIAPI FlashBackedLoadStore(FlashOps* ops, UINT8* image, UINTN size, BOOLEAN noRepair, UINT32* dataOffset);
