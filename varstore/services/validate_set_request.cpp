#include "varstore/services/validate_set_request.h"

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "varstore/services/global_variable_rules.h"
#include "varstore/services/hardware_error_record.h"

namespace {

// Bits from EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS up are not served by this store.
constexpr UINT32 VALIDATE_UNSERVED_ATTRIBUTES = ~static_cast<UINT32>(EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS - 1);

bool ValidateHas(UINT32 attributes, UINT32 bit) { return (attributes & bit) != 0; }

// After the end of boot only non-volatile variables may change, and while the runtime view
// is enforced only those the OS can see. A request with attributes 0 is a delete and is
// judged elsewhere.
bool ValidateRuntimeRefuses(const ServiceFlags& flags, UINT32 attributes) {
  if (!flags.RuntimePhase || attributes == 0) return false;
  if (!ValidateHas(attributes, EFI_VARIABLE_NON_VOLATILE)) return true;
  return flags.EnforceRuntimeAccess && !ValidateHas(attributes, EFI_VARIABLE_RUNTIME_ACCESS);
}

bool ValidateIsDelete(UINT32 attributes, UINTN dataSize) {
  return (!ValidateHas(attributes, EFI_VARIABLE_APPEND_WRITE) && dataSize == 0) ||
         !ValidateHas(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

EFI_STATUS ValidateNameSpaceRules(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes) {
  const UINT32 written = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID)) {
    return CheckGlobalVariableAttributes(name, written) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  if (GuidEqual(guid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
    return CheckAttributeTable(ImageSecurityTable, name, written) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  if (!ValidateHas(attributes, EFI_VARIABLE_HARDWARE_ERROR_RECORD)) return EFI_SUCCESS;
  return CheckHardwareErrorRecord(name, guid);
}

}  // namespace

EFI_STATUS ValidateSetRequest(const ServiceFlags& flags, const CHAR16* variableName, const EFI_GUID* vendorGuid,
                              UINT32 attributes, UINTN dataSize, const void* data) {
  if (variableName == nullptr || variableName[0] == u'\0' || vendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  if ((attributes & VALIDATE_UNSERVED_ATTRIBUTES) != 0) return EFI_INVALID_PARAMETER;
  if (ValidateHas(attributes, EFI_VARIABLE_RUNTIME_ACCESS) &&
      !ValidateHas(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  if (ValidateRuntimeRefuses(flags, attributes)) return EFI_INVALID_PARAMETER;
  // Deletes are never held against the name-space tables: a variable that was written
  // under older rules can always be removed.
  if (ValidateIsDelete(attributes, dataSize)) return EFI_SUCCESS;
  return ValidateNameSpaceRules(variableName, vendorGuid, attributes);
}
