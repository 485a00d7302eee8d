/*
 * Reads signature list headers and works out where the entries lie. SignatureListRead bounds a
 * list by the bytes at hand; the entry helpers then rely on that bound.
 */
#include "varstore/auth/signature_list.h"

#include "platform/little_endian.h"

SignatureList SignatureListLoad(const UINT8* data) {
  return SignatureList{data, LoadLe32(data + SIGNATURE_LIST_SIZE_OFFSET),
                       LoadLe32(data + SIGNATURE_LIST_HEADER_SIZE_OFFSET),
                       LoadLe32(data + SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET)};
}

bool SignatureListRead(const UINT8* data, UINTN size, SignatureList* list) {
  if (data == nullptr || size < SIGNATURE_LIST_HEADER_SIZE) return false;
  *list = SignatureListLoad(data);
  return list->ListSize >= SIGNATURE_LIST_HEADER_SIZE && list->ListSize <= size;
}

UINTN SignatureListEntryCount(const SignatureList* list) {
  // Summed in 64 bits: a HeaderSize of 0xFFFFFFFF would wrap to 27 in 32 bits and pass the test
  // below.
  const UINT64 entriesAt = UINT64{SIGNATURE_LIST_HEADER_SIZE} + list->HeaderSize;
  if (list->SignatureSize < SIGNATURE_OWNER_SIZE || entriesAt > list->ListSize) return 0;
  // A list of 80 bytes with no header and 48-byte entries gives (80 - 28) / 48 = 1; the 4 bytes
  // left over are ignored.
  return (list->ListSize - entriesAt) / list->SignatureSize;
}

// Does no checking, so index must be below SignatureListEntryCount.
UINTN SignatureListEntryOffset(const SignatureList* list, UINTN index) {
  return SIGNATURE_LIST_HEADER_SIZE + list->HeaderSize + index * list->SignatureSize;
}

bool SignatureListHasType(const SignatureList* list, const EFI_GUID* type) {
  return GuidEqualBytes(list->List + SIGNATURE_LIST_TYPE_OFFSET, type);
}
