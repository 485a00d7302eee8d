// The record writer: new head records, update records appended to a chain, and retiring
// a variable. Every byte goes through the store's FlashOps, one Program per field (per
// character for names), so a power loss at any call leaves a store the walk can read:
// a head record becomes visible only with its Signature, programmed last, and an update
// record becomes current only when the link to it is programmed after it is complete.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/flash_ops.h"

EFI_STATUS WriteNewVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                            const void* data, NvramStore* store, const UINT8* prior, const NvarAuthInfo* auth,
                            const void* oldData, UINTN oldSize);

EFI_STATUS UpdateVariable(const UINT8* head, UINTN nameLength, UINT32 attributes, UINTN dataSize,
                          const void* data, const UINT8* last, const NvarAuthInfo* auth, NvramStore* store,
                          FlashOps* ops);

EFI_STATUS NvramRetireVariable(UINT8* head, NvramStore* store);

// The length of a record of this many body bytes, or 0 when it cannot be represented.
UINTN NvarRecordLength(UINTN headerAndReference, UINTN nameBytes, UINTN oldSize, UINTN dataSize, UINTN extSize);
// Whether a record of length L (plus room for a new GUID entry) still fits the store.
bool NvramRecordFits(const NvramStore* store, UINTN length, bool needsGuidEntry);
