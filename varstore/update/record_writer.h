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

// Index of the GUID in the store's table, or GuidCount when the table does not hold it.
UINT16 NvramFindGuidIndex(const NvramStore* store, const EFI_GUID* guid);

// The sizes below are inline: QueryVariableInfo asks them once for every variable of a store.

// The length of a record of this many body bytes, or 0 when it cannot be represented. The
// parts' OR is at most their sum: beyond the largest record it already means a record too
// long, and within it no part is large enough for the sum to wrap.
inline UINTN NvarRecordLength(UINTN headerAndReference, UINTN nameBytes, UINTN oldSize, UINTN dataSize,
                              UINTN extSize) {
  if ((headerAndReference | nameBytes | oldSize | dataSize | extSize) > NVAR_MAX_SIZE) return 0;
  const UINTN length = headerAndReference + nameBytes + oldSize + dataSize + extSize;
  return length <= NVAR_MAX_SIZE ? length : 0;
}

// Bytes a name of this many characters takes with its NUL, 8-bit or UTF-16; a name too long
// for any record counts as the largest record and one byte more.
inline UINTN NvarStoredNameBytes(UINTN characters, bool narrow) {
  if (characters >= NVAR_MAX_SIZE) return UINTN{NVAR_MAX_SIZE} + 1;
  return narrow ? characters + 1 : 2 * (characters + 1);
}

// What decides the length and GUID form of a head record before any of it is programmed.
struct NvarHeadShape {
  bool PriorInlineGuid = false;  // the record it is copied from holds its GUID inline
  UINT16 GuidCount = 0;          // of the store it goes to
  bool GuidKnown = false;        // that store's GUID table already holds its GUID
  UINTN NameCharacters = 0;      // terminator excluded
  bool NarrowName = true;        // every character below 0x100: the name is stored 8-bit
  UINTN OldSize = 0;             // the value an append starts with
  UINTN DataSize = 0;
  bool Authenticated = false;
};
struct NvarHeadLayout {
  bool InlineGuid = false;
  UINTN Length = 0;  // 0: the record cannot be represented
};

// The layout WriteNewVariable gives such a record; whoever must know a record's size without
// writing it asks here, so the two cannot drift apart. A full table sends a new GUID inline;
// the record a variable is copied from keeps an inline GUID inline even where the table has
// room.
inline NvarHeadLayout NvarHeadRecordLayout(const NvarHeadShape& shape) {
  NvarHeadLayout layout;
  layout.InlineGuid = shape.PriorInlineGuid || (shape.GuidCount >= NVRAM_GUID_TABLE_MAX && !shape.GuidKnown);
  layout.Length = NvarRecordLength(layout.InlineGuid ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED,
                                   NvarStoredNameBytes(shape.NameCharacters, shape.NarrowName), shape.OldSize,
                                   shape.DataSize, shape.Authenticated ? NVAR_EXT_SIZE_AUTH_HEAD : 0);
  return layout;
}

// Whether a record of length L (plus room for a new GUID entry) still fits the store. Room is
// left behind every record for one more GUID table entry and 10 bytes, so the next head
// record of a new GUID can always start.
inline bool NvramRecordFits(const NvramStore* store, UINTN length, bool needsGuidEntry) {
  const UINTN reserved = EFI_GUID_SIZE * (UINTN{store->GuidCount} + 1) + NVAR_HEADER_SIZE;
  if (store->ImageSize < reserved) return false;
  const UINTN limit = store->ImageSize - reserved;
  const UINTN used = static_cast<UINTN>(store->RecordsEnd - store->Image);
  const UINTN wanted = length + (needsGuidEntry ? EFI_GUID_SIZE : 0);
  return used <= limit && wanted <= limit - used;
}
