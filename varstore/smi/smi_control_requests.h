// Function codes 3 (QueryVariableInfo) and 5 (end of boot) of the communication buffer:
// requests of a fixed size that carry no name.
#pragma once

struct ServicesContext;

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// `buffer` is the aligned communication buffer, `size` its bytes from there; the result is
// the status to place in CommHeader. QueryVariableInfo writes its three answers only when it
// succeeds.
EFI_STATUS SmiServeQueryVariableInfo(UINT8* buffer, UINTN size);
// Drops the name cache and enters the runtime phase, both for good.
EFI_STATUS SmiServeEndOfBoot(const ServicesContext* context, UINTN size);
