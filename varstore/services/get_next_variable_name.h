// GetNextVariableName: the enumeration of every variable a reader can see, across the store
// table, each reported once.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

// nameSize: bytes of the name buffer (in), of the name returned with its NUL (out). name and
// guid: the previous variable on entry (the empty name starts over), the next on return.
// EFI_INVALID_PARAMETER for a null pointer, a name not terminated within *nameSize bytes, or
// a previous variable no store holds; EFI_BUFFER_TOO_SMALL with *nameSize = the size needed;
// EFI_NOT_FOUND after the last variable, with name left empty.
#include "varstore/services/service_flags.h"
#include "varstore/store/store_table.h"

EFI_STATUS EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);

// GetNextVariableName over the table it is given, the store cursor included.
EFI_STATUS GetNextVariableNameIn(NvramStoreTable* table, const ServiceFlags& flags, UINTN* nameSize, CHAR16* name,
                                 EFI_GUID* guid);
