// The handler of the variable SMI: code outside SMM places a request in a communication
// buffer and triggers the SMI; the handler answers it and leaves the status in CommHeader.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// Registered for NVRAM_SMM_COMM_GUID with the SMM core's handler signature. Always
// EFI_SUCCESS: results travel in the buffer only. A buffer that the validation service
// refuses, or that holds no CommHeader, is left untouched.
EFI_STATUS EFIAPI VariableSmiHandler(EFI_HANDLE DispatchHandle, const void* Context, void* CommBuffer,
                                     UINTN* CommBufferSize);
