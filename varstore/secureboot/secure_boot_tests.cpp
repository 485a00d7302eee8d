#include "varstore/secureboot/secure_boot_tests.h"

#include "platform/guids.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/find_variable_data.h"
#include "varstore/services/get_variable.h"

namespace {

using SecureBootAccessCheck = bool (*)(const SecureBootContext& context);

// In the order they are asked; the first that grants access ends the run.
constexpr SecureBootAccessCheck SECURE_BOOT_ACCESS_CHECKS[] = {&SystemAccessCheck, nullptr};

constexpr CHAR16 SECURE_BOOT_SETUP_NAME[] = u"SecureBootSetup";

}  // namespace

bool IsPkEnrolled(const SecureBootContext& context) {
  UINT32 attributes = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (EfiError(FindVariableData(SecureBootStores(context), SecureBootCache(context), u"PK", &EFI_GLOBAL_VARIABLE_GUID,
                                &attributes, &data, &size))) {
    return false;
  }
  return (attributes &
          (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
}

// Read into a copy first, so a failed read leaves the cache whole. A value longer than the
// cache keeps its first bytes: a settings structure grows at its end, and the two bytes read
// here stay where they were. Keeping the old content instead would leave custom mode to the
// initial guess, which is on.
void ReadSecureBootSetup(const SecureBootContext& context) {
  if (SecureBootRuntimePhase(context)) return;
  UINT8 value[SECURE_BOOT_SETUP_SIZE];
  UINTN size = sizeof value;
  const EFI_STATUS status =
      InternalGetVariable(context.Services, SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID, nullptr, &size, value);
  if (status == EFI_BUFFER_TOO_SMALL) {
    // The one repeat reads the stored value where it lies, so no more than the cache's
    // bytes are ever copied, whatever size the store claims.
    const UINT8* stored = nullptr;
    UINTN storedSize = 0;
    if (EfiError(FindVariableData(SecureBootStores(context), SecureBootCache(context), SECURE_BOOT_SETUP_NAME,
                                  &SECURE_BOOT_SETUP_GUID, nullptr, &stored, &storedSize))) {
      return;
    }
    size = storedSize < sizeof value ? storedSize : sizeof value;
    MemCopy(value, stored, size);
  } else if (EfiError(status)) {
    return;
  }
  MemCopy(context.State->SetupCache, value, size <= sizeof value ? size : sizeof value);
}

bool SystemAccessCheck(const SecureBootContext& context) {
  UINT32 attributes = 0;
  UINT8 value = 0xFF;
  UINTN size = sizeof value;
  if (EfiError(
          InternalGetVariable(context.Services, u"SystemAccess", &SYSTEM_ACCESS_GUID, &attributes, &size, &value)))
    return false;
  return SystemAccessGrants(attributes, size, value);
}

bool IsAccessGranted(const SecureBootContext& context) {
  for (const SecureBootAccessCheck* check = SECURE_BOOT_ACCESS_CHECKS; *check != nullptr; ++check) {
    if ((*check)(context)) return true;
  }
  return false;
}

bool IsCustomModeUserPresent(const SecureBootContext& context) {
  if (SecureBootRuntimePhase(context)) return false;
  ReadSecureBootSetup(context);
  if (!IsAccessGranted(context)) return false;
  return context.State->SetupCache[SECURE_BOOT_SETUP_CUSTOM_MODE] == SECURE_BOOT_SETUP_CUSTOM_MODE_ON;
}
