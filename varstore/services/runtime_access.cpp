#include "varstore/services/runtime_access.h"

#include "varstore/driver_state.h"

EFI_STATUS EFIAPI SetRuntimeAccessCheck(BOOLEAN disable) {
  gVarStore.Flags.EnforceRuntimeAccess = disable == 0;
  return EFI_SUCCESS;
}

bool VariableRuntimeOnlyView(const ServiceFlags& flags) { return flags.RuntimePhase && flags.EnforceRuntimeAccess; }
