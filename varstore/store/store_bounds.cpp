/*
 * Turns pointers into offsets from Image and settles range questions on those offsets. The other
 * helpers all go through NvramImageOffset, so a pointer outside the image ends as 0 or null.
 */
#include "varstore/store/store_bounds.h"

#include "platform/efi_guid.h"
#include "varstore/store/nvram_store.h"

namespace {

// Pointers into different objects cannot be compared in C++; their addresses can.
UINTN AddressOf(const UINT8* p) { return reinterpret_cast<UINTN>(p); }

}  // namespace

bool NvramImageOffset(const NvramStore* store, const UINT8* p, UINTN* offset) {
  if (store == nullptr || store->Image == nullptr || p == nullptr) return false;
  const UINTN base = AddressOf(store->Image);
  const UINTN at = AddressOf(p);
  // Testing at < base first keeps the subtraction from wrapping; an offset equal to ImageSize
  // passes, so end pointers convert too.
  if (at < base || at - base > store->ImageSize) return false;
  *offset = at - base;
  return true;
}

UINTN NvramRecordsEndOffset(const NvramStore* store) {
  UINTN offset = 0;
  return NvramImageOffset(store, store->RecordsEnd, &offset) ? offset : 0;
}

UINTN NvramRoomBelowRecordsEnd(const NvramStore* store, const UINT8* p) {
  UINTN offset = 0;
  if (!NvramImageOffset(store, p, &offset)) return 0;
  const UINTN end = NvramRecordsEndOffset(store);
  return offset < end ? end - offset : 0;
}

const UINT8* NvramGuidEntry(const NvramStore* store, UINTN index, const UINT8* floor) {
  UINTN floorOffset = 0;
  if (!NvramImageOffset(store, floor, &floorOffset)) return nullptr;
  if (index >= NVRAM_GUID_TABLE_MAX) return nullptr;
  // The index limit above keeps this product small: with ImageSize 0x1000, index 1 gives below =
  // 32 and entry = 0xFE0.
  const UINTN below = EFI_GUID_SIZE * (index + 1);
  if (below > store->ImageSize) return nullptr;
  const UINTN entry = store->ImageSize - below;
  if (entry < floorOffset) return nullptr;
  return store->Image + entry;
}
