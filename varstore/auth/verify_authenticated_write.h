// Verification of an authenticated write before any record of it is written: the descriptor
// in front of the data, the time stamp (or, for variables stored count-based, the monotonic
// count), the signature against the key that governs the variable, and for key variables the
// signature lists and the signatures an append already holds. On success the request
// describes the payload behind the descriptor and AuthInfo holds the AuthCount and
// AuthKeyHash the new record must carry.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/auth/auth_environment.h"
#include "varstore/auth/variable_class.h"
#include "varstore/store/nvar_record.h"

struct AuthWriteRequest {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT32 Attributes;  // as the caller gave them
  // In: the caller's data; out: the payload behind the descriptor (possibly 0 bytes). The
  // bytes are the driver's own copy: an append to a key variable is cleared of the
  // signatures the variable already holds in place.
  UINT8* Data;
  UINTN DataSize;
  // The current value, null and 0 when the variable does not exist.
  const UINT8* ExistingData;
  UINTN ExistingDataSize;
  // In: the stored variable's state (all zero when it does not exist); out: the new record's.
  NvarAuthInfo* AuthInfo;
};

// EFI_SUCCESS: write the payload with AuthInfo. EFI_ALREADY_STARTED: an append that adds
// nothing and moves no time stamp (the caller answers EFI_SUCCESS and writes nothing).
// EFI_UNSUPPORTED: a request for a count-based write, or no signature service yet.
// EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER: refused; nothing may be written.
EFI_STATUS VerifyAuthenticatedWrite(const AuthEnvironment& env, AuthWriteRequest* request);

// The steps, each for the gate's combined attributes A (request OR stored authentication bits).
EFI_STATUS VerifyTimeBasedWrite(const AuthEnvironment& env, AuthWriteRequest* request, UINT32 attributes);
EFI_STATUS VerifyCountBasedWrite(const AuthEnvironment& env, AuthWriteRequest* request, UINT32 attributes);

// SHA-256 over the name's units without the NUL, the GUID, the attributes (32-bit LE), the
// descriptor's time stamp and the payload, into env.Digests->Variable; refused unless the
// SignedData names SHA-256. `descriptor` holds `dataSize` bytes, its lengths already checked.
EFI_STATUS ComputeVariableDigest(const AuthEnvironment& env, const CHAR16* name, const EFI_GUID* guid,
                                 UINT32 attributes, const UINT8* descriptor, UINTN dataSize);

// The SignedData against the first entry of PK's first list (an X.509 certificate or an
// RSA-2048 key), over env.Digests->Variable.
EFI_STATUS VerifyWithPlatformKey(const AuthEnvironment& env, const UINT8* signedData, UINTN signedDataSize);
// The SignedData against each X.509 entry of the named key list until one verifies.
EFI_STATUS VerifyWithKeyList(const AuthEnvironment& env, const CHAR16* listName, const EFI_GUID* listGuid,
                             const UINT8* signedData, UINTN signedDataSize);
