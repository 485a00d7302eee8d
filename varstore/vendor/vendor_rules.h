// What every vendor rule is handed: the plain read from the stores (InternalGetVariable, so
// the rules see stored values and never enter the read hooks again) and the settings
// provider as the SMM configuration table holds it at this call.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/settings_provider.h"
#include "varstore/store/name_units.h"

// The shape of InternalGetVariable.
using VendorReadVariable = EFI_STATUS (*)(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                          UINTN* dataSize, void* data);

struct VendorHookContext {
  VendorReadVariable Read = nullptr;
  // Null when no provider is installed; the provider may appear at any time, so whoever
  // builds the context looks it up again for every call. The rules that never consult it
  // (the board item control, the saved setup, BootFlow) are handed null.
  const SETTINGS_PROVIDER* Provider = nullptr;
};

inline bool VendorIsVariable(const CHAR16* name, const EFI_GUID* guid, const CHAR16* ruleName,
                             const EFI_GUID* ruleGuid) {
  return GuidEqual(guid, ruleGuid) && NameEqual(name, ruleName);
}
