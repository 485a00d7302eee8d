#include "varstore/store/variable_enumeration.h"

#include "platform/memory.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"

namespace {

bool HasRuntimeAccess(const UINT8* record) { return (record[NVAR_OFFSET_FLAGS] & NVAR_REC_RUNTIME) != 0; }

// The next variable record after `record`, with runtimeOnly the next one with runtime access.
UINT8* NextCandidate(const UINT8* record, const NvramStore* store, bool runtimeOnly) {
  UINT8* at = NvramNextVariable(record, store);
  while (runtimeOnly && at != nullptr && !HasRuntimeAccess(at)) at = NvramNextVariableAfter(at, store);
  return at;
}

// Whether the record's name and GUID can be handed to a caller. A name whose NUL does not lie
// inside the record is no name. Neither is the empty name: handed out, it would tell the
// caller to start over, and an enumeration would never end. A GUID reference that cannot be
// resolved names no variable either.
bool CanHandOut(const UINT8* record, const NvramStore* store, UINTN* nameLength) {
  if (!NvarMeasureName(record, store, nameLength) || NvarGetGuid(record, store) == nullptr) return false;
  const UINTN unit = (record[NVAR_OFFSET_FLAGS] & NVAR_REC_ASCII_NAME) != 0 ? 1 : 2;
  return *nameLength > unit;
}

// Whether a store earlier in the table holds the same variable.
bool IsShadowed(const UINT8* record, UINT32 index, const NvramStore* stores) {
  for (UINT32 k = 0; k < index; ++k) {
    const NvramStore* earlier = &stores[k];
    for (const UINT8* v = NvramFirstVariable(earlier); v != nullptr; v = NvramNextVariableAfter(v, earlier)) {
      if (NvarSameVariable(record, &stores[index], v, earlier)) return true;
    }
  }
  return false;
}

// The first candidate from `record` on that an earlier store does not shadow. Names that
// cannot be handed out are passed over here as well: NvramCopyNameOut would step past them
// to a record this check has not seen, and a shadowed copy would come out twice.
UINT8* SkipShadowed(UINT8* record, UINT32 index, const NvramStore* stores, bool runtimeOnly) {
  UINTN nameLength = 0;
  const NvramStore* store = &stores[index];
  while (record != nullptr && (!CanHandOut(record, store, &nameLength) || IsShadowed(record, index, stores))) {
    record = NextCandidate(record, store, runtimeOnly);
  }
  return record;
}

}  // namespace

EFI_STATUS NvramNextInStore(const CHAR16* name, const EFI_GUID* guid, NvramStore* store, bool runtimeOnly,
                            UINT8** record) {
  if (name == nullptr || guid == nullptr || store == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  *record = nullptr;
  UINT8* next = nullptr;
  if (name[0] == 0) {
    next = NvramFirstVariable(store);
    if (runtimeOnly && next != nullptr && !HasRuntimeAccess(next)) next = NextCandidate(next, store, true);
  } else {
    const UINT8* previous = store->LastFound;
    if (!NvarIsRecord(previous, store) || !NvarMatchName(previous, name, guid, store, nullptr)) {
      previous = NvramFindInStore(name, guid, store, nullptr);
    }
    if (previous == nullptr) return EFI_INVALID_PARAMETER;
    if (runtimeOnly && !HasRuntimeAccess(previous)) return EFI_INVALID_PARAMETER;
    next = NextCandidate(previous, store, runtimeOnly);
  }
  if (next == nullptr) {
    store->LastFound = nullptr;
    return EFI_NOT_FOUND;
  }
  *record = next;
  return EFI_SUCCESS;
}

EFI_STATUS NvramCopyNameOut(const UINT8* record, CHAR16* name, UINTN* nameSize, EFI_GUID* guid, NvramStore* store,
                            bool runtimeOnly) {
  if (record == nullptr || name == nullptr || nameSize == nullptr || guid == nullptr || store == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN nameLength = 0;
  while (!CanHandOut(record, store, &nameLength)) {
    record = NextCandidate(record, store, runtimeOnly);
    if (record == nullptr) return EFI_NOT_FOUND;
  }
  const bool ascii = (record[NVAR_OFFSET_FLAGS] & NVAR_REC_ASCII_NAME) != 0;
  const UINTN characters = ascii ? nameLength - 1 : nameLength / 2 - 1;
  const UINTN needed = sizeof(CHAR16) * (characters + 1);
  const UINTN given = *nameSize;
  *nameSize = needed;
  if (given < needed) return EFI_BUFFER_TOO_SMALL;
  UINTN copied = 0;
  NvarNamePrefix(record, store, name, characters, &copied);
  name[characters] = 0;
  MemCopy(guid, NvarGetGuid(record, store), EFI_GUID_SIZE);
  store->LastFound = const_cast<UINT8*>(record);
  return EFI_SUCCESS;
}

EFI_STATUS NvramGetNextInStore(UINTN* nameSize, CHAR16* name, EFI_GUID* guid, NvramStore* store) {
  if (nameSize == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* next = nullptr;
  const EFI_STATUS status = NvramNextInStore(name, guid, store, false, &next);
  if (EfiError(status)) return status;
  const EFI_STATUS copied = NvramCopyNameOut(next, name, nameSize, guid, store, false);
  if (copied == EFI_NOT_FOUND) store->LastFound = nullptr;
  return copied;
}

EFI_STATUS NvramGetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid, UINT32 storeCount,
                                    NvramStore* stores, UINT32* cursor, bool runtimeOnly) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (stores == nullptr) storeCount = 0;
  const CHAR16 saved = name[0];
  UINT32 i = 0;
  if (cursor != nullptr) {
    if (name[0] == 0 || *cursor >= storeCount) *cursor = 0;  // a cursor past the table starts over
    i = *cursor;
  }
  EFI_STATUS status = EFI_NOT_FOUND;
  while (i < storeCount) {
    NvramStore* store = &stores[i];
    UINT8* next = nullptr;
    status = NvramNextInStore(name, guid, store, runtimeOnly, &next);
    if (!EfiError(status) && (store->StoreFlags & NVRAM_STORE_HIDE_SHADOWED) != 0) {
      next = SkipShadowed(next, i, stores, runtimeOnly);
      if (next == nullptr) {
        store->LastFound = nullptr;
        status = EFI_NOT_FOUND;
      }
    }
    if (!EfiError(status)) {
      status = NvramCopyNameOut(next, name, nameSize, guid, store, runtimeOnly);
      if (status != EFI_NOT_FOUND) {
        // A caller whose buffer was too small asks again with the same previous name, so the
        // cursor stays at the store that name came from. Moved here, the retry would resume
        // after this store's own copy of that name, past every variable in front of it.
        if (EfiError(status)) {
          name[0] = saved;
        } else if (cursor != nullptr) {
          *cursor = i;
        }
        return status;
      }
      store->LastFound = nullptr;
    }
    if (status == EFI_NOT_FOUND) {
      name[0] = 0;  // the next store is enumerated from its first variable
    } else if (cursor != nullptr && i != 0 && i == *cursor) {
      // The name is not where the cursor says (the table changed under the caller): look for
      // it from the first store.
      *cursor = 0;
      i = 0;
      continue;
    }
    ++i;
  }
  if (cursor != nullptr) *cursor = 0;
  return status;
}
