/*
 * Answers a variable read from the hooks or, when none claims it, from the store images. The
 * lookup yields a Head and a Last record with their store: visibility and attributes come from
 * Head, data from Last. Both entry points check size and buffer, because a hook may call the plain
 * read directly.
 */
#include "varstore/services/get_variable.h"

#include "varstore/services/runtime_access.h"
#include "varstore/services/services_context.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"

namespace {

// Data null is allowed only for a size query.
bool SizeAndBufferAgree(const UINTN* dataSize, const void* data) { return data != nullptr || *dataSize == 0; }

bool HiddenAtRuntime(const ServiceFlags& flags, const UINT8* head) {
  return VariableRuntimeOnlyView(flags) && (head[NVAR_OFFSET_FLAGS] & NVAR_REC_RUNTIME) == 0;
}

}  // namespace

EFI_STATUS GetVariableWithHooks(const ServicesContext* context, const GET_VARIABLE_HOOK* hooks, const CHAR16* name,
                                const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data) {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!SizeAndBufferAgree(dataSize, data)) return EFI_INVALID_PARAMETER;
  // A null list and an empty one both fall through to the stores. An error other than
  // EFI_UNSUPPORTED also ends the walk and reaches the caller.
  for (const GET_VARIABLE_HOOK* hook = hooks; hook != nullptr && *hook != nullptr; ++hook) {
    const EFI_STATUS status = (*hook)(name, guid, attributes, dataSize, data);
    if (status != EFI_UNSUPPORTED) return status;
  }
  return InternalGetVariable(context, name, guid, attributes, dataSize, data);
}

// The attributes are filled for EFI_BUFFER_TOO_SMALL as well, so a caller that sizes its
// buffer with a first call already learns them.
EFI_STATUS InternalGetVariable(const ServicesContext* context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data) {
  if (guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!SizeAndBufferAgree(dataSize, data)) return EFI_INVALID_PARAMETER;
  UINTN nameLength = 0;
  NvramVariableHit visible;
  const UpdateContext& update = *context->Update;
  if (!NvramFindVariable(update.Stores, update.Cache, name, guid, &nameLength, &visible, nullptr) ||
      visible.Head == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A variable hidden at runtime gives the same answer as a missing one, before its size or
  // attributes are touched.
  if (HiddenAtRuntime(*context->Flags, visible.Head)) return EFI_NOT_FOUND;
  const EFI_STATUS status = NvramReadRecordData(visible.Last, nameLength, nullptr, dataSize, data, visible.Store);
  if ((status != EFI_SUCCESS && status != EFI_BUFFER_TOO_SMALL) || attributes == nullptr) return status;
  const EFI_STATUS asked = NvarGetAttributes(visible.Head, visible.Store, attributes);
  // A failed attribute read outranks the data status, and *dataSize may already have changed by
  // then. Otherwise EFI_BUFFER_TOO_SMALL survives a successful attribute read.
  return EfiError(asked) ? asked : status;
}
