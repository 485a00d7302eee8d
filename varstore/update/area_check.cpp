#include "varstore/update/area_check.h"

#include "platform/little_endian.h"
#include "varstore/store/store_area.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/flash_range.h"

namespace {

// The state of an area as flash holds it now; 0x20 when it cannot be read or has no header.
UINT8 FlashAreaState(const FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS area, UINT32 dataOffset) {
  UINT8 signature[4];
  if (!FlashReadRange(ops->Flash, area + STORE_AREA_OFFSET_SIGNATURE, sizeof signature, signature) ||
      LoadLe32(signature) != STORE_AREA_FV_SIGNATURE) {
    return EFI_FILE_HEADER_INVALID;
  }
  UINT8 stored = 0xFF;
  if (!FlashReadRange(ops->Flash, area + dataOffset + STORE_AREA_FILE_OFFSET_STATE, 1, &stored) || stored == 0xFF) {
    return EFI_FILE_HEADER_INVALID;
  }
  return static_cast<UINT8>(~stored);
}

}  // namespace

// EFI_MEDIA_CHANGED means an area written from outside (state 0x07) appeared;
// EFI_VOLUME_CORRUPTED that the flash no longer matches for another reason.
EFI_STATUS EFIAPI FlashBackedCheckStore(FlashOps* base, UINT8* image) {
  const FlashBackedOps* ops = FlashBackedOpsOf(base);
  const UINT32 dataOffset = StoreAreaDataOffset(image, ops->ImageSize);
  if (dataOffset == 0) return EFI_INVALID_PARAMETER;
  const UINT8 imageState = StoreAreaState(image, ops->ImageSize);
  if ((imageState & EFI_FILE_DATA_VALID) == 0) return EFI_INVALID_PARAMETER;

  const UINT8 mainState = FlashAreaState(ops, ops->MainArea, dataOffset);
  const UINT8 backupState =
      ops->BackupArea != 0 ? FlashAreaState(ops, ops->BackupArea, dataOffset) : EFI_FILE_HEADER_INVALID;
  bool backupUsable = false;
  if (mainState == imageState &&
      (backupState == EFI_FILE_HEADER_INVALID || StoreAreaIsPreferred(mainState, backupState, &backupUsable))) {
    return EFI_SUCCESS;
  }
  if (mainState == STORE_AREA_STATE_FRESH) return EFI_MEDIA_CHANGED;
  if (ops->BackupArea == 0) return EFI_VOLUME_CORRUPTED;
  if (backupState == STORE_AREA_STATE_FRESH) return EFI_MEDIA_CHANGED;
  return EFI_VOLUME_CORRUPTED;
}
