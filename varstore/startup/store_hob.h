// The store HOB: where the live store's flash areas are, how large one is, and the
// start-up flags. A GUID-extension HOB under NVRAM_STORE_HOB_GUID.
#pragma once

#include "platform/efi_types.h"
#include "platform/nvram_store_hob.h"

struct StoreHob {
  UINT8* Hob = nullptr;  // null: the platform gave none
  EFI_PHYSICAL_ADDRESS MainArea = 0;
  EFI_PHYSICAL_ADDRESS BackupArea = 0;
  UINT32 AreaSize = 0;
  UINT32 StartupFlags = 0;
};

// Walks the HOB list from its first entry to the end-of-list HOB; the first GUID-extension
// HOB named NVRAM_STORE_HOB_GUID is the store HOB.
StoreHob NvramFindStoreHob(void* hobList);

// Start-up clears the rebuild bit in the HOB itself too, once the rebuild ran.
void NvramStoreHobSetFlags(const StoreHob& hob, UINT32 flags);
