#include "varstore/services/set_variable_hooks.h"

// The order is part of the contract: the Secure Boot hooks for "SecureBootEnable"
// (SecureBootEnableSetHook), "SecureBootSetup" (SecureBootSetupSetHook), the key variables
// (SecureBootKeySetHook) and the read-only Secure Boot variables (ReadOnlyVariableSetHook),
// then the vendor hook for "BootFlow" (BootFlowSetHook). They join this list, in that order
// and in front of the terminating null, as the Secure Boot and vendor-variable subsystems
// are built.
const SET_VARIABLE_HOOK SetVariableHooks[] = {
    nullptr,
};

// The vendor subsystem's setup-override post-hook (SetupOverrideSetPostHook) joins here, in
// front of the terminating null.
const SET_VARIABLE_POST_HOOK SetVariablePostHooks[] = {
    nullptr,
};
