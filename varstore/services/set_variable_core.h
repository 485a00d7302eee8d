// The part of SetVariable that changes the stores: it picks the store a variable lives in,
// deletes by retiring, appends or updates records, and compacts a store that is full or
// damaged, keeping the name cache and the default stores current after every change.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

struct ServicesContext;

// The argument and lock checks run again here, so the write hooks may call it directly for
// the writes they allow. EFI_SUCCESS; EFI_OUT_OF_RESOURCES (more than 0xFFFF bytes, a name
// larger than the store, or no room even after compaction); EFI_INVALID_PARAMETER;
// EFI_NOT_FOUND (delete of a variable no writable store holds); EFI_WRITE_PROTECTED
// (locked, or a delete of a defaults variable); EFI_UNSUPPORTED (authenticated writes, a
// store that cannot be written); EFI_DEVICE_ERROR; or the status of a defaults check.
EFI_STATUS SetVariableCore(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                           UINT32 Attributes, UINTN DataSize, const void* Data);
