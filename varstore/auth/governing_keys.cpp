// The keys that govern PK, KEK, the signature databases and the OS-recovery variables.
#include "platform/guids.h"
#include "platform/memory.h"
#include "varstore/auth/find_variable_data.h"
#include "varstore/auth/signature_list.h"
#include "varstore/auth/verify_authenticated_write.h"

// Accepts the signed data when the verifier succeeds and the bytes it hands back equal the
// enrolled key. The digest must already be in env.Digests->Variable, where ComputeVariableDigest
// puts it.
EFI_STATUS VerifyWithPlatformKey(const AuthEnvironment& env, const UINT8* signedData, UINTN signedDataSize) {
  const UINT8* pk = nullptr;
  UINTN pkSize = 0;
  if (EfiError(FindVariableData(env.Stores, env.Cache, u"PK", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &pk, &pkSize)) ||
      pkSize == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  // Only the first entry of the first list is the platform key.
  SignatureList list;
  // A count above 0 also proves SignatureSize >= SIGNATURE_OWNER_SIZE, so the keySize subtraction
  // below cannot wrap.
  if (!SignatureListRead(pk, pkSize, &list) || SignatureListEntryCount(&list) == 0) return EFI_SECURITY_VIOLATION;
  const UINT8* key = list.List + SignatureListEntryOffset(&list, 0) + SIGNATURE_OWNER_SIZE;
  const UINTN keySize = list.SignatureSize - SIGNATURE_OWNER_SIZE;

  UINT8 operation = 0;
  const UINT8* trusted = nullptr;
  UINTN trustedSize = 0;
  // The list's type picks the verifier operation. For an RSA key trusted stays null, as there is
  // no certificate to pass; for X.509 the stored certificate itself is the anchor.
  if (SignatureListHasType(&list, &EFI_CERT_RSA2048_GUID)) {
    operation = PKCS7_OPERATION_SIGNER_RSA_KEY;
  } else if (SignatureListHasType(&list, &EFI_CERT_X509_GUID)) {
    operation = PKCS7_OPERATION_VERIFY_ANCHOR;
    trusted = key;
    trustedSize = keySize;
  } else {
    return EFI_SECURITY_VIOLATION;
  }
  // io and ioSize go both ways: they carry the digest in, and afterwards describe the verifier's
  // result.
  const UINT8* io = env.Digests->Variable;
  UINTN ioSize = SIGNATURE_VERIFIER_SHA256_SIZE;
  const EFI_STATUS status = env.Verifier->CheckPkcs7Signature(
      env.Verifier, signedData, signedDataSize, trusted, trustedSize, &io, &ioSize, operation, PKCS7_FLAGS_VERIFY);
  if (EfiError(status)) return status;
  // Success of the call is not enough, the result must be this very key. The sizes are compared
  // first so that MemCompare stays within both buffers.
  if (io == nullptr || ioSize != keySize || MemCompare(io, key, keySize) != 0) return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

// The stored list passed ValidateSignatureLists when it was written; the walk still reads it
// only as stored lists are read, so a damaged one ends the walk instead of looping.
EFI_STATUS VerifyWithKeyList(const AuthEnvironment& env, const CHAR16* listName, const EFI_GUID* listGuid,
                             const UINT8* signedData, UINTN signedDataSize) {
  const UINT8* lists = nullptr;
  UINTN remaining = 0;
  // A missing, unreadable or empty list holds no key, so nothing can be verified with it.
  if (EfiError(FindVariableData(env.Stores, env.Cache, listName, listGuid, nullptr, &lists, &remaining)) ||
      remaining == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  SignatureList list;
  while (remaining != 0 && SignatureListRead(lists, remaining, &list)) {
    // Lists of other types are stepped over, not treated as an error.
    if (SignatureListHasType(&list, &EFI_CERT_X509_GUID)) {
      const UINTN entries = SignatureListEntryCount(&list);
      for (UINTN i = 0; i < entries; ++i) {
        const UINT8* certificate = list.List + SignatureListEntryOffset(&list, i) + SIGNATURE_OWNER_SIZE;
        // Set up again for every certificate, because the call before may have changed both.
        const UINT8* io = env.Digests->Variable;
        UINTN ioSize = SIGNATURE_VERIFIER_SHA256_SIZE;
        const EFI_STATUS status = env.Verifier->CheckPkcs7Signature(
            env.Verifier, signedData, signedDataSize, certificate, list.SignatureSize - SIGNATURE_OWNER_SIZE, &io,
            &ioSize, PKCS7_OPERATION_VERIFY, PKCS7_FLAGS_VERIFY);
        // One matching certificate is enough; a failure just moves on to the next entry.
        if (!EfiError(status)) return EFI_SUCCESS;
      }
    }
    // SignatureListRead guarantees ListSize between the header size and remaining, so the walk
    // advances and the subtraction cannot wrap.
    lists += list.ListSize;
    remaining -= list.ListSize;
  }
  return EFI_SECURITY_VIOLATION;
}
