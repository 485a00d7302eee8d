// Finding a variable by name and GUID: in one store, and across the store table with the
// rules that tell the copy a read sees from the copy a write changes.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"

struct NameCache;
struct NvramStoreTable;

// The first variable record of the store, in walk order, whose name and GUID match; null if
// none. nameLength (may be null) receives the stored name length n.
UINT8* NvramFindInStore(const CHAR16* name, const EFI_GUID* guid, const NvramStore* store, UINTN* nameLength);

// The current value of the chain that record belongs to (a cached last record may be passed
// to skip the walk). EFI_NOT_FOUND for a null or malformed record, EFI_ABORTED when its data
// cannot be located, EFI_BUFFER_TOO_SMALL with *dataSize = the size needed.
EFI_STATUS NvramReadRecordData(const UINT8* record, UINTN nameLength, UINT32* attributes, UINTN* dataSize, void* data,
                               const NvramStore* store);

EFI_STATUS NvramGetVariableInStore(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                   void* data, const NvramStore* store, const UINT8** head);

// One copy of a variable: its store (as a pointer into the store table and as its index
// there), its head record and the last record of its chain. Store is null when empty.
struct NvramVariableHit {
  NvramStore* Store = nullptr;
  UINT32 StoreIndex = 0;
  UINT8* Head = nullptr;
  UINT8* Last = nullptr;
};

// Looks the variable up across a store table (through its name cache while one exists; the
// cache may be null, as it is for a table read offline). visible: the copy in the first store of the table that holds
// it, default stores included (what a read returns). writable: the copy in the first store without
// NVRAM_STORE_DEFAULTS (what a write changes), left empty when only default stores hold it.
// Every out may be null; a null writable skips the search for it. nameLength receives the
// stored name length of the visible copy.
bool NvramFindVariable(NvramStoreTable* stores, NameCache* cache, const CHAR16* name, const EFI_GUID* guid,
                       UINTN* nameLength, NvramVariableHit* visible, NvramVariableHit* writable);
