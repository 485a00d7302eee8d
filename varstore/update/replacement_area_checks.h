// The checks a store switch makes on the flash areas it is handed, before it changes
// anything: where they lie, and what they hold.
#pragma once

#include "platform/efi_status.h"
#include "platform/flash_protocol.h"
#include "varstore/platform_services/startup_state.h"
#include "varstore/update/scratch_pool.h"

// Both areas (backupArea 0: none) lie whole inside a non-empty region and do not overlap:
// a rewrite erases the whole other area, which must never reach into the store in use.
bool ReplacementAreasInRegion(const FlashRegion& region, EFI_PHYSICAL_ADDRESS mainArea,
                              EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize);

// Reads the backup area (it must be erased throughout) and then the main area (it must hold
// an area header in a usable state whose FFS file is the store's raw file filling the rest
// of the area) into one scratch buffer, released again. EFI_SUCCESS, or
// EFI_SECURITY_VIOLATION for a failed check, a failed read or no scratch buffer. Call it
// only with areas that passed ReplacementAreasInRegion.
EFI_STATUS ReplacementCheckAreas(ScratchPool* scratch, const NVRAM_FLASH_INTERFACE* flash,
                                 EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize);
