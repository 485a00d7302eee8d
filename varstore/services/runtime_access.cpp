/*
 * Combines boot phase and access policy into one visibility test.
 */
#include "varstore/services/runtime_access.h"

bool VariableRuntimeOnlyView(const ServiceFlags& flags) { return flags.RuntimePhase && flags.EnforceRuntimeAccess; }
