// Function codes 1 (GetNextVariableName) and 4 (lock a variable) of the communication
// buffer: one layout, header, name size, GUID, then the name, which fills the buffer's rest.
#pragma once

struct ServicesContext;

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// `buffer` is the aligned communication buffer, `size` its bytes from there. Each returns
// the status to place in CommHeader; GetNextVariableName also writes NameSize, the GUID and
// the name.
EFI_STATUS SmiServeGetNextVariableName(const ServicesContext* context, UINT8* buffer, UINTN size);
EFI_STATUS SmiServeLockVariable(const ServicesContext* context, const UINT8* buffer, UINTN size);
