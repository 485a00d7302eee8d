// The hook lists of GetVariable and SetVariable as this driver is built, and the hooks in
// them: each hook is the edge where a rule of a room above the services meets the driver's
// state, which it hands the rule as parameters.
#pragma once

#include "varstore/services/set_variable_hooks.h"

// In list order, each list ending with a null entry.
extern const GET_VARIABLE_HOOK GetVariableHooks[];
extern const SET_VARIABLE_HOOK SetVariableHooks[];
extern const SET_VARIABLE_POST_HOOK SetVariablePostHooks[];

inline constexpr VariableHookLists VARIABLE_HOOK_LISTS = {GetVariableHooks, SetVariableHooks, SetVariablePostHooks};

EFI_STATUS EFIAPI SetupOverrideGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI BoardItemControlGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                          UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI SavedSetupGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                    UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI BootFlowSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI SetupOverrideSetPostHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                           UINTN DataSize, const void* Data, EFI_STATUS Status);
