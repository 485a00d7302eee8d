/*
 * Builds stores over scratch slots, with operations that work on memory only. Both creators go
 * through TakeWorkingCopy, which takes a slot, sets its bytes and fills in the store's fields. One
 * starts from erased bytes, the other from an existing store's image.
 */
#include "varstore/update/working_copy.h"

#include "platform/memory.h"
#include "varstore/update/memory_flash_ops.h"
#include "varstore/update/scratch_pool.h"

FlashOps* WorkingCopyOps() { return const_cast<FlashOps*>(&MemoryFlashOps.Ops); }

namespace {

// The working copy over a scratch buffer whose bytes the caller sets.
EFI_STATUS TakeWorkingCopy(ScratchPool* scratch, NvramStore* copy, UINT64 imageSize, UINT32 headerSize,
                           UINT8 storeFlags, const UINT8* contents) {
  // Checked before the slot is taken, so a refusal leaves nothing to release.
  if (headerSize > imageSize) return EFI_OUT_OF_RESOURCES;
  UINT8* image = ScratchTake(scratch, imageSize);
  if (image == nullptr) return EFI_OUT_OF_RESOURCES;
  if (contents != nullptr) {
    MemCopy(image, contents, imageSize);
  } else {
    // 0xFF is what erased flash reads as, so the buffer looks like an empty area.
    MemFill(image, 0xFF, imageSize);
  }
  *copy = NvramStore{};
  copy->Image = image;
  copy->ImageSize = imageSize;
  copy->StoreFlags = storeFlags;
  copy->Ops = WorkingCopyOps();
  copy->HeaderSize = headerSize;
  NvramStoreInit(copy);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CreateWorkingCopy(ScratchPool* scratch, NvramStore* copy, UINT64 imageSize, UINT32 headerSize,
                             UINT8 storeFlags) {
  // Null contents ask for the erased fill. Free space is not searched for here, unlike in
  // CreateWorkingCopyOf.
  return TakeWorkingCopy(scratch, copy, imageSize, headerSize, storeFlags, nullptr);
}

// The image is copied whole over the buffer, so it is not erased first.
EFI_STATUS CreateWorkingCopyOf(ScratchPool* scratch, const NvramStore* store, NvramStore* copy) {
  const EFI_STATUS status =
      TakeWorkingCopy(scratch, copy, store->ImageSize, store->HeaderSize, store->StoreFlags, store->Image);
  if (EfiError(status)) return status;
  NvramFindFreeSpace(copy);
  return EFI_SUCCESS;
}
