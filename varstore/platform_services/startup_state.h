// What start-up learned about the machine and the memory it took, kept for the parts that
// later replace the live store or its areas.
#pragma once

#include "platform/efi_types.h"

// The memory-space descriptor of the flash that holds the live store's areas. Length 0:
// none was determined, and no area switch is allowed.
struct FlashRegion {
  EFI_PHYSICAL_ADDRESS Base = 0;
  UINT64 Length = 0;
  bool Queried = false;  // asked once per boot, at the first store set-up
};

// A block of SMM pages: where it starts and how many bytes were asked for (the pages cover
// that size rounded up to 4 KiB).
struct SmmPages {
  UINT8* Base = nullptr;
  UINTN Size = 0;
};

struct StartupState {
  FlashRegion Flash = {};
  SmmPages LiveImage = {};
  SmmPages VolatileImage = {};
  SmmPages ScratchPool = {};
  SmmPages ReclaimIndex = {};
  SmmPages NameCachePool = {};
  void* LockListPool = nullptr;      // the SMM pool block the variable lock list lives in
  EFI_HANDLE SmiDispatch = nullptr;  // the SMI handler's registration
  UINT8* StoreHob = nullptr;         // the store HOB, whose rebuild bit start-up clears
};
