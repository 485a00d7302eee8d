#include "varstore/auth/variable_class.h"

#include "platform/guids.h"

namespace {

constexpr UINTN OS_RECOVERY_DIGITS = 4;

// Equal up to and including the NUL; the walk stops at the first difference, so neither
// name is read past its terminator.
bool NameEquals(const CHAR16* name, const CHAR16* expected) {
  for (UINTN i = 0;; ++i) {
    if (name[i] != expected[i]) return false;
    if (name[i] == u'\0') return true;
  }
}

// The units of `prefix` begin `name`; the count of units matched when they do, else 0.
UINTN NamePrefixLength(const CHAR16* name, const CHAR16* prefix) {
  UINTN i = 0;
  for (; prefix[i] != u'\0'; ++i) {
    if (name[i] != prefix[i]) return 0;
  }
  return i;
}

// What the format "%s%04X" gives: upper-case digits only.
bool IsUpperHexDigit(CHAR16 unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'); }

}  // namespace

bool IsPlatformKey(const CHAR16* name, const EFI_GUID* guid) {
  return name != nullptr && guid != nullptr && GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID) && NameEquals(name, u"PK");
}

bool IsKeyExchangeKey(const CHAR16* name, const EFI_GUID* guid) {
  return name != nullptr && guid != nullptr && GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID) && NameEquals(name, u"KEK");
}

bool IsOsRecoveryVariable(const CHAR16* name, const EFI_GUID* guid) {
  if (name == nullptr || guid == nullptr) return false;
  if (GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID) && NameEquals(name, u"OsRecoveryOrder")) return true;
  const UINTN prefix = NamePrefixLength(name, u"OsRecovery");
  if (prefix == 0) return false;
  for (UINTN i = 0; i < OS_RECOVERY_DIGITS; ++i) {
    if (!IsUpperHexDigit(name[prefix + i])) return false;
  }
  return name[prefix + OS_RECOVERY_DIGITS] == u'\0';
}

AuthVariableClass AuthVariableClassOf(const CHAR16* name, const EFI_GUID* guid) {
  if (IsPlatformKey(name, guid)) return AuthVariableClass::PlatformKey;
  if (IsKeyExchangeKey(name, guid)) return AuthVariableClass::KeyExchangeKey;
  if (guid != nullptr && GuidEqual(guid, &EFI_IMAGE_SECURITY_DATABASE_GUID))
    return AuthVariableClass::SignatureDatabase;
  if (IsOsRecoveryVariable(name, guid)) return AuthVariableClass::OsRecovery;
  return AuthVariableClass::Private;
}
