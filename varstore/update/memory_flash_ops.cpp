/*
 * Carries out the store operations on plain memory, where enabling, disabling, erasing and
 * programming all report success. MemoryBeginRewrite goes through the table it was handed, not
 * straight to the local functions, in the order enable, erase, disable.
 */
#include "varstore/update/memory_flash_ops.h"

#include "platform/memory.h"
#include "platform/status_code.h"
#include "varstore/store/store_area.h"
#include "varstore/update/field_copy.h"
#include "varstore/update/flash_status_codes.h"

namespace {

BOOLEAN EFIAPI MemoryEnableWrites(FlashOps*, UINT8*, UINTN) { return TRUE; }
BOOLEAN EFIAPI MemoryDisableWrites(FlashOps*, UINT8*, UINTN) { return TRUE; }

BOOLEAN EFIAPI MemoryErase(FlashOps*, UINT8* address, UINTN size) {
  MemFill(address, 0xFF, size);
  return TRUE;
}

EFI_STATUS EFIAPI MemoryEndRewrite(FlashOps*, BOOLEAN, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI MemoryConvertPointers(FlashOps*, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI MemoryCheckStore(FlashOps*, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI MemoryLoadStore(FlashOps*, UINT8*, UINTN, BOOLEAN, UINT32*) { return EFI_SUCCESS; }

}  // namespace

BOOLEAN EFIAPI MemoryProgram(FlashOps*, UINT8* address, UINTN size, const void* source) {
  FieldCopy(address, source, size);
  return TRUE;
}

// Empties the store but keeps its area header, if it has one.
EFI_STATUS EFIAPI MemoryBeginRewrite(FlashOps* ops, UINT8* image, UINTN size) {
  // The cast needs ops to be the first member of a MemoryBackedOps; with a bare FlashOps, Context
  // would be read past its end.
  FlashReportProgress(MemoryBackedOpsOf(ops)->Context, FLASH_PROGRESS_REWRITE);
  const UINT32 dataOffset = StoreAreaDataOffset(image, size);
  UINTN keep = dataOffset != 0 ? dataOffset + STORE_AREA_FILE_HEADER_SIZE : 0;
  // Keeps size - keep below from wrapping around to a huge length; such an image is erased whole.
  if (keep > size) keep = 0;
  if (!ops->EnableWrites(ops, image, size)) return EFI_DEVICE_ERROR;
  const BOOLEAN erased = ops->Erase(ops, image + keep, size - keep);
  // Runs after a failed erase too, so writes do not stay enabled; the erase result alone decides
  // the status.
  ops->DisableWrites(ops, image, size);
  return erased ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

constinit const MemoryBackedOps MemoryFlashOps = {
    {
        MemoryEnableWrites,
        MemoryDisableWrites,
        MemoryErase,
        MemoryProgram,
        MemoryBeginRewrite,
        MemoryEndRewrite,
        MemoryConvertPointers,
        MemoryCheckStore,
        MemoryLoadStore,
    },
    nullptr,
};
