// The store-level steps of GetNextVariableName: the variable after a given one in a store,
// the copy of its name to the caller, and the enumeration across the store table that
// hides variables an earlier store shadows.
//
// Each store's LastFound remembers the record whose name it returned last, so the common
// call (the name just returned) continues without searching the store for it.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"

// The next variable record after (name, guid) in store, or the first one for the empty name.
// EFI_NOT_FOUND at the end (LastFound is cleared); EFI_INVALID_PARAMETER for a null argument
// or a name the store does not hold (with runtimeOnly: or one without runtime access).
EFI_STATUS NvramNextInStore(const CHAR16* name, const EFI_GUID* guid, NvramStore* store, bool runtimeOnly,
                            UINT8** record);

// Copies the record's name (8-bit characters widened) with its NUL and its GUID, and makes it
// the store's LastFound. A record whose name or GUID cannot be handed out is skipped for the
// next variable record (with runtimeOnly: the next one with runtime access); EFI_NOT_FOUND
// when none is left. EFI_BUFFER_TOO_SMALL with *nameSize = the bytes needed.
EFI_STATUS NvramCopyNameOut(const UINT8* record, CHAR16* name, UINTN* nameSize, EFI_GUID* guid, NvramStore* store,
                            bool runtimeOnly);

// GetNextVariableName confined to one store, without the runtime filter.
EFI_STATUS NvramGetNextInStore(UINTN* nameSize, CHAR16* name, EFI_GUID* guid, NvramStore* store);

// The enumeration across `stores[0 .. storeCount)`. name and guid hold the previous variable
// on entry (the empty name starts over) and the next one on success; cursor (may be null)
// is the index of the store the previous name came from. EFI_NOT_FOUND after the last
// variable, with name[0] = 0.
EFI_STATUS NvramGetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid, UINT32 storeCount,
                                    NvramStore* stores, UINT32* cursor, bool runtimeOnly);
