// Count-based authenticated writes (EFI_VARIABLE_AUTHENTICATION descriptors), accepted only
// for variables already stored that way.
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/auth_descriptor.h"
#include "varstore/auth/verify_authenticated_write.h"

// On success the request is left pointing at the bare payload, with the new count and key digest
// in AuthInfo for the caller. The verifier and AuthInfo are used without a null test, so both must
// be set beforehand.
EFI_STATUS VerifyCountBasedWrite(const AuthEnvironment& env, AuthWriteRequest* request, UINT32 attributes) {
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  const UINT8* descriptor = request->Data;
  const UINTN dataSize = request->DataSize;
  // The size test comes first because it covers every fixed-offset read below and keeps dataSize -
  // AUTH1_SIZE from wrapping.
  if (descriptor == nullptr || dataSize < AUTH1_SIZE ||
      LoadLe16(descriptor + AUTH1_OFFSET_CERTIFICATE_TYPE) != WIN_CERT_TYPE_EFI_GUID ||
      !GuidEqualBytes(descriptor + AUTH1_OFFSET_CERT_TYPE_GUID, &EFI_CERT_TYPE_RSA2048_SHA256_GUID)) {
    return EFI_SECURITY_VIOLATION;
  }
  if (AuthVariableClassOf(request->Name, request->Guid) != AuthVariableClass::Private) return EFI_INVALID_PARAMETER;
  NvarAuthInfo* auth = request->AuthInfo;
  const bool exists = request->ExistingData != nullptr;
  const UINT64 count = LoadLe64(descriptor + AUTH1_OFFSET_MONOTONIC_COUNT);
  // The count must grow strictly: with 5 stored, 5 is refused and 6 goes on. A new variable may
  // start at any count.
  if (exists && auth->AuthCount >= count) return EFI_SECURITY_VIOLATION;
  auth->AuthCount = count;

  UINT8 digest[SIGNATURE_VERIFIER_SHA256_SIZE];
  // The signed digest takes the payload first and the count second, the reverse of their order in
  // the descriptor. For 600 bytes of data that is 40 payload bytes, then 8 count bytes.
  const UINT8* elements[2] = {descriptor + AUTH1_SIZE, descriptor + AUTH1_OFFSET_MONOTONIC_COUNT};
  const UINT64 sizes[2] = {dataSize - AUTH1_SIZE, AUTH1_MONOTONIC_COUNT_SIZE};
  if (EfiError(
          env.Verifier->ComputeDigest(env.Verifier, &EFI_HASH_ALGORITHM_SHA256_GUID, 2, elements, sizes, digest))) {
    return EFI_SECURITY_VIOLATION;
  }
  const UINT8* publicKey = descriptor + AUTH1_OFFSET_PUBLIC_KEY;
  const SIGNATURE_VERIFIER_ITEM key = {EFI_CERT_RSA2048_GUID, AUTH1_RSA2048_SIZE, publicKey};
  const SIGNATURE_VERIFIER_ITEM hash = {EFI_HASH_ALGORITHM_SHA256_GUID, SIGNATURE_VERIFIER_SHA256_SIZE, digest};
  if (EfiError(env.Verifier->CheckRsaSignature(env.Verifier, &key, &hash, descriptor + AUTH1_OFFSET_SIGNATURE,
                                               AUTH1_RSA2048_SIZE, RSA_CHECK_FLAGS_PKCS1))) {
    return EFI_SECURITY_VIOLATION;
  }
  // The key of a count-based variable never changes.
  const UINT8* keyElements[1] = {publicKey};
  const UINT64 keySizes[1] = {AUTH1_RSA2048_SIZE};
  // Only the digest of the modulus is kept with the variable, so the key offered now is hashed to
  // be compared with it.
  if (EfiError(env.Verifier->ComputeDigest(env.Verifier, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, keyElements, keySizes,
                                           env.Digests->PublicKey))) {
    return EFI_SECURITY_VIOLATION;
  }
  if (exists && MemCompare(env.Digests->PublicKey, auth->AuthKeyHash, NVAR_AUTH_KEY_HASH_SIZE) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  // For a new variable this records its key; for an existing one it writes back equal bytes.
  MemCopy(auth->AuthKeyHash, env.Digests->PublicKey, NVAR_AUTH_KEY_HASH_SIZE);
  // Data of exactly 560 bytes leaves an empty payload.
  request->Data += AUTH1_SIZE;
  request->DataSize -= AUTH1_SIZE;
  return EFI_SUCCESS;
}
