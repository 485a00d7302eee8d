// Copying one record field into a store image. A record is programmed one field at a time,
// most of them a few bytes long (a header, a GUID index, a character of a name), so the
// copy of a short field is done in line: a call to the library's memmove costs more than
// the copy, and from an EFIAPI operation it also costs the saving of every register the
// other convention lets the library clobber.
#pragma once

#include "platform/efi_types.h"
#include "platform/memory.h"

inline constexpr UINTN FIELD_COPY_INLINE_MAX = 16;

// Whether the field is copied in line: short, and the two ranges apart (memmove semantics
// for anything else).
inline bool FieldCopyInline(const UINT8* target, const UINT8* source, UINTN size) {
  if (size > FIELD_COPY_INLINE_MAX) return false;
  const UINTN t = reinterpret_cast<UINTN>(target);
  const UINTN s = reinterpret_cast<UINTN>(source);
  return t + size <= s || s + size <= t;
}

// Two loads that may overlap each other cover any size from one width to twice it; the
// ranges themselves are apart, so both loads come before the stores.
template <typename Word>
inline void FieldCopyTwoWords(UINT8* target, const UINT8* source, UINTN size) {
  Word head;
  Word tail;
  __builtin_memcpy(&head, source, sizeof(Word));
  __builtin_memcpy(&tail, source + size - sizeof(Word), sizeof(Word));
  __builtin_memcpy(target, &head, sizeof(Word));
  __builtin_memcpy(target + size - sizeof(Word), &tail, sizeof(Word));
}

inline void FieldCopyShort(UINT8* target, const UINT8* source, UINTN size) {
  if (size >= 8) {
    FieldCopyTwoWords<UINT64>(target, source, size);
  } else if (size >= 4) {
    FieldCopyTwoWords<UINT32>(target, source, size);
  } else {
    for (UINTN i = 0; i < size; ++i) target[i] = source[i];
  }
}

// The library's memmove, behind a function of the platform's calling convention: an EFIAPI
// operation that copies then calls only functions of its own convention.
void EFIAPI FieldCopyLong(UINT8* target, const void* source, UINTN size);

inline void FieldCopy(UINT8* target, const void* source, UINTN size) {
  const UINT8* from = static_cast<const UINT8*>(source);
  if (FieldCopyInline(target, from, size)) {
    FieldCopyShort(target, from, size);
  } else {
    FieldCopyLong(target, source, size);
  }
}
