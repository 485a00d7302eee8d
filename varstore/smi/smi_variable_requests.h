// Function codes 0 (GetVariable) and 2 (SetVariable) of the communication buffer: one layout,
// header, GUID, attributes, name size, data size, then the name and the data to the end.
#pragma once

struct ServicesContext;

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// `buffer` is the aligned communication buffer, `size` its bytes from there. Each returns
// the status to place in CommHeader; GetVariable also writes Attributes, DataSize and Data.
EFI_STATUS SmiServeGetVariable(const ServicesContext* context, UINT8* buffer, UINTN size);
EFI_STATUS SmiServeSetVariable(const ServicesContext* context, const UINT8* buffer, UINTN size);
