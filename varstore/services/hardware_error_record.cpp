#include "varstore/services/hardware_error_record.h"

#include "platform/guids.h"
#include "platform/memory.h"
#include "varstore/store/name_units.h"

EFI_STATUS CheckHardwareErrorRecord(const CHAR16* name, const EFI_GUID* guid) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (!GuidEqual(guid, &EFI_HARDWARE_ERROR_VARIABLE_GUID)) return EFI_INVALID_PARAMETER;
  // One unit more than a record name has: enough to tell a longer name without reading
  // beyond the NUL of a shorter one.
  if (NameLengthBounded(name, HW_ERROR_NAME_LENGTH + 1) != HW_ERROR_NAME_LENGTH) return EFI_INVALID_PARAMETER;
  if (MemCompare(name, u"HwErrRec", HW_ERROR_NAME_PREFIX_LENGTH * sizeof(CHAR16)) != 0) return EFI_INVALID_PARAMETER;
  if (!NameAreHexDigits(name + HW_ERROR_NAME_PREFIX_LENGTH, HW_ERROR_NAME_LENGTH - HW_ERROR_NAME_PREFIX_LENGTH)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
