#include "varstore/services/mor_lock.h"

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/services_context.h"
#include "varstore/services/set_variable.h"
#include "varstore/store/name_units.h"

namespace {

bool MorIsVariable(const CHAR16* name, const EFI_GUID* guid, const CHAR16* morName, const EFI_GUID* morGuid) {
  return GuidEqual(guid, morGuid) && NameEqual(name, morName);
}

// Stores the lock state that the variable shows; the pipeline's rules and the flash decide
// whether the write lands, and the caller hears its status.
EFI_STATUS MorStoreLockValue(const ServicesContext* context, UINT8 value) {
  return SetVariablePipeline(context, MOR_LOCK_NAME, &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, MOR_ATTRIBUTES,
                             sizeof(value), &value);
}

// An 8-byte write while locked: the key gets exactly one attempt, right or wrong, so it
// cannot be guessed by trying.
EFI_STATUS MorTryUnlock(const ServicesContext* context, const UINT8* candidate) {
  MorLockState& mor = *context->Mor;
  if (mor.MorLockKey == 0) return EFI_ACCESS_DENIED;
  const bool match = LoadLe64(candidate) == mor.MorLockKey;
  mor.MorLockKey = 0;
  if (!match) return EFI_ACCESS_DENIED;
  mor.MorLocked = false;
  return MorStoreLockValue(context, MOR_LOCK_UNLOCKED);
}

EFI_STATUS MorFilterLockWrite(const ServicesContext* context, UINT32 attributes, UINTN dataSize, const UINT8* data) {
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  // Neither a delete nor an empty write may remove the lock variable.
  if (attributes == 0 || dataSize == 0 || data == nullptr) return EFI_WRITE_PROTECTED;
  if (attributes != MOR_ATTRIBUTES) return EFI_INVALID_PARAMETER;
  if (dataSize != 1 && dataSize != MOR_LOCK_KEY_SIZE) return EFI_INVALID_PARAMETER;

  MorLockState& mor = *context->Mor;
  if (mor.MorLocked) return dataSize == 1 ? EFI_ACCESS_DENIED : MorTryUnlock(context, data);

  if (dataSize == MOR_LOCK_KEY_SIZE) {
    mor.MorLocked = true;
    mor.MorLockKey = LoadLe64(data);
    return MorStoreLockValue(context, MOR_LOCK_LOCKED_WITH_KEY);
  }
  // The pipeline stores the caller's byte itself.
  if (data[0] == MOR_LOCK_UNLOCKED) return EFI_UNSUPPORTED;
  if (data[0] != MOR_LOCK_LOCKED) return EFI_INVALID_PARAMETER;
  mor.MorLocked = true;
  return EFI_UNSUPPORTED;
}

bool MorControlValueValid(UINT8 value) {
  constexpr UINT8 defined = MOR_CONTROL_CLEAR_MEMORY | MOR_CONTROL_DISABLE_AUTO_DETECT;
  return (value & ~defined) == 0 && value != MOR_CONTROL_DISABLE_AUTO_DETECT;
}

EFI_STATUS MorFilterControlWrite(const MorLockState& mor, UINT32 attributes, UINTN dataSize, const UINT8* data) {
  if (attributes != MOR_ATTRIBUTES || dataSize != 1) return EFI_INVALID_PARAMETER;
  // Data NULL with one byte goes on: the pipeline's argument check refuses it.
  if (data != nullptr && !MorControlValueValid(data[0])) return EFI_INVALID_PARAMETER;
  return mor.MorLocked ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI MorSetVariableFilter(const ServicesContext* context, const CHAR16* VariableName,
                                       const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                       const void* Data) {
  // Without a GUID the request is not one of ours; the pipeline refuses it.
  if (!context->Mor->MorFilterArmed || VariableName == nullptr || VendorGuid == nullptr) return EFI_UNSUPPORTED;
  const auto* data = static_cast<const UINT8*>(Data);
  if (MorIsVariable(VariableName, VendorGuid, MOR_LOCK_NAME, &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID)) {
    return MorFilterLockWrite(context, Attributes, DataSize, data);
  }
  if (MorIsVariable(VariableName, VendorGuid, MOR_CONTROL_NAME, &MEMORY_ONLY_RESET_CONTROL_GUID)) {
    return MorFilterControlWrite(*context->Mor, Attributes, DataSize, data);
  }
  return EFI_UNSUPPORTED;
}

void MorReadyToLock(const ServicesContext* context, const GET_VARIABLE_HOOK* getHooks) {
  context->Flags->SmmLocked = true;
  // Whatever the lock variable held before this boot, the lock starts open with no key.
  (void)MorStoreLockValue(context, MOR_LOCK_UNLOCKED);

  UINTN size = 0;
  if (GetVariableWithHooks(context, getHooks, MOR_CONTROL_NAME, &MEMORY_ONLY_RESET_CONTROL_GUID, nullptr, &size,
                           nullptr) == EFI_NOT_FOUND) {
    const UINT8 noRequest = 0;
    (void)SetVariablePipeline(context, MOR_CONTROL_NAME, &MEMORY_ONLY_RESET_CONTROL_GUID, MOR_ATTRIBUTES,
                              sizeof(noRequest), &noRequest);
  }
  context->Mor->MorFilterArmed = true;
}
