// GetVariable, the public read: the read hooks first, then the stores. All reads are
// answered from the in-memory store images; nothing here touches flash or changes a store.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/get_variable_hooks.h"

struct ServicesContext;

// The entry of both variable protocols, the runtime-services table and the communication
// buffer. Data null with *dataSize 0 is a size query: EFI_BUFFER_TOO_SMALL with *dataSize
// and, when asked, *attributes filled.
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                              void* data);

// GetVariable over a given null-terminated hook list (GetVariable passes the driver's).
EFI_STATUS GetVariableWithHooks(const ServicesContext* context, const GET_VARIABLE_HOOK* hooks, const CHAR16* name,
                                const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data);

// The plain read from the stores, without the hooks: the copy of the first store of the table
// that holds the variable, default stores included, hidden in the runtime-only view when it
// lacks runtime access. EFI_NOT_FOUND, EFI_ABORTED when the record's data cannot be located,
// EFI_BUFFER_TOO_SMALL with *dataSize = the size needed, EFI_INVALID_PARAMETER for a null
// GUID or size pointer, a null Data with a nonzero size, or attributes asked of a data-only
// record.
EFI_STATUS InternalGetVariable(const ServicesContext* context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data);
