// The flash region that holds the live store's areas, as the DXE services describe the
// memory space at the main area. The store replacement accepts new areas only inside it.
#pragma once

#include "platform/efi_types.h"

// Asks once per boot; afterwards the recorded answer stands.
void NvramQueryFlashRegion(EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea, UINT64 areaSize);
