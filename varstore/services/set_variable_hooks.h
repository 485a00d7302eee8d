// The write hooks: functions that stand in front of the store change for a few special
// variables, and post-hooks that see every request with its outcome. A hook answers
// EFI_UNSUPPORTED for every request that is not its own; any other status is the answer.
#pragma once

#include "platform/runtime_services.h"

// A hook has the signature of SetVariable and receives its arguments unchanged. A hook
// that lets a write through writes it with SetVariableCore: SetVariable would run the
// hooks again.
using SET_VARIABLE_HOOK = EFI_SET_VARIABLE;

// A post-hook gets the request and, as a sixth argument, the status it ended with. Its own
// result does not change that status; the walk only stops at the first post-hook that
// answers anything but EFI_UNSUPPORTED.
using SET_VARIABLE_POST_HOOK = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                                   UINT32 Attributes, UINTN DataSize, const void* Data,
                                                   EFI_STATUS Status);

// Fixed when the driver is built; each ends with a null entry.
extern const SET_VARIABLE_HOOK SetVariableHooks[];
extern const SET_VARIABLE_POST_HOOK SetVariablePostHooks[];
