#include "varstore/secureboot/secure_boot_tests.h"

#include "platform/guids.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/find_variable_data.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/services_context.h"

namespace {

using AccessCheck = bool (*)(const ServicesContext* context);

// In the order they are asked; the first that grants access ends the run.
constexpr AccessCheck ACCESS_CHECKS[] = {&SystemAccessCheck, nullptr};

}  // namespace

bool IsPkEnrolled(NvramStoreTable* stores, NameCache* cache) {
  UINT32 attributes = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (EfiError(FindVariableData(stores, cache, u"PK", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &data, &size))) {
    return false;
  }
  return (attributes &
          (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
}

// The value is read into a copy first, so a read that fails (a value larger than the cache
// among them) leaves the cache whole; asking again with the same room would answer the same.
void ReadSecureBootSetup(const ServicesContext* context, SecureBootSetupCache* cache) {
  if (context->Flags->RuntimePhase) return;
  UINT8 value[SECURE_BOOT_SETUP_SIZE];
  UINTN size = sizeof value;
  if (EfiError(InternalGetVariable(context, u"SecureBootSetup", &SECURE_BOOT_SETUP_GUID, nullptr, &size, value))) return;
  MemCopy(cache->Bytes, value, size <= sizeof value ? size : sizeof value);
}

bool SystemAccessCheck(const ServicesContext* context) {
  UINT32 attributes = 0;
  UINT8 value = 0xFF;
  UINTN size = sizeof value;
  if (EfiError(InternalGetVariable(context, u"SystemAccess", &SYSTEM_ACCESS_GUID, &attributes, &size, &value))) return false;
  return attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS && size == sizeof value && value == 0;
}

bool IsAccessGranted(const ServicesContext* context) {
  for (const AccessCheck* check = ACCESS_CHECKS; *check != nullptr; ++check) {
    if ((*check)(context)) return true;
  }
  return false;
}

bool IsCustomModeUserPresent(const ServicesContext* context, SecureBootSetupCache* cache) {
  if (context->Flags->RuntimePhase) return false;
  ReadSecureBootSetup(context, cache);
  if (!IsAccessGranted(context)) return false;
  return cache->Bytes[SECURE_BOOT_SETUP_CUSTOM_MODE] == 1;
}
