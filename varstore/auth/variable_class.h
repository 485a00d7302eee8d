// Which key governs an authenticated variable, decided from its name and GUID alone.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"

enum class AuthVariableClass : UINT8 {
  PlatformKey,        // "PK": verified against PK
  KeyExchangeKey,     // "KEK": verified against PK
  SignatureDatabase,  // any name under EFI_IMAGE_SECURITY_DATABASE_GUID: KEK, else PK
  OsRecovery,         // "OsRecoveryOrder", "OsRecoveryXXXX": dbr, else KEK, else PK
  Private,            // any other: its first signer
};

// Names compare exactly: same units, same length.
bool IsPlatformKey(const CHAR16* name, const EFI_GUID* guid);
bool IsKeyExchangeKey(const CHAR16* name, const EFI_GUID* guid);
// "OsRecoveryOrder" under EFI_GLOBAL_VARIABLE_GUID, or "OsRecovery" and four upper-case
// hexadecimal digits under any GUID.
bool IsOsRecoveryVariable(const CHAR16* name, const EFI_GUID* guid);

AuthVariableClass AuthVariableClassOf(const CHAR16* name, const EFI_GUID* guid);

// Key variables hold signature lists and must be non-volatile.
inline bool AuthIsKeyClass(AuthVariableClass c) {
  return c != AuthVariableClass::OsRecovery && c != AuthVariableClass::Private;
}
