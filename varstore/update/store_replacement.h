// StoreReplacementProtocol: the SMM protocol, installed under
// NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID, through which SMM code replaces the live store as a
// whole. Either it brings a new store image and has the variables that must survive merged
// into it (and, if asked, written as the live store), or it has written a new store into
// flash and has the driver switch over to it. Only the protected variables and the boot
// options of the old store survive either way; everything else comes from the new store.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// The first argument is the protocol instance; neither function looks at it.
using STORE_REPLACEMENT_MERGE_PRESERVED_VARIABLES = EFI_STATUS(EFIAPI*)(void* This, void* Image, UINTN ImageSize,
                                                                        BOOLEAN Apply);
using STORE_REPLACEMENT_SWITCH_STORE_AREAS = EFI_STATUS(EFIAPI*)(void* This, EFI_PHYSICAL_ADDRESS MainArea,
                                                                 EFI_PHYSICAL_ADDRESS BackupArea, UINTN AreaSize);

struct StoreReplacementProtocol {
  STORE_REPLACEMENT_MERGE_PRESERVED_VARIABLES MergePreservedVariables;
  STORE_REPLACEMENT_SWITCH_STORE_AREAS SwitchStoreAreas;
};
static_assert(sizeof(StoreReplacementProtocol) == 2 * sizeof(void*));
