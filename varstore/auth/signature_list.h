// EFI_SIGNATURE_LIST (UEFI): the values of PK, KEK and the signature databases are such lists
// back to back, without gaps and at any alignment, all fields little-endian:
//   0  SignatureType (GUID)        16  SignatureListSize (bytes of the whole list)
//   20 SignatureHeaderSize         24  SignatureSize (bytes of one entry)
//   28 header of SignatureHeaderSize bytes, then entries of SignatureSize bytes each:
//      SignatureOwner (GUID), then SignatureData (SignatureSize - 16 bytes).
//
// Stored values are walked without being validated again, so every walk reads a list only
// through SignatureListRead: it ends where fewer than a header's bytes remain, or where a
// list claims fewer bytes than its header (0 included) or more than remain. A walk of
// stored lists therefore always moves forward and never reads outside the value.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"

inline constexpr UINTN SIGNATURE_LIST_TYPE_OFFSET = 0;
inline constexpr UINTN SIGNATURE_LIST_SIZE_OFFSET = 16;
inline constexpr UINTN SIGNATURE_LIST_HEADER_SIZE_OFFSET = 20;
inline constexpr UINTN SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET = 24;
inline constexpr UINTN SIGNATURE_LIST_HEADER_SIZE = 28;
inline constexpr UINTN SIGNATURE_OWNER_SIZE = EFI_GUID_SIZE;
// The largest value of signature lists a write may carry.
inline constexpr UINTN SIGNATURE_LISTS_MAX_SIZE = 0x30000;

// One list as read from its header; List is its first byte.
struct SignatureList {
  const UINT8* List;
  UINT32 ListSize;
  UINT32 HeaderSize;
  UINT32 SignatureSize;
};

// The header's fields at `data`, which must hold SIGNATURE_LIST_HEADER_SIZE bytes; nothing
// is judged.
SignatureList SignatureListLoad(const UINT8* data);
// The list at the front of the `size` bytes at `data`, as every walk of stored lists reads
// it; false ends the walk.
bool SignatureListRead(const UINT8* data, UINTN size, SignatureList* list);

// Whole entries behind the list's header. A SignatureSize too small to hold an entry's owner,
// or a header that does not fit the list, leaves none.
UINTN SignatureListEntryCount(const SignatureList* list);
// Offset of entry `index` from the list's first byte; its SignatureData is
// SIGNATURE_OWNER_SIZE further on, SignatureSize - SIGNATURE_OWNER_SIZE bytes long.
UINTN SignatureListEntryOffset(const SignatureList* list, UINTN index);

bool SignatureListHasType(const SignatureList* list, const EFI_GUID* type);
