// The memory-overwrite request lock. Once SMM is locked, writes of the two memory-overwrite
// variables pass this filter before anything else: the control byte takes only the values
// the platform reset-attack mitigation defines, and the lock variable can lock it, plainly or
// with an 8-byte key that unlocks it once. The key lives in SMRAM only and never reaches a store.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

// EFI_UNSUPPORTED: not handled here, the request goes on to the write pipeline. Any other
// status is the final answer of SetVariable.
EFI_STATUS EFIAPI MorSetVariableFilter(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                       UINTN DataSize, const void* Data);

// The SMM ready-to-lock notification: marks SMM locked, starts the lock unlocked (whatever
// the lock variable held before this boot), creates the control variable if it is missing,
// and arms the filter. Always EFI_SUCCESS.
EFI_STATUS EFIAPI SmmReadyToLockNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
