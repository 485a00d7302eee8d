#include "varstore/services/get_variable_hooks.h"

// The order is part of the contract: the Secure Boot hook for "SecureBootEnable"
// (SecureBootEnableGetHook) comes first, then the vendor hooks for the setup-override table
// (SetupOverrideGetHook), "SIBoardItemControl" (BoardItemControlGetHook) and "VELDRASetup"
// (SavedSetupGetHook). They join this list, in that order and in front of the terminating
// null, as the Secure Boot and vendor-variable subsystems are built.
const GET_VARIABLE_HOOK GetVariableHooks[] = {
    nullptr,
};
