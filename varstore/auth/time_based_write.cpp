// Time-based authenticated writes (EFI_VARIABLE_AUTHENTICATION_2 descriptors).
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/auth_descriptor.h"
#include "varstore/auth/efi_time_seconds.h"
#include "varstore/auth/remove_duplicate_signatures.h"
#include "varstore/auth/validate_signature_lists.h"
#include "varstore/auth/verify_authenticated_write.h"

namespace {

// A name longer than any store can hold is not a variable name; the digest never reads past
// this many units looking for the NUL.
inline constexpr UINTN AUTH_NAME_MAX_UNITS = 0x8000;
inline constexpr UINTN AUTH_DIGEST_ELEMENTS = 5;

// A time stamp decoded from its bytes, with the two zero tests that ApplyTimeStampRule needs.
struct TimeStampFields {
  EFI_TIME Time;
  bool DateBytesZero;
  bool ZoneFieldsZero;  // Pad1, Nanosecond, TimeZone, Daylight and Pad2
};

// Reads field by field because the descriptor may lie at any alignment and its fields are
// little-endian.
TimeStampFields LoadTimeStamp(const UINT8* stamp) {
  TimeStampFields f = {};
  f.Time.Year = LoadLe16(stamp + EFI_TIME_OFFSET_YEAR);
  f.Time.Month = stamp[EFI_TIME_OFFSET_MONTH];
  f.Time.Day = stamp[EFI_TIME_OFFSET_DAY];
  f.Time.Hour = stamp[EFI_TIME_OFFSET_HOUR];
  f.Time.Minute = stamp[EFI_TIME_OFFSET_MINUTE];
  f.Time.Second = stamp[EFI_TIME_OFFSET_SECOND];
  f.Time.Pad1 = stamp[EFI_TIME_OFFSET_PAD1];
  f.Time.Nanosecond = LoadLe32(stamp + EFI_TIME_OFFSET_NANOSECOND);
  f.Time.TimeZone = static_cast<INT16>(LoadLe16(stamp + EFI_TIME_OFFSET_TIME_ZONE));
  f.Time.Daylight = stamp[EFI_TIME_OFFSET_DAYLIGHT];
  f.Time.Pad2 = stamp[EFI_TIME_OFFSET_PAD2];
  f.DateBytesZero = true;
  // Tests the raw bytes, so an all-zero date can be told from one that is merely out of range;
  // EfiTimeToSeconds refuses both alike.
  for (UINTN i = 0; i < EFI_TIME_DATE_BYTES; ++i) f.DateBytesZero = f.DateBytesZero && stamp[i] == 0;
  f.ZoneFieldsZero =
      f.Time.Pad1 == 0 && f.Time.Nanosecond == 0 && f.Time.TimeZone == 0 && f.Time.Daylight == 0 && f.Time.Pad2 == 0;
  return f;
}

// The new AuthCount. A plain write must be strictly newer than the stored one and carry a
// clean time stamp. An append never fails on an old time stamp and never moves the stored one
// back: the published key-database updates are appends stamped long before any key a
// machine holds.
EFI_STATUS ApplyTimeStampRule(const UINT8* stamp, bool append, bool exists, NvarAuthInfo* auth) {
  const TimeStampFields f = LoadTimeStamp(stamp);
  UINT64 seconds = 0;
  // A time that does not convert counts as 0. An append goes on with that; a plain write does so
  // only when its date bytes are all zero, and then passes below only for a new variable, since no
  // stored count is less than 0.
  if (EfiError(EfiTimeToSeconds(&f.Time, &seconds))) {
    if (!append && !f.DateBytesZero) return EFI_SECURITY_VIOLATION;
    seconds = 0;
  }
  if (append) {
    // With 1000 stored, an append stamped 900 keeps 1000 and one stamped 1100 records 1100. A
    // plain write stamped 1000 is refused below, as equal is not newer.
    if (exists && auth->AuthCount > seconds) seconds = auth->AuthCount;
  } else if (!f.ZoneFieldsZero || (exists && auth->AuthCount >= seconds)) {
    return EFI_SECURITY_VIOLATION;
  }
  auth->AuthCount = seconds;
  return EFI_SUCCESS;
}

// A missing protocol or function counts as no user present, so the write gets none of the
// custom-mode exemptions.
bool CustomModeUserPresent(const AuthEnvironment& env) {
  return env.ModeTests != nullptr && env.ModeTests->IsCustomModeUserPresent != nullptr &&
         env.ModeTests->IsCustomModeUserPresent();
}

bool PkEnrolled(const AuthEnvironment& env) {
  return env.ModeTests != nullptr && env.ModeTests->IsPkEnrolled != nullptr && env.ModeTests->IsPkEnrolled();
}

// A private variable names its own signer: the first signed write fixes it.
EFI_STATUS VerifyPrivateSigner(const AuthEnvironment& env, const UINT8* signedData, UINTN signedDataSize, bool exists,
                               NvarAuthInfo* auth) {
  // Passes the digest in; on success io points to the signer's identity instead.
  const UINT8* io = env.Digests->Variable;
  UINTN ioSize = SIGNATURE_VERIFIER_SHA256_SIZE;
  const EFI_STATUS status =
      env.Verifier->CheckPkcs7Signature(env.Verifier, signedData, signedDataSize, nullptr, 0, &io, &ioSize,
                                        PKCS7_OPERATION_SIGNER_IDENTITY, PKCS7_FLAGS_VERIFY);
  // The comparison and the copy below read NVAR_AUTH_KEY_HASH_SIZE bytes from io, so a shorter
  // result is refused.
  if (EfiError(status) || io == nullptr || ioSize < NVAR_AUTH_KEY_HASH_SIZE) return EFI_SECURITY_VIOLATION;
  // An existing variable accepts the signer recorded in AuthKeyHash and no other. For a new one
  // there is nothing to compare, and the copy records the signer.
  if (exists && MemCompare(io, auth->AuthKeyHash, NVAR_AUTH_KEY_HASH_SIZE) != 0) return EFI_SECURITY_VIOLATION;
  MemCopy(auth->AuthKeyHash, io, NVAR_AUTH_KEY_HASH_SIZE);
  return EFI_SUCCESS;
}

// Picks the keys that may sign for each class, trying the more specific lists first and the
// platform key last. auth is used for private variables alone. The digest must have been computed
// before, as every path hands env.Digests->Variable to the verifier.
EFI_STATUS VerifySignature(const AuthEnvironment& env, AuthVariableClass cls, const UINT8* signedData,
                           UINTN signedDataSize, bool exists, NvarAuthInfo* auth) {
  switch (cls) {
    case AuthVariableClass::PlatformKey:
    case AuthVariableClass::KeyExchangeKey:
      return VerifyWithPlatformKey(env, signedData, signedDataSize);
    case AuthVariableClass::SignatureDatabase:
      if (!EfiError(VerifyWithKeyList(env, u"KEK", &EFI_GLOBAL_VARIABLE_GUID, signedData, signedDataSize))) {
        return EFI_SUCCESS;
      }
      return VerifyWithPlatformKey(env, signedData, signedDataSize);
    case AuthVariableClass::OsRecovery:
      // The || stops at the first list that verifies, so KEK is consulted only when dbr does not.
      if (!EfiError(VerifyWithKeyList(env, u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID, signedData, signedDataSize)) ||
          !EfiError(VerifyWithKeyList(env, u"KEK", &EFI_GLOBAL_VARIABLE_GUID, signedData, signedDataSize))) {
        return EFI_SUCCESS;
      }
      return VerifyWithPlatformKey(env, signedData, signedDataSize);
    case AuthVariableClass::Private:
      return VerifyPrivateSigner(env, signedData, signedDataSize, exists, auth);
  }
  // Reached by a class value the switch does not list, which is refused.
  return EFI_SECURITY_VIOLATION;
}

}  // namespace

// Hashes what the signer signed into env.Digests->Variable, after asking the verifier whether the
// signature uses SHA-256. The descriptor's length field must already be checked against dataSize,
// as VerifyTimeBasedWrite does; the sizes here are derived from it without another test.
EFI_STATUS ComputeVariableDigest(const AuthEnvironment& env, const CHAR16* name, const EFI_GUID* guid,
                                 UINT32 attributes, const UINT8* descriptor, UINTN dataSize) {
  // The length field does not count the time stamp in front of it, so that is added.
  const UINTN descriptorSize = AUTH2_TIME_STAMP_SIZE + LoadLe32(descriptor + AUTH2_OFFSET_LENGTH);
  const UINT8* signedData = descriptor + AUTH2_OFFSET_CERT_DATA;
  const UINTN signedDataSize = descriptorSize - AUTH2_OFFSET_CERT_DATA;

  const UINT8 unknown = 0;
  // Points at a local byte so that the test of *io reads valid memory even when the service leaves
  // the pointer alone.
  const UINT8* io = &unknown;
  UINTN ioSize = 0;
  EFI_STATUS status = env.Verifier->CheckPkcs7Signature(env.Verifier, signedData, signedDataSize, nullptr, 0, &io,
                                                        &ioSize, PKCS7_OPERATION_DIGEST_ALGORITHM, PKCS7_FLAGS_QUERY);
  if (EfiError(status)) return status;
  if (io == nullptr || *io != PKCS7_DIGEST_SHA256) return EFI_UNSUPPORTED;

  UINTN units = 0;
  while (units < AUTH_NAME_MAX_UNITS && name[units] != u'\0') ++units;
  // No NUL within the limit: the name is refused rather than hashed in part.
  if (units == AUTH_NAME_MAX_UNITS) return EFI_INVALID_PARAMETER;
  UINT8 attributeBytes[sizeof(UINT32)];
  StoreLe32(attributeBytes, attributes);
  // UEFI fixes this order: name, GUID, attributes, time stamp, then the new value behind the
  // descriptor. Changing it makes every valid signature fail.
  const UINT8* elements[AUTH_DIGEST_ELEMENTS] = {reinterpret_cast<const UINT8*>(name),
                                                 reinterpret_cast<const UINT8*>(guid), attributeBytes,
                                                 descriptor + AUTH2_OFFSET_TIME_STAMP, descriptor + descriptorSize};
  // Matches elements index by index. The name goes in without its NUL, so "KEK" counts 3 * 2 = 6
  // bytes; the last size is 0 when the write carries no value.
  const UINT64 sizes[AUTH_DIGEST_ELEMENTS] = {units * sizeof(CHAR16), EFI_GUID_SIZE, sizeof attributeBytes,
                                              AUTH2_TIME_STAMP_SIZE, dataSize - descriptorSize};
  return env.Verifier->ComputeDigest(env.Verifier, &EFI_HASH_ALGORITHM_SHA256_GUID, AUTH_DIGEST_ELEMENTS, elements,
                                     sizes, env.Digests->Variable);
}

// Judges one write from its descriptor to its payload. The steps are bounds, time stamp,
// signature, then the lists of a key variable. On success request->Data and DataSize describe the
// payload without the descriptor, and AuthInfo holds the count and, for a verified private
// variable, the signer to store.
EFI_STATUS VerifyTimeBasedWrite(const AuthEnvironment& env, AuthWriteRequest* request, UINT32 attributes) {
  if ((attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  const UINT8* descriptor = request->Data;
  const UINTN dataSize = request->DataSize;
  if (descriptor == nullptr || dataSize < AUTH2_MIN_SIZE) return EFI_SECURITY_VIOLATION;
  const UINT32 length = LoadLe32(descriptor + AUTH2_OFFSET_LENGTH);
  // Comparing with the bytes behind the time stamp, not adding to length, avoids overflow. The
  // lower bound keeps signedDataSize below from wrapping.
  if (length > dataSize - AUTH2_TIME_STAMP_SIZE || length < AUTH2_CERT_HEADER_SIZE) return EFI_SECURITY_VIOLATION;
  if (LoadLe16(descriptor + AUTH2_OFFSET_CERTIFICATE_TYPE) != WIN_CERT_TYPE_EFI_GUID ||
      !GuidEqualBytes(descriptor + AUTH2_OFFSET_CERT_TYPE_GUID, &EFI_CERT_TYPE_PKCS7_GUID)) {
    return EFI_SECURITY_VIOLATION;
  }
  const UINTN descriptorSize = AUTH2_TIME_STAMP_SIZE + length;
  NvarAuthInfo* auth = request->AuthInfo;
  const bool present = CustomModeUserPresent(env);
  const bool exists = request->ExistingData != nullptr;
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // A descriptor with nothing behind it is a deletion. With a user present in custom mode it skips
  // the time stamp rule, so AuthCount stays unchanged.
  const bool userDelete = present && exists && dataSize == descriptorSize;
  // Saved now because ApplyTimeStampRule overwrites auth->AuthCount; the end of the function needs
  // the old value to see whether an append moved it.
  const UINT64 oldCount = exists ? auth->AuthCount : 0;

  // Judged before the signature: a stale write fails without asking the service.
  if (!userDelete) {
    const EFI_STATUS stamp = ApplyTimeStampRule(descriptor + AUTH2_OFFSET_TIME_STAMP, append, exists, auth);
    if (EfiError(stamp)) return stamp;
  }

  const AuthVariableClass cls = AuthVariableClassOf(request->Name, request->Guid);
  // This start value stands for private variables; for the other classes it is replaced below.
  bool verify = !userDelete;
  if (cls != AuthVariableClass::Private) {
    // Applies to the key and recovery classes; a private variable may be volatile as far as this
    // function is concerned.
    if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0) return EFI_INVALID_PARAMETER;
    // Setup mode, and custom mode with a user present, take key writes unsigned.
    verify = PkEnrolled(env) && !present;
  }
  if (verify) {
    // Must come before VerifySignature, which reads the digest it leaves behind. Whatever status
    // either step returns, the caller sees EFI_SECURITY_VIOLATION.
    if (EfiError(ComputeVariableDigest(env, request->Name, request->Guid, attributes, descriptor, dataSize))) {
      return EFI_SECURITY_VIOLATION;
    }
    const UINT8* signedData = descriptor + AUTH2_OFFSET_CERT_DATA;
    const UINTN signedDataSize = length - AUTH2_CERT_HEADER_SIZE;
    if (EfiError(VerifySignature(env, cls, signedData, signedDataSize, exists, auth))) return EFI_SECURITY_VIOLATION;
  }

  // Done after verification, because the digest covers the time stamp inside the descriptor.
  request->Data += descriptorSize;
  request->DataSize -= descriptorSize;
  // An empty payload has no lists to check, and variables outside the key classes may hold any
  // bytes.
  if (request->DataSize == 0 || !AuthIsKeyClass(cls)) return EFI_SUCCESS;
  // Runs even for unsigned writes in setup or custom mode, so malformed lists are refused there
  // too. It must also precede RemoveDuplicateSignatures, which expects validated lists.
  const EFI_STATUS lists = ValidateSignatureLists(env.Arena, request->Data, request->DataSize);
  if (EfiError(lists)) return lists;
  if (!append) return EFI_SUCCESS;
  // An append of signatures all held already still records a newer time stamp.
  const EFI_STATUS left =
      RemoveDuplicateSignatures(request->Data, &request->DataSize, request->ExistingData, request->ExistingDataSize);
  // Either some signatures remain, and DataSize is already cut down to them, or the variable did
  // not exist and the lists stay whole.
  if (left != EFI_ALREADY_STARTED) return left;
  // Neither a new signature nor a newer time: the status tells the caller there is nothing to
  // write. With 1000 stored, a repeat stamped 900 ends here, while one stamped 1100 succeeds with
  // an empty payload.
  if (auth->AuthCount == oldCount) return EFI_ALREADY_STARTED;
  request->DataSize = 0;
  return EFI_SUCCESS;
}
