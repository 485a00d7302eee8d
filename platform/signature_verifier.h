// The signature service the variable driver asks for every digest and signature check
// (SMM protocol SIGNATURE_VERIFIER_GUID). The driver holds no cryptography of its own; what
// it relies on of each operation is written beside it.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

// A key or a digest handed to CheckRsaSignature: the algorithm, the length of the bytes and
// their address (at offset 24).
struct SIGNATURE_VERIFIER_ITEM {
  EFI_GUID Algorithm;
  UINT32 Length;
  const UINT8* Bytes;
};
static_assert(offsetof(SIGNATURE_VERIFIER_ITEM, Length) == 16);
static_assert(offsetof(SIGNATURE_VERIFIER_ITEM, Bytes) == 24);

// Operations of CheckPkcs7Signature. On the way in Io designates the 32-byte digest the
// SignedData must cover (except for the digest-algorithm query); bytes handed back belong to
// the service and stay valid until its next call.
inline constexpr UINT8 PKCS7_OPERATION_VERIFY = 1;            // with TrustedCert as the anchor
inline constexpr UINT8 PKCS7_OPERATION_DIGEST_ALGORITHM = 6;  // Io's byte becomes the code below
inline constexpr UINT8 PKCS7_OPERATION_VERIFY_ANCHOR = 8;     // Io/IoSize: the anchor certificate
inline constexpr UINT8 PKCS7_OPERATION_SIGNER_IDENTITY = 9;   // Io: 32 bytes naming the signer
inline constexpr UINT8 PKCS7_OPERATION_SIGNER_RSA_KEY = 11;   // Io/IoSize: the signer's RSA modulus
inline constexpr UINT32 PKCS7_FLAGS_QUERY = 1;
inline constexpr UINT32 PKCS7_FLAGS_VERIFY = 2;
// Digest-algorithm codes the query answers.
inline constexpr UINT8 PKCS7_DIGEST_SHA1 = 0;
inline constexpr UINT8 PKCS7_DIGEST_SHA256 = 1;
inline constexpr UINT8 PKCS7_DIGEST_SHA384 = 2;
inline constexpr UINT8 PKCS7_DIGEST_SHA512 = 3;
inline constexpr UINT8 PKCS7_DIGEST_OTHER = 0xFF;

inline constexpr UINT32 RSA_CHECK_FLAGS_PKCS1 = 1;
inline constexpr UINTN SIGNATURE_VERIFIER_SHA256_SIZE = 32;
inline constexpr UINTN SIGNATURE_VERIFIER_RSA2048_SIZE = 256;

struct SIGNATURE_VERIFIER_PROTOCOL;

using SIGNATURE_VERIFIER_CHECK_RSA = EFI_STATUS(EFIAPI*)(const SIGNATURE_VERIFIER_PROTOCOL* This,
                                                         const SIGNATURE_VERIFIER_ITEM* Key,
                                                         const SIGNATURE_VERIFIER_ITEM* Hash, const UINT8* Signature,
                                                         UINTN SignatureSize, UINT32 Flags);
using SIGNATURE_VERIFIER_CHECK_PKCS7 = EFI_STATUS(EFIAPI*)(const SIGNATURE_VERIFIER_PROTOCOL* This,
                                                           const UINT8* SignedData, UINTN SignedDataSize,
                                                           const UINT8* TrustedCert, UINTN TrustedCertSize,
                                                           const UINT8** Io, UINTN* IoSize, UINT8 Operation,
                                                           UINT32 Flags);
using SIGNATURE_VERIFIER_COMPUTE_DIGEST = EFI_STATUS(EFIAPI*)(const SIGNATURE_VERIFIER_PROTOCOL* This,
                                                              const EFI_GUID* Algorithm, UINTN Count,
                                                              const UINT8* const* Elements, const UINT64* Sizes,
                                                              UINT8* Digest);

struct SIGNATURE_VERIFIER_PROTOCOL {
  SIGNATURE_VERIFIER_CHECK_RSA CheckRsaSignature;
  SIGNATURE_VERIFIER_CHECK_PKCS7 CheckPkcs7Signature;
  SIGNATURE_VERIFIER_COMPUTE_DIGEST ComputeDigest;
};
static_assert(offsetof(SIGNATURE_VERIFIER_PROTOCOL, CheckPkcs7Signature) == 8);
static_assert(offsetof(SIGNATURE_VERIFIER_PROTOCOL, ComputeDigest) == 16);
