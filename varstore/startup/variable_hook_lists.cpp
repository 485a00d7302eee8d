#include "varstore/startup/variable_hook_lists.h"

#include "platform/guids.h"
#include "varstore/driver_state.h"
#include "varstore/services/get_variable.h"
#include "varstore/startup/configuration_table.h"
#include "varstore/startup/secure_boot_edges.h"
#include "varstore/vendor/board_item_control.h"
#include "varstore/vendor/saved_setup.h"
#include "varstore/vendor/setup_override.h"

namespace {

EFI_STATUS StoredRead(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data) {
  return InternalGetVariable(&gVarStore.Services, name, guid, attributes, dataSize, data);
}

// The provider may be installed after this driver's entry, so it is looked up at every call
// that may need it.
VendorHookContext VendorContextNow() {
  return {StoredRead, static_cast<const SETTINGS_PROVIDER*>(
                          SmmConfigurationTable(gVarStore.Platform.Smst, &SETTINGS_PROVIDER_GUID))};
}

// For the rules that never consult the provider: every read passes two of them, and a search
// of the configuration table would cost each read more than the rules' own name checks.
VendorHookContext VendorContextWithoutProvider() { return {StoredRead, nullptr}; }

}  // namespace

EFI_STATUS EFIAPI SetupOverrideGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, void* Data) {
  return SetupOverrideGet(VendorContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI BoardItemControlGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                          UINTN* DataSize, void* Data) {
  return BoardItemControlGet(VendorContextWithoutProvider(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SavedSetupGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                    UINTN* DataSize, void* Data) {
  return SavedSetupGet(VendorContextWithoutProvider(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI BootFlowSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const void* Data) {
  return BootFlowSet(VendorContextWithoutProvider(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SetupOverrideSetPostHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                           UINTN DataSize, const void* Data, EFI_STATUS Status) {
  return SetupOverrideSetPost(VendorContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data, Status);
}

// The order is part of the contract: the Secure Boot hooks come first. Of the write hooks
// the key hook stands before the read-only guard, and both after the "SecureBootSetup"
// guard, so that no write reaches the store around them.
const GET_VARIABLE_HOOK GetVariableHooks[] = {
    SecureBootEnableGetHook, SetupOverrideGetHook, BoardItemControlGetHook, SavedSetupGetHook, nullptr,
};

const SET_VARIABLE_HOOK SetVariableHooks[] = {
    SecureBootEnableSetHook, SecureBootSetupSetHook, SecureBootKeySetHook,
    ReadOnlyVariableSetHook, BootFlowSetHook,        nullptr,
};

const SET_VARIABLE_POST_HOOK SetVariablePostHooks[] = {
    SetupOverrideSetPostHook,
    nullptr,
};
