// The argument and attribute check every SetVariable passes before anything else looks at
// it: nothing is changed, locked, hooked or written for a request this refuses.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/service_flags.h"

// EFI_SUCCESS or EFI_INVALID_PARAMETER. Reads RuntimePhase and EnforceRuntimeAccess.
EFI_STATUS ValidateSetRequest(const ServiceFlags& flags, const CHAR16* variableName, const EFI_GUID* vendorGuid,
                              UINT32 attributes, UINTN dataSize, const void* data);
