#include "varstore/services/get_next_variable_name.h"

#include <algorithm>

#include "varstore/services/runtime_access.h"
#include "varstore/store/name_units.h"
#include "varstore/store/variable_enumeration.h"

namespace {

// The previous name must end inside the caller's buffer. Only the units that lie wholly
// within *nameSize bytes are looked at: a NUL beyond them would make the name longer than
// the buffer anyway, so the answer is the same, and a buffer that holds no NUL is never read
// past its end.
bool NameEndsInBuffer(const CHAR16* name, UINTN nameSize) {
  const UINTN units = nameSize / sizeof(CHAR16);
  return NameLengthBounded(name, units) < units;
}

}  // namespace

EFI_STATUS GetNextVariableNameIn(NvramStoreTable* table, const ServiceFlags& flags, UINTN* nameSize, CHAR16* name,
                                 EFI_GUID* guid) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (!NameEndsInBuffer(name, *nameSize)) return EFI_INVALID_PARAMETER;
  const UINT32 count = std::min(table->StoreCount, NVRAM_STORE_TABLE_SIZE);
  return NvramGetNextVariableName(nameSize, name, guid, count, table->Stores, &table->Cursor,
                                  VariableRuntimeOnlyView(flags));
}
