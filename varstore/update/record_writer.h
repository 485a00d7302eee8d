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

// A new head record: the variable, its value, and what the writer needs beside them.
struct WriteNewVariableRequest {
  const CHAR16* Name = nullptr;
  const EFI_GUID* Guid = nullptr;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  const void* Data = nullptr;
  // A record of the variable in the store it is copied from: a GUID stored inline there stays
  // inline here. Null for a variable written fresh.
  const UINT8* Prior = nullptr;
  const NvarAuthInfo* Auth = nullptr;  // required for an authenticated variable
  // With APPEND_WRITE, the value the record starts with, ahead of Data.
  const void* OldData = nullptr;
  UINTN OldSize = 0;
};

// Appends the head record to the store through the store's own FlashOps.
EFI_STATUS WriteNewVariable(const WriteNewVariableRequest& request, NvramStore* store);

// Appends an update record to the chain of head through the store's own FlashOps; last (may
// be null) is the chain's last record when the caller already knows it.
EFI_STATUS UpdateVariable(const UINT8* head, UINTN nameLength, UINT32 attributes, UINTN dataSize, const void* data,
                          const UINT8* last, const NvarAuthInfo* auth, NvramStore* store);

EFI_STATUS NvramRetireVariable(UINT8* head, NvramStore* store);

// The length of a record of this many body bytes, or 0 when it cannot be represented.
UINTN NvarRecordLength(UINTN headerAndReference, UINTN nameBytes, UINTN oldSize, UINTN dataSize, UINTN extSize);
// Whether a record of length L (plus room for a new GUID entry) still fits the store.
bool NvramRecordFits(const NvramStore* store, UINTN length, bool needsGuidEntry);
