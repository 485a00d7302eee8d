// Where bytes lie in a store image. A store's bytes come from flash that anyone may have
// written, so every reader asks here before it touches a field: nothing a record claims
// (a Size, a link, a GUID index) may lead a reader outside the image it was given.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"

// Every record step asks these, so they are inline: a walk over a store of small records
// would otherwise spend more on the calls than on the checks.

// True with the offset of p from Image when Image <= p <= Image + ImageSize. Pointers into
// different objects cannot be compared in C++; their addresses can.
inline bool NvramImageOffset(const NvramStore* store, const UINT8* p, UINTN* offset) {
  if (store == nullptr || store->Image == nullptr || p == nullptr) return false;
  const UINTN base = reinterpret_cast<UINTN>(store->Image);
  const UINTN at = reinterpret_cast<UINTN>(p);
  if (at < base || at - base > store->ImageSize) return false;
  *offset = at - base;
  return true;
}

// Offset of RecordsEnd from Image, held inside the image whatever the descriptor says.
inline UINTN NvramRecordsEndOffset(const NvramStore* store) {
  UINTN offset = 0;
  return NvramImageOffset(store, store->RecordsEnd, &offset) ? offset : 0;
}

// Bytes from p up to RecordsEnd; 0 when p lies outside the image or at or past RecordsEnd.
inline UINTN NvramRoomBelowRecordsEnd(const NvramStore* store, const UINT8* p) {
  UINTN offset = 0;
  if (!NvramImageOffset(store, p, &offset)) return 0;
  const UINTN end = NvramRecordsEndOffset(store);
  return offset < end ? end - offset : 0;
}

// GUID table entry `index` (the 16 bytes at image end - 16 * (index + 1)), or null when it
// would lie outside the image or below `floor`, the end of the record that names it. The
// table grows down from the image end and the records grow up towards it, so a genuine
// entry always lies above every record that refers to it.
inline const UINT8* NvramGuidEntry(const NvramStore* store, UINTN index, const UINT8* floor) {
  UINTN floorOffset = 0;
  if (!NvramImageOffset(store, floor, &floorOffset)) return nullptr;
  if (index >= NVRAM_GUID_TABLE_MAX) return nullptr;
  const UINTN below = EFI_GUID_SIZE * (index + 1);
  if (below > store->ImageSize) return nullptr;
  const UINTN entry = store->ImageSize - below;
  if (entry < floorOffset) return nullptr;
  return store->Image + entry;
}
