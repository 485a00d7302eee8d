/*
 * Looks a variable up by name and GUID and hands back a pointer into the store image together with
 * the value's size.
 */
#include "varstore/auth/find_variable_data.h"

#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"

EFI_STATUS FindVariableData(NvramStoreTable* stores, NameCache* cache, const CHAR16* name, const EFI_GUID* guid,
                            UINT32* attributes, const UINT8** data, UINTN* dataSize) {
  UINTN nameLength = 0;
  NvramVariableHit visible;
  if (name == nullptr || guid == nullptr ||
      !NvramFindVariable(stores, cache, name, guid, &nameLength, &visible, nullptr) || visible.Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Tested after the lookup, so a missing variable reports EFI_NOT_FOUND even to a caller that
  // passed no data pointer.
  if (data == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes != nullptr) {
    const EFI_STATUS status = NvarGetAttributes(visible.Head, visible.Store, attributes);
    if (EfiError(status)) return status;
  }
  const UINT8* value = NvarGetData(visible.Head, nameLength, visible.Store, dataSize);
  // *data is left alone on failure, but *attributes may have been written by then.
  if (value == nullptr) return EFI_ABORTED;
  *data = value;
  return EFI_SUCCESS;
}
