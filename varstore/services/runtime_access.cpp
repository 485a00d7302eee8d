#include "varstore/services/runtime_access.h"

#include "varstore/driver_state.h"

EFI_STATUS EFIAPI SetRuntimeAccessCheck(BOOLEAN disable) {
  gVarStore.Flags.EnforceRuntimeAccess = disable == 0;
  return EFI_SUCCESS;
}

bool VariableRuntimeOnlyView() { return gVarStore.Flags.RuntimePhase && gVarStore.Flags.EnforceRuntimeAccess; }
