// "VELDRASetup" replaced by a saved copy: while byte 0 of "QUILPSWFlagTable" is non-zero,
// the variable reads as bytes 1 to 81 of "SaveVELDRASetup", whatever is stored under its
// own name.
#pragma once

#include "varstore/vendor/vendor_rules.h"

inline constexpr UINTN SAVED_SETUP_SIZE = 81;
inline constexpr UINT32 SAVED_SETUP_ATTRIBUTES = 0x07;  // NV, BS, RT

// The read rule, with GetVariable's arguments. EFI_UNSUPPORTED (the stored "VELDRASetup" is
// read) for a size query, another variable, the flag off, or a flag or saved copy that
// cannot be read whole; EFI_BUFFER_TOO_SMALL with *dataSize = 81 for a smaller buffer.
EFI_STATUS SavedSetupGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                         UINT32* attributes, UINTN* dataSize, void* data);
