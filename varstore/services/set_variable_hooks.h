// The write hooks: functions that stand in front of the store change for a few special
// variables, and post-hooks that see every request with its outcome. A hook answers
// EFI_UNSUPPORTED for every request that is not its own; any other status is the answer.
#pragma once

#include "platform/runtime_services.h"
#include "varstore/services/get_variable_hooks.h"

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

// The lists the services walk, each constant and ending with a null entry. They are fixed
// when the driver is built, by the rooms above that own the hooks; the services only walk
// what they are given. Null stands for an empty list.
struct VariableHookLists {
  const GET_VARIABLE_HOOK* Get = nullptr;
  const SET_VARIABLE_HOOK* Set = nullptr;
  const SET_VARIABLE_POST_HOOK* Post = nullptr;
};
