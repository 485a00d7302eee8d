// The flash-backed operations of the live store: flash is programmed first, then the
// image; a failed flash change re-reads the flash range into the image so both agree.
#pragma once

#include "varstore/update/flash_ops.h"

extern const FlashOps FlashBackedOpsTable;

// Fills ops from the constant table and the areas the start-up handoff names; context must
// outlive the operations.
void FlashBackedOpsInit(FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea,
                        NVRAM_FLASH_INTERFACE* flash, const UpdateContext* context);
// Recomputes ImageToFlash after MainArea changed.
void FlashBackedSetMainArea(FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS mainArea, const UINT8* image);
void FlashBackedSwapAreas(FlashBackedOps* ops, const UINT8* image);
inline UINTN FlashBackedFlashAddress(const FlashBackedOps* ops, const UINT8* imageAddress) {
  return reinterpret_cast<UINTN>(imageAddress) + static_cast<UINTN>(ops->ImageToFlash);
}

BOOLEAN EFIAPI FlashBackedEnableWrites(FlashOps* ops, UINT8* address, UINTN size);
BOOLEAN EFIAPI FlashBackedDisableWrites(FlashOps* ops, UINT8* address, UINTN size);
BOOLEAN EFIAPI FlashBackedErase(FlashOps* ops, UINT8* address, UINTN size);
BOOLEAN EFIAPI FlashBackedProgram(FlashOps* ops, UINT8* address, UINTN size, const void* source);
EFI_STATUS EFIAPI FlashBackedConvertPointers(FlashOps* ops, UINT8* image);

// Whether a Program of ops that succeeded leaves the image holding exactly the bytes it was
// given: the memory-only operations copy them, and the flash-backed ones copy them into an
// image kept apart from the flash. An image that is the flash itself holds what the part
// kept, which for bytes that were not erased is less.
bool FlashOpsImageTakesPrograms(const FlashOps* ops);
