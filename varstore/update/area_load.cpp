#include "varstore/update/area_load.h"

#include "platform/little_endian.h"
#include "varstore/store/store_area.h"
#include "varstore/update/area_check.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/flash_range.h"

namespace {

// An area as its header probe shows it: its state, and where its State byte lies so that
// the area can be retired or taken into use after the full load overwrote the probe. The
// largest extended header puts the State byte at 399, past the probe; it is then read from
// flash on its own. HeaderEnd is how many bytes the area's header takes.
struct AreaProbe {
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT32 StateOffset = 0;  // 0: no State byte to read
  UINT8 StoredState = 0xFF;
  UINT8 State = EFI_FILE_HEADER_INVALID;
  bool Usable = false;
  UINTN HeaderEnd = 0;  // 0: no header
};

// A State byte that cannot be read fails the load, as a failed probe does: the area is not
// judged unusable (and rebuilt) on a read that did not happen.
EFI_STATUS ProbeArea(const FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS address, const UINT8* probe, UINTN size,
                     AreaProbe* out) {
  AreaProbe& area = *out;
  area = AreaProbe{};
  const UINT32 dataOffset = StoreAreaFileHeaderOffset(probe, STORE_AREA_PROBE_SIZE);
  if (address == 0 || dataOffset == 0) return EFI_SUCCESS;
  area.HeaderEnd = dataOffset + STORE_AREA_FILE_HEADER_SIZE;
  if (area.HeaderEnd > size) return EFI_SUCCESS;
  const UINT32 stateOffset = dataOffset + static_cast<UINT32>(STORE_AREA_FILE_OFFSET_STATE);
  UINT8 stored = 0xFF;
  if (stateOffset < STORE_AREA_PROBE_SIZE) {
    stored = probe[stateOffset];
  } else {
    const EFI_STATUS read = ops->Flash->FlashRead(address + stateOffset, 1, &stored);
    if (EfiError(read)) return read;
  }
  area.Address = address;
  area.StateOffset = stateOffset;
  area.StoredState = stored;
  area.State = stored == 0xFF ? EFI_FILE_HEADER_INVALID : static_cast<UINT8>(~stored);
  area.Usable = StoreAreaIsUsable(area.State);
  return EFI_SUCCESS;
}

// A fresh area (0x07) becomes 0x0F. The other area, if still usable, is retired first:
// otherwise both would read 0x0F, and the preference rule would hand the next boot the
// old main area with none of the re-flashed contents or the writes made since. Retiring
// first means a power loss between the two bytes leaves the fresh area against a deleted
// one, which still picks the fresh area.
EFI_STATUS TakeAreaIntoUse(FlashBackedOps* ops, UINT8* image, UINT32 dataOffset, const AreaProbe& other) {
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

  AreaProbe mainArea;
  status = ProbeArea(ops, ops->MainArea, image, size, &mainArea);
  if (EfiError(status)) return status;
  AreaProbe backupArea;
  if (ops->BackupArea != 0) {
    if (size < 2 * STORE_AREA_PROBE_SIZE) return EFI_OUT_OF_RESOURCES;
    UINT8* backupProbe = image + STORE_AREA_PROBE_SIZE;
    status = ops->Flash->FlashRead(ops->BackupArea, STORE_AREA_PROBE_SIZE, backupProbe);
    if (EfiError(status)) return status;
    status = ProbeArea(ops, ops->BackupArea, backupProbe, size, &backupArea);
    if (EfiError(status)) return status;
  }
  // An area smaller than the header it carries holds no State byte and no room for a
  // store. Rebuilding it would replace whatever the platform put there on a guess; it is
  // refused, and the flash stays as it is.
  if (mainArea.HeaderEnd > size || backupArea.HeaderEnd > size) return EFI_VOLUME_CORRUPTED;

  bool backupUsable = false;
  bool use = StoreAreaIsPreferred(mainArea.State, backupArea.State, &backupUsable);
  AreaProbe other = backupArea;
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
