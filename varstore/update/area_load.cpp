#include "varstore/update/area_load.h"

#include "platform/little_endian.h"
#include "varstore/store/store_area.h"
#include "varstore/update/area_check.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/flash_range.h"

namespace {

// The area that was not chosen, as its header probe showed it before the full load
// overwrote the probe.
struct OtherArea {
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT32 StateOffset = 0;
  UINT8 StoredState = 0xFF;
  bool Usable = false;
};

OtherArea DescribeArea(EFI_PHYSICAL_ADDRESS address, const UINT8* probe) {
  OtherArea area;
  const UINT32 dataOffset = StoreAreaDataOffset(probe, STORE_AREA_PROBE_SIZE);
  if (address == 0 || dataOffset == 0) return area;
  area.Address = address;
  area.StateOffset = dataOffset + static_cast<UINT32>(STORE_AREA_FILE_OFFSET_STATE);
  if (area.StateOffset >= STORE_AREA_PROBE_SIZE) return OtherArea{};
  area.StoredState = probe[area.StateOffset];
  area.Usable = StoreAreaIsUsable(StoreAreaState(probe, STORE_AREA_PROBE_SIZE));
  return area;
}

// A fresh area (0x07) becomes 0x0F. The other area, if still usable, is retired first:
// otherwise both would read 0x0F, and the preference rule would hand the next boot the
// old main area with none of the re-flashed contents or the writes made since. Retiring
// first means a power loss between the two bytes leaves the fresh area against a deleted
// one, which still picks the fresh area.
EFI_STATUS TakeAreaIntoUse(FlashBackedOps* ops, UINT8* image, UINT32 dataOffset, const OtherArea& other) {
  UINT8* state = image + dataOffset + STORE_AREA_FILE_OFFSET_STATE;
  if (!ops->Ops.EnableWrites(&ops->Ops, state, 1)) return EFI_DEVICE_ERROR;
  bool ok = true;
  if (other.Usable) {
    const UINT8 deleted = static_cast<UINT8>(other.StoredState & ~EFI_FILE_DELETED);
    ok = FlashProgram(ops->Context, ops->Flash, other.Address + other.StateOffset, 1, &deleted);
  }
  if (ok) {
    const UINT8 inUse = static_cast<UINT8>(*state & ~EFI_FILE_MARKED_FOR_UPDATE);
    ok = ops->Ops.Program(&ops->Ops, state, 1, &inUse) != FALSE;
  }
  ops->Ops.DisableWrites(&ops->Ops, state, 1);
  return ok ? LOAD_STORE_TAKEN_INTO_USE : EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS EFIAPI FlashBackedLoadStore(FlashOps* base, UINT8* image, UINTN size, BOOLEAN noRepair,
                                       UINT32* dataOffsetOut) {
  FlashBackedOps* ops = FlashBackedOpsOf(base);
  if (size < STORE_AREA_PROBE_SIZE) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = ops->Flash->FlashRead(ops->MainArea, STORE_AREA_PROBE_SIZE, image);
  if (EfiError(status)) return status;

  UINT8 mainState = StoreAreaState(image, STORE_AREA_PROBE_SIZE);
  UINT8 backupState = EFI_FILE_HEADER_INVALID;
  OtherArea mainArea;
  OtherArea backupArea;
  if (ops->BackupArea != 0) {
    if (size < 2 * STORE_AREA_PROBE_SIZE) return EFI_OUT_OF_RESOURCES;
    UINT8* backupProbe = image + STORE_AREA_PROBE_SIZE;
    status = ops->Flash->FlashRead(ops->BackupArea, STORE_AREA_PROBE_SIZE, backupProbe);
    if (EfiError(status)) return status;
    backupState = StoreAreaState(backupProbe, STORE_AREA_PROBE_SIZE);
    mainArea = DescribeArea(ops->MainArea, image);
    backupArea = DescribeArea(ops->BackupArea, backupProbe);
  }

  bool backupUsable = false;
  bool use = StoreAreaIsPreferred(mainState, backupState, &backupUsable);
  OtherArea other = backupArea;
  if (!use && backupUsable) {
    FlashBackedSwapAreas(ops, image);
    other = mainArea;
    use = true;
  }

  FlashBackedSetMainArea(ops, ops->MainArea, image);
  ops->ImageSize = size;
  status = ops->Flash->FlashRead(ops->MainArea, size, image);
  if (EfiError(status)) return status;

  EFI_STATUS result = EFI_SUCCESS;
  if (!use) {
    if (noRepair) {
      result = EFI_VOLUME_CORRUPTED;
    } else {
      const EFI_STATUS begun = base->BeginRewrite(base, image, size);
      const EFI_STATUS ended = base->EndRewrite(base, EfiError(begun) ? TRUE : FALSE, image);
      result = EfiError(begun) || EfiError(ended) ? EFI_DEVICE_ERROR : LOAD_STORE_RECREATED;
    }
  }
  // An area of another size is refused; an error already found (no usable area with
  // noRepair, a failed repair) stays the answer, since erased flash never has the size.
  if (!EfiError(result) && LoadLe64(image + STORE_AREA_OFFSET_FV_LENGTH) != size) {
    result = EFI_INVALID_PARAMETER;
  }
  const UINT32 dataOffset = StoreAreaDataOffset(image, size);
  if (!noRepair && !EfiError(result) && StoreAreaState(image, size) == STORE_AREA_STATE_FRESH) {
    // A store re-created empty just now has its own fresh header and never reads 0x07.
    result = TakeAreaIntoUse(ops, image, dataOffset, other);
  }
  if (dataOffsetOut != nullptr) {
    *dataOffsetOut = dataOffset != 0 ? dataOffset + static_cast<UINT32>(STORE_AREA_FILE_HEADER_SIZE) : 0;
  }
  return result;
}
