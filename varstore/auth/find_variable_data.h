// A variable's current value where it lies in its store image, as a read would find it: the
// key checks read PK, KEK and dbr in place instead of copying them.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

struct NameCache;
struct NvramStoreTable;

// The copy of the first store of `stores` that holds the variable, default stores included,
// looked up through `cache` while there is one (it may be null).
// EFI_NOT_FOUND; EFI_INVALID_PARAMETER without data or dataSize; a failure of reading the
// head record's attributes (only when attributes is given); EFI_ABORTED when the value
// cannot be located. *data stays valid until that store next changes.
EFI_STATUS FindVariableData(NvramStoreTable* stores, NameCache* cache, const CHAR16* name, const EFI_GUID* guid,
                            UINT32* attributes, const UINT8** data, UINTN* dataSize);
