#include "varstore/update/area_rewrite.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/store/store_area.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/flash_range.h"
#include "varstore/update/flash_status_codes.h"

namespace {

inline constexpr UINTN AREA_PLAIN_HEADER_END = STORE_AREA_FV_HEADER_LENGTH + STORE_AREA_FILE_HEADER_SIZE;

bool AreaHeaderValid(const UINT8* image, UINTN size) {
  return StoreAreaDataOffset(image, size) != 0 && LoadLe64(image + STORE_AREA_OFFSET_FV_LENGTH) == size;
}

// A store that had no usable header gets the fields a loader checks; the rest of the
// header bytes stay as they were.
void WriteFreshHeader(UINT8* image, UINTN size) {
  StoreLe32(image + STORE_AREA_OFFSET_SIGNATURE, STORE_AREA_FV_SIGNATURE);
  StoreLe16(image + STORE_AREA_OFFSET_HEADER_LENGTH, STORE_AREA_FV_HEADER_LENGTH);
  StoreLe16(image + STORE_AREA_OFFSET_EXT_HEADER, 0);
  StoreLe64(image + STORE_AREA_OFFSET_FV_LENGTH, size);
  image[STORE_AREA_FV_HEADER_LENGTH + STORE_AREA_FILE_OFFSET_STATE] = STORE_AREA_STORED_IN_USE;
}

bool EnableFlashWrites(const FlashBackedOps* ops) {
  if (EfiError(ops->Flash->FlashWriteEnable())) {
    FlashReportWriteError(ops->Context);
    return false;
  }
  return true;
}

// Erases the whole main area and programs the kept header bytes into it. On failure the
// image is re-read from flash, so it shows what the area now holds.
EFI_STATUS WriteHeaderIntoMainArea(const FlashBackedOps* ops, UINT8* image, UINTN size, UINTN keep) {
  if (!EnableFlashWrites(ops)) return EFI_DEVICE_ERROR;
  if (!FlashEraseRange(ops->Context, ops->Flash, ops->MainArea, size)) {
    ops->Flash->FlashWriteDisable();
    FlashReadRange(ops->Flash, ops->MainArea, size, image);
    return EFI_DEVICE_ERROR;
  }
  const bool programmed = FlashProgram(ops->Context, ops->Flash, ops->MainArea, keep, image);
  ops->Flash->FlashWriteDisable();
  if (!programmed) {
    FlashReadRange(ops->Flash, ops->MainArea, keep, image);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

// With a backup area the old store stays untouched in what becomes BackupArea until
// EndRewrite; with one area the old store is gone once the area is erased.
EFI_STATUS EFIAPI FlashBackedBeginRewrite(FlashOps* base, UINT8* image, UINTN size) {
  FlashBackedOps* ops = FlashBackedOpsOf(base);
  FlashReportProgress(ops->Context, FLASH_PROGRESS_REWRITE);
  if (size < AREA_PLAIN_HEADER_END) return EFI_UNSUPPORTED;
  ops->ImageSize = size;
  const bool headerValid = AreaHeaderValid(image, size);
  if (!headerValid) WriteFreshHeader(image, size);
  const UINT32 dataOffset = StoreAreaDataOffset(image, size);
  if (dataOffset == 0) return EFI_UNSUPPORTED;
  const UINTN keep = dataOffset + STORE_AREA_FILE_HEADER_SIZE;
  UINT8* state = image + dataOffset + STORE_AREA_FILE_OFFSET_STATE;

  // With one area there is no EndRewrite to validate the rebuilt store, so the header it is
  // built under must already carry a usable State. Kept erased or retired, it would have every
  // load re-create the store empty and every write fail.
  if (ops->BackupArea == 0 && !StoreAreaIsUsable(StoreAreaState(image, size))) *state = STORE_AREA_STORED_IN_USE;

  if (ops->BackupArea != 0) {
    if (!headerValid) {
      const EFI_STATUS status = WriteHeaderIntoMainArea(ops, image, size, keep);
      if (EfiError(status)) return status;
    }
    FlashBackedSwapAreas(ops, image);
    ops->RewriteSwapped = true;
    *state = STORE_AREA_STORED_BUILDING;
  }
  const EFI_STATUS status = WriteHeaderIntoMainArea(ops, image, size, keep);
  if (EfiError(status)) {
    // The old store is untouched in the other area: give it back its role at once, so a
    // caller that gives up here (without EndRewrite) keeps writing to the area in use.
    if (ops->RewriteSwapped) {
      FlashBackedSwapAreas(ops, image);
      ops->RewriteSwapped = false;
    }
    return status;
  }
  MemFill(image + keep, 0xFF, size - keep);
  return EFI_SUCCESS;
}

// Order of the two state updates: the old area is retired before the new one is marked
// in use, so a power loss between them leaves the old area (deleted but usable) against
// one that is still being built, and the old store wins.
EFI_STATUS EFIAPI FlashBackedEndRewrite(FlashOps* base, BOOLEAN failed, UINT8* image) {
  FlashBackedOps* ops = FlashBackedOpsOf(base);
  if (ops->BackupArea == 0) return EFI_SUCCESS;
  if (failed) {
    if (ops->RewriteSwapped) FlashBackedSwapAreas(ops, image);
    ops->RewriteSwapped = false;
    return EFI_SUCCESS;
  }
  const UINT32 dataOffset = StoreAreaDataOffset(image, ops->ImageSize);
  if (dataOffset == 0) return EFI_DEVICE_ERROR;
  UINT8* state = image + dataOffset + STORE_AREA_FILE_OFFSET_STATE;

  const UINT8 retired = static_cast<UINT8>(*state & ~0x1Cu);
  if (!EnableFlashWrites(ops)) return EFI_DEVICE_ERROR;
  const bool oldRetired = FlashProgram(ops->Context, ops->Flash,
                                       ops->BackupArea + dataOffset + STORE_AREA_FILE_OFFSET_STATE, 1, &retired);
  ops->Flash->FlashWriteDisable();
  if (!oldRetired) return EFI_DEVICE_ERROR;

  const UINT8 inUse = static_cast<UINT8>(*state & ~0x0Cu);
  base->EnableWrites(base, state, 1);
  const BOOLEAN programmed = base->Program(base, state, 1, &inUse);
  base->DisableWrites(base, state, 1);
  if (!programmed) return EFI_DEVICE_ERROR;  // roles stay swapped until EndRewrite (TRUE) falls back
  ops->RewriteSwapped = false;
  return EFI_SUCCESS;
}
