// Switching the live store over to flash areas that the caller has already written.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/platform_services/startup_state.h"
#include "varstore/update/flash_ops.h"
#include "varstore/update/update_context.h"

// Told which in-memory store images a replacement changed; the services room supplies it, so
// the update engine never calls up into it. context: what the services handed in with the hook.
using STORE_IMAGES_CHANGED = void (*)(const void* context, BOOLEAN liveChanged, BOOLEAN volatileChanged);

// What a switch touches: the update engine's parts, what start-up recorded (the flash region,
// the pages of the live image and of the scratch pool), the live store's operations, and whom
// to tell of the changed images.
struct SwitchContext {
  const UpdateContext* Update = nullptr;
  StartupState* Startup = nullptr;
  FlashBackedOps* LiveOps = nullptr;
  STORE_IMAGES_CHANGED ImagesChanged = nullptr;
  const void* ImagesChangedContext = nullptr;
};

// What the store replacement protocol's SwitchStoreAreas does.
//
// mainArea holds the new store (area header, FFS file of the store, records); backupArea,
// unless 0, is erased and becomes the second area of fault-tolerant rewrites; both are
// areaSize bytes inside the flash region start-up recorded. The live image is loaded from
// the new main area (grown, with the scratch pool, when areaSize exceeds it), and the
// protected variables and boot options of the old store are added where the new one lacks
// them.
//
// Once the live store sits on the new areas, ImagesChanged is told that both images changed
// (the variable services copy them to the boot-time driver's mailbox).
//
// EFI_SUCCESS, or the error of copying the old variables over (the switch itself is done).
// Refusals, each before anything changed (the scratch pool may have grown already):
// EFI_UNSUPPORTED when the live store is not flash-backed or the memory for a larger store
// is not there; EFI_INVALID_PARAMETER for areaSize 0; EFI_SECURITY_VIOLATION for an area
// outside the region or an empty region, overlapping areas, a main area that is not a store,
// a backup area that is not erased, a failed flash read, or no scratch buffer for the checks;
// the working copy's error. A failure to load the new main area puts the old areas and the
// old image back and returns the load's error.
EFI_STATUS SwitchLiveStoreAreas(const SwitchContext* context, EFI_PHYSICAL_ADDRESS mainArea,
                                EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize);
