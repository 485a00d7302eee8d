/*
 * Decides, one variable at a time, whether a copy carries it over. KeepIfAny walks a
 * null-terminated function list and stops at the first TRUE, so a list acts as an OR of its rules.
 * KeepForDefaultsReset runs its own sequence of tests and goes through KeepIfAny for the protected
 * rule.
 */
#include "varstore/update/keep_rules.h"

#include "varstore/store/defaults_variable.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/variable_tables.h"

namespace {

bool StoreHolds(const NvramStore* store, const CHAR16* name, const EFI_GUID* guid) {
  UINTN nameLength = 0;
  return NvramFindInStore(name, guid, store, &nameLength) != nullptr;
}

}  // namespace

// KeepIfDefaultsOrHasDefault stands last, so a variable found in either table is settled before
// any default store is searched.
constinit const KEEP_FUNCTION CompactionKeepList[] = {KeepIfProtected, KeepIfGlobalOrVendor,
                                                      KeepIfDefaultsOrHasDefault, nullptr};
constinit const KEEP_FUNCTION ProtectedKeepList[] = {KeepIfProtected, nullptr};

BOOLEAN KeepIfProtected(const void*, const CHAR16* name, const EFI_GUID* guid) {
  return IsInVariableTable(ProtectedVariables, name, guid) ? TRUE : FALSE;
}

BOOLEAN KeepIfGlobalOrVendor(const void*, const CHAR16* name, const EFI_GUID* guid) {
  return IsInVariableTable(GlobalAndVendorVariables, name, guid) ? TRUE : FALSE;
}

BOOLEAN KeepIfDefaultsOrHasDefault(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  if (IsDefaultsVariable(name, guid)) return TRUE;
  if (context == nullptr) return FALSE;
  const NvramStoreTable& table = *static_cast<const NvramStoreTable*>(context);
  // The second bound ends the walk at NVRAM_STORE_TABLE_SIZE even if StoreCount is larger.
  for (UINT32 i = 0; i < table.StoreCount && i < NVRAM_STORE_TABLE_SIZE; ++i) {
    const NvramStore& store = table.Stores[i];
    if ((store.StoreFlags & NVRAM_STORE_DEFAULTS) != 0 && StoreHolds(&store, name, guid)) return TRUE;
  }
  return FALSE;
}

BOOLEAN KeepIfAny(const void* keepList, const CHAR16* name, const EFI_GUID* guid) {
  if (keepList == nullptr) return FALSE;
  const KeepList* list = static_cast<const KeepList*>(keepList);
  if (list->Functions == nullptr) return FALSE;
  for (const KEEP_FUNCTION* keep = list->Functions; *keep != nullptr; ++keep) {
    if ((*keep)(list->Context, name, guid)) return TRUE;
  }
  return FALSE;
}

// The reset copies the two defaults variables from its source itself, so the live store's
// copies are never taken over here.
BOOLEAN KeepForDefaultsReset(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  if (IsDefaultsVariable(name, guid)) return FALSE;
  if (context == nullptr) return TRUE;
  const DefaultsResetContext* reset = static_cast<const DefaultsResetContext*>(context);
  // With both Mode bits set (0x03), a variable the defaults lack is kept here, and one they hold
  // goes on to the protected test. Without a default store nothing counts as having a default, so
  // whatever reaches this test is kept.
  if ((reset->Mode & KEEP_RESET_WITHOUT_DEFAULT) != 0 &&
      (reset->Defaults == nullptr || !StoreHolds(reset->Defaults, name, guid))) {
    return TRUE;
  }
  if ((reset->Mode & KEEP_RESET_PROTECTED) != 0) return KeepIfAny(&PROTECTED_KEEP, name, guid);
  return FALSE;
}
