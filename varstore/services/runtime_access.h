// The runtime-only view of the variables. After the end-of-boot request (RuntimePhase) the
// OS sees only variables that were written with runtime access, as long as
// EnforceRuntimeAccess holds; platform code that still needs boot-time variables at runtime
// lifts the rule through SetRuntimeAccessCheck, whose address an SMM configuration table
// (NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID) publishes.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/service_flags.h"

using SET_RUNTIME_ACCESS_CHECK = EFI_STATUS(EFIAPI*)(BOOLEAN Disable);

// Disable 0 enforces the runtime-only view after end of boot, any other value lifts it.
// Always EFI_SUCCESS.
EFI_STATUS EFIAPI SetRuntimeAccessCheck(BOOLEAN disable);

// Whether readers see only variables whose head record carries NVAR_REC_RUNTIME.
bool VariableRuntimeOnlyView(const ServiceFlags& flags);
