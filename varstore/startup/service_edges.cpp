// The variable services as the published tables and the SMI handler call them: each edge
// hands the services below it the parts of the driver state they work on.
#include "varstore/driver_state.h"
#include "varstore/services/get_next_variable_name.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/query_variable_info.h"
#include "varstore/services/runtime_access.h"
#include "varstore/services/set_variable.h"

EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                              void* data) {
  return GetVariableWithHooks(&gVarStore.Services, gVarStore.Hooks.Get, name, guid, attributes, dataSize, data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  return GetNextVariableNameIn(&gVarStore.Stores, gVarStore.Flags, nameSize, name, guid);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maximumVariableStorageSize,
                                    UINT64* remainingVariableStorageSize, UINT64* maximumVariableSize) {
  return QueryVariableInfoIn(gVarStore.Stores, &gVarStore.Scratch, attributes, maximumVariableStorageSize,
                             remainingVariableStorageSize, maximumVariableSize);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const void* Data) {
  return SetVariableIn(&gVarStore.Services, VariableName, VendorGuid, Attributes, DataSize, Data);
}

// SMM callers are not held to the locks registered for code outside SMM.
EFI_STATUS EFIAPI SmmProtocolSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, const void* Data) {
  gVarStore.Flags.CheckVariableLocks = false;
  const EFI_STATUS status = SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
  gVarStore.Flags.CheckVariableLocks = true;
  return status;
}

EFI_STATUS EFIAPI SetRuntimeAccessCheck(BOOLEAN disable) {
  gVarStore.Flags.EnforceRuntimeAccess = disable == 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmReadyToLockNotify(const EFI_GUID* /*Protocol*/, void* /*Interface*/, EFI_HANDLE /*Handle*/) {
  MorReadyToLock(&gVarStore.Services, gVarStore.Hooks.Get);
  return EFI_SUCCESS;
}
