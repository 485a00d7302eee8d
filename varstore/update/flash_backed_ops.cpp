#include "varstore/update/flash_backed_ops.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/update/area_check.h"
#include "varstore/update/area_load.h"
#include "varstore/update/area_rewrite.h"
#include "varstore/update/field_copy.h"
#include "varstore/update/flash_range.h"
#include "varstore/update/flash_status_codes.h"
#include "varstore/update/memory_flash_ops.h"
#include "varstore/update/update_context.h"

namespace {

bool ImageRangeErased(const UINT8* address, UINTN size) {
  while (size >= 8 && (reinterpret_cast<UINTN>(address) & 7) == 0) {
    if (LoadLe64(address) != ~UINT64{0}) return false;
    address += 8;
    size -= 8;
  }
  for (; size > 0; --size, ++address) {
    if (*address != 0xFF) return false;
  }
  return true;
}

// After a failed flash change the image shows what the flash now holds. If even the read
// fails, the image keeps its old bytes; the caller already reports the failure.
void RereadImageRange(const FlashBackedOps* ops, UINT8* address, UINTN size) {
  FlashReadRange(ops->Flash, FlashBackedFlashAddress(ops, address), size, address);
}

// Hands one address-sized field to the runtime service that moves it into the OS's
// virtual map; without the service the field keeps its physical value.
template <typename Field>
void ConvertField(EFI_CONVERT_POINTER convert, Field* field) {
  static_assert(sizeof(Field) == sizeof(void*));
  if (convert == nullptr) return;
  void* address = nullptr;
  MemCopy(&address, field, sizeof address);
  convert(0, &address);
  MemCopy(field, &address, sizeof address);
}

}  // namespace

void FlashBackedSetMainArea(FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS mainArea, const UINT8* image) {
  ops->MainArea = mainArea;
  ops->ImageToFlash = static_cast<INT64>(mainArea - reinterpret_cast<UINTN>(image));
}

void FlashBackedSwapAreas(FlashBackedOps* ops, const UINT8* image) {
  const EFI_PHYSICAL_ADDRESS oldMain = ops->MainArea;
  FlashBackedSetMainArea(ops, ops->BackupArea, image);
  ops->BackupArea = oldMain;
}

namespace {

// The failure paths of the operations below live apart, with the operations' own calling
// convention: an operation that called into code of the other convention would save and
// restore ten vector registers on every call, and a reclaim makes one call per field.
BOOLEAN EFIAPI FlashBackedEnableFailed(const FlashBackedOps* ops) __attribute__((noinline));
BOOLEAN EFIAPI FlashBackedEnableFailed(const FlashBackedOps* ops) {
  FlashReportWriteError(ops->Context);
  return FALSE;
}

BOOLEAN EFIAPI FlashBackedProgramFailed(const FlashBackedOps* ops, UINT8* address, UINTN size)
    __attribute__((noinline));
BOOLEAN EFIAPI FlashBackedProgramFailed(const FlashBackedOps* ops, UINT8* address, UINTN size) {
  FlashReportWriteError(ops->Context);
  if (ops->ImageToFlash != 0) RereadImageRange(ops, address, size);
  return FALSE;
}

}  // namespace

BOOLEAN EFIAPI FlashBackedEnableWrites(FlashOps* ops, UINT8*, UINTN) {
  if (EfiError(FlashBackedOpsOf(ops)->Flash->FlashWriteEnable())) return FlashBackedEnableFailed(FlashBackedOpsOf(ops));
  return TRUE;
}

BOOLEAN EFIAPI FlashBackedDisableWrites(FlashOps* ops, UINT8*, UINTN) {
  return EfiError(FlashBackedOpsOf(ops)->Flash->FlashWriteDisable()) ? FALSE : TRUE;
}

BOOLEAN EFIAPI FlashBackedErase(FlashOps* base, UINT8* address, UINTN size) {
  FlashBackedOps* ops = FlashBackedOpsOf(base);
  if (size == 0 || ImageRangeErased(address, size)) return TRUE;
  const bool erased = FlashEraseRange(ops->Context, ops->Flash, FlashBackedFlashAddress(ops, address), size);
  if (ops->ImageToFlash == 0) return erased ? TRUE : FALSE;
  if (erased) {
    MemFill(address, 0xFF, size);
    return TRUE;
  }
  RereadImageRange(ops, address, size);
  return FALSE;
}

// When the image is the flash itself the program already changed it: copying the source
// over it would show bits the flash could not take.
BOOLEAN EFIAPI FlashBackedProgram(FlashOps* base, UINT8* address, UINTN size, const void* source) {
  const FlashBackedOps* ops = FlashBackedOpsOf(base);
  if (size == 0) return TRUE;
  if (EfiError(ops->Flash->FlashWrite(FlashBackedFlashAddress(ops, address), size, source)))
    return FlashBackedProgramFailed(ops, address, size);
  if (ops->ImageToFlash != 0) FieldCopy(address, source, size);
  return TRUE;
}

bool FlashOpsImageTakesPrograms(const FlashOps* ops) {
  if (FlashOpsProgramMemory(ops)) return true;
  return ops != nullptr && ops->Program == FlashBackedProgram &&
         FlashBackedOpsOf(const_cast<FlashOps*>(ops))->ImageToFlash != 0;
}

EFI_STATUS EFIAPI FlashBackedConvertPointers(FlashOps* base, UINT8* image) {
  FlashBackedOps* ops = FlashBackedOpsOf(base);
  const EFI_CONVERT_POINTER convert =
      ops->Context != nullptr && ops->Context->Platform != nullptr ? ops->Context->Platform->ConvertPointer : nullptr;
  ConvertField(convert, &ops->MainArea);
  ops->ImageToFlash = static_cast<INT64>(ops->MainArea - reinterpret_cast<UINTN>(image));
  if (ops->BackupArea != 0) ConvertField(convert, &ops->BackupArea);
  ConvertField(convert, &ops->Flash);
  ConvertField(convert, &ops->Ops.EnableWrites);
  ConvertField(convert, &ops->Ops.DisableWrites);
  ConvertField(convert, &ops->Ops.Erase);
  ConvertField(convert, &ops->Ops.Program);
  ConvertField(convert, &ops->Ops.BeginRewrite);
  ConvertField(convert, &ops->Ops.EndRewrite);
  ConvertField(convert, &ops->Ops.ConvertPointers);
  ConvertField(convert, &ops->Ops.CheckStore);
  ConvertField(convert, &ops->Ops.LoadStore);
  return EFI_SUCCESS;
}

constinit const FlashOps FlashBackedOpsTable = {
    FlashBackedEnableWrites,    FlashBackedDisableWrites, FlashBackedErase,
    FlashBackedProgram,         FlashBackedBeginRewrite,  FlashBackedEndRewrite,
    FlashBackedConvertPointers, FlashBackedCheckStore,    FlashBackedLoadStore,
};

void FlashBackedOpsInit(FlashBackedOps* ops, EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea,
                        NVRAM_FLASH_INTERFACE* flash, const UpdateContext* context) {
  *ops = FlashBackedOps{};
  ops->Ops = FlashBackedOpsTable;
  ops->MainArea = mainArea;
  ops->BackupArea = backupArea;
  ops->Flash = flash;
  ops->Context = context;
}
