#include "varstore/update/working_copy.h"

#include "platform/memory.h"
#include "varstore/update/memory_flash_ops.h"
#include "varstore/update/scratch_pool.h"

FlashOps* WorkingCopyOps() { return const_cast<FlashOps*>(&MemoryFlashOps.Ops); }

EFI_STATUS CreateWorkingCopy(ScratchPool* scratch, NvramStore* copy, UINT64 imageSize, UINT32 headerSize,
                             UINT8 storeFlags) {
  if (headerSize > imageSize) return EFI_OUT_OF_RESOURCES;
  UINT8* image = ScratchTake(scratch, imageSize);
  if (image == nullptr) return EFI_OUT_OF_RESOURCES;
  MemFill(image, 0xFF, imageSize);
  *copy = NvramStore{};
  copy->Image = image;
  copy->ImageSize = imageSize;
  copy->StoreFlags = storeFlags;
  copy->Ops = WorkingCopyOps();
  copy->HeaderSize = headerSize;
  NvramStoreInit(copy);
  return EFI_SUCCESS;
}

EFI_STATUS CreateWorkingCopyOf(ScratchPool* scratch, const NvramStore* store, NvramStore* copy) {
  const EFI_STATUS status = CreateWorkingCopy(scratch, copy, store->ImageSize, store->HeaderSize, store->StoreFlags);
  if (EfiError(status)) return status;
  MemCopy(copy->Image, store->Image, store->ImageSize);
  NvramStoreInit(copy);
  NvramFindFreeSpace(copy);
  return EFI_SUCCESS;
}
