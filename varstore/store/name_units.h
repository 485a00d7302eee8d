// Small questions the write rules ask of the UTF-16 units of a variable name. Names are
// NUL-terminated, but the callers never know how long a name is: every scan here stops at
// the NUL or at a bound the caller gives, whichever comes first, so a name is never read
// past its terminator.
#pragma once

#include "platform/efi_types.h"

// Units before the NUL, looking at no more than `limit` units; `limit` when the NUL lies
// beyond them (the caller only needs to know that the name is longer).
inline UINTN NameLengthBounded(const CHAR16* name, UINTN limit) {
  UINTN length = 0;
  while (length < limit && name[length] != u'\0') ++length;
  return length;
}

// The NUL is not a digit, so a check of a name's last units also refuses a short name.
inline bool NameIsHexDigit(CHAR16 unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f');
}

inline bool NameAreHexDigits(const CHAR16* units, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    if (!NameIsHexDigit(units[i])) return false;
  }
  return true;
}

// Unit-by-unit, case-sensitive equality up to and including the terminator. The walk ends
// at the first difference, so neither name is read past its own NUL.
inline bool NameEqual(const CHAR16* a, const CHAR16* b) {
  UINTN i = 0;
  while (a[i] == b[i]) {
    if (a[i] == u'\0') return true;
    ++i;
  }
  return false;
}
