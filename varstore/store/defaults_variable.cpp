/*
 * Matches a variable against the two defaults names under NVRAM_DEFAULTS_GUID; a null name or GUID
 * gives false.
 */
#include "varstore/store/defaults_variable.h"

#include "platform/guids.h"
#include "varstore/store/name_units.h"
#include "varstore/store/store_table.h"

bool IsDefaultsVariable(const CHAR16* name, const EFI_GUID* guid) {
  if (name == nullptr || guid == nullptr || !GuidEqual(guid, &NVRAM_DEFAULTS_GUID)) return false;
  return NameEqual(name, NVRAM_STD_DEFAULTS_NAME) || NameEqual(name, NVRAM_MFG_DEFAULTS_NAME);
}
