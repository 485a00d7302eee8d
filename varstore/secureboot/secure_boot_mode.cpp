#include "varstore/secureboot/secure_boot_mode.h"

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/find_variable_data.h"
#include "varstore/auth/signature_service_binding.h"
#include "varstore/secureboot/secure_boot_tests.h"
#include "varstore/services/set_variable_core.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

namespace {

constexpr CHAR16 DEPLOYMENT_MODE_NV_NAME[] = u"DeploymentModeNv";
constexpr CHAR16 VENDOR_KEYS_NV_NAME[] = u"VendorKeysNv";
constexpr UINT32 DEPLOYMENT_MODE_NV_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 REPORT_VARIABLE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Byte 0 of a stored state variable; false when it is absent or holds no byte.
bool SecureBootStoredByte(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid, UINT8* value) {
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (EfiError(
          FindVariableData(SecureBootStores(context), SecureBootCache(context), name, guid, nullptr, &data, &size)) ||
      size == 0) {
    return false;
  }
  *value = data[0];
  return true;
}

// Out of User and Setup mode the platform goes anywhere. Out of Audit and Deployed mode it
// goes only where a PK write takes it: a PK enrolled in Audit mode deploys it, as UEFI has
// it, since from then on key writes are checked against that PK and "SetupMode" must say
// so; a PK deleted in Deployed mode leaves nothing to check key writes with, so the platform
// is in Setup mode in fact, and staying "Deployed" would have "SetupMode" report 0 while
// anyone may write KEK and db unsigned. Both make the PK write that caused them succeed.
bool SecureBootModeChangeAllowed(UINT32 from, UINT32 to) {
  if (to > SECURE_BOOT_MODE_DEPLOYED) return false;
  switch (from) {
    case SECURE_BOOT_MODE_USER:
    case SECURE_BOOT_MODE_SETUP:
      return true;
    case SECURE_BOOT_MODE_AUDIT:
      return to == SECURE_BOOT_MODE_DEPLOYED;
    case SECURE_BOOT_MODE_DEPLOYED:
      return to == SECURE_BOOT_MODE_SETUP;
    default:
      return false;
  }
}

}  // namespace

void SecureBootStartup(const SecureBootContext& context, const EFI_SMM_SYSTEM_TABLE2* smst,
                       const SIGNATURE_VERIFIER_PROTOCOL** verifier, EFI_SMM_NOTIFY_FN notify) {
  SecureBootState& state = *context.State;
  UINT8 stored = 0;
  state.Mode = SECURE_BOOT_MODE_USER;
  if (SecureBootStoredByte(context, DEPLOYMENT_MODE_NV_NAME, &DEPLOYMENT_MODE_NV_GUID, &stored)) state.Mode = stored;
  state.VendorKeysFlag = 1;
  if (SecureBootStoredByte(context, VENDOR_KEYS_NV_NAME, &VENDOR_KEYS_NV_GUID, &stored))
    state.VendorKeysFlag = stored;
  ReadSecureBootSetup(context);
  SignatureServiceBind(smst, verifier, notify);
}

// Only the volatile store lives in memory alone: there a byte may change where it lies,
// without a new record. A copy in the live store would change in SMRAM but not in flash,
// one in a default store would change the defaults variable it is a view of, and a record
// that carries a checksum would fail the walk with any byte changed; those go through the
// store change like any other write, which refuses to move a non-volatile copy.
EFI_STATUS UpdateReadOnlyByte(const SecureBootContext& context, const CHAR16* name, UINT8 value) {
  UINTN nameLength = 0;
  NvramVariableHit hit;
  if (NvramFindVariable(SecureBootStores(context), SecureBootCache(context), name, &EFI_GLOBAL_VARIABLE_GUID,
                        &nameLength, &hit, nullptr) &&
      hit.Store != nullptr && hit.Store == SecureBootStores(context)->Volatile) {
    UINTN size = 0;
    const UINT8* data = NvarGetData(hit.Head, nameLength, hit.Store, &size);
    const UINT8* holder = NvarLastInChain(hit.Head, hit.Store);
    if (data != nullptr && size == 1 && holder != nullptr && !NvarHasChecksum(holder)) {
      *const_cast<UINT8*>(data) = value;
      const UINT8* found = nullptr;
      UINTN foundSize = 0;
      return FindVariableData(SecureBootStores(context), SecureBootCache(context), name, &EFI_GLOBAL_VARIABLE_GUID,
                              nullptr, &found, &foundSize);
    }
  }
  return SetVariableCore(context.Services, name, &EFI_GLOBAL_VARIABLE_GUID, REPORT_VARIABLE_ATTRIBUTES, sizeof value,
                         &value);
}

EFI_STATUS SetSecureBootMode(const SecureBootContext& context, UINT32 newMode) {
  SecureBootState& state = *context.State;
  const UINT32 oldMode = state.Mode;
  if (!SecureBootModeChangeAllowed(oldMode, newMode)) return EFI_INVALID_PARAMETER;
  const UINT8 byte = static_cast<UINT8>(newMode);
  const EFI_STATUS status = SetVariableCore(context.Services, DEPLOYMENT_MODE_NV_NAME, &DEPLOYMENT_MODE_NV_GUID,
                                            DEPLOYMENT_MODE_NV_ATTRIBUTES, sizeof byte, &byte);
  if (EfiError(status)) return status;
  state.Mode = newMode;
  if (SecureBootModeIsSetupLike(oldMode) == SecureBootModeIsSetupLike(newMode)) return status;
  return UpdateReadOnlyByte(context, u"SetupMode", SecureBootModeIsSetupLike(newMode) ? 1 : 0);
}
