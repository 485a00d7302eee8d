// The store replacement protocol's functions and its one instance: the outer edge through
// which SMM code reaches the update engine's merge and area switch.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/update/store_replacement.h"

EFI_STATUS EFIAPI MergePreservedVariables(void* This, void* Image, UINTN ImageSize, BOOLEAN Apply);
EFI_STATUS EFIAPI SwitchStoreAreas(void* This, EFI_PHYSICAL_ADDRESS MainArea, EFI_PHYSICAL_ADDRESS BackupArea,
                                   UINTN AreaSize);

// The one interface instance; it never changes, so the SMM core may hand it to anyone.
extern const StoreReplacementProtocol STORE_REPLACEMENT_INTERFACE;
