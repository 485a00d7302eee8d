#include "varstore/smi/smi_pool_copy.h"

#include <limits>

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/smm_system_table.h"

SmiPoolCopy::~SmiPoolCopy() {
  if (buffer_ != nullptr) smst_->SmmFreePool(buffer_);
}

EFI_STATUS SmiPoolCopy::Allocate(UINTN size) {
  const EFI_SMM_SYSTEM_TABLE2* smst = smst_;
  if (smst == nullptr || buffer_ != nullptr) return EFI_OUT_OF_RESOURCES;
  void* buffer = nullptr;
  if (EfiError(smst->SmmAllocatePool(EfiRuntimeServicesData, size, &buffer)) || buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  buffer_ = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS SmiPoolCopy::Take(const UINT8* source, UINTN size) {
  EFI_STATUS status = Allocate(size);
  if (EfiError(status)) return status;
  MemCopy(buffer_, source, size);
  return EFI_SUCCESS;
}

EFI_STATUS SmiPoolCopy::TakeUnits(const UINT8* source, UINTN size) {
  const UINTN padding = size % sizeof(CHAR16);
  if (size > std::numeric_limits<UINTN>::max() - padding) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = Allocate(size + padding);
  if (EfiError(status)) return status;
  MemCopy(buffer_, source, size);
  MemFill(Bytes() + size, 0, padding);
  return EFI_SUCCESS;
}

EFI_STATUS SmiCopyTerminatedName(SmiPoolCopy* copy, const UINT8* source, UINTN size) {
  EFI_STATUS status = copy->Take(source, size);
  if (EfiError(status)) return status;
  return LoadLe16(copy->Bytes() + size - sizeof(CHAR16)) == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
