// The signature service of the host machine (SIGNATURE_VERIFIER_PROTOCOL), on OpenSSL's
// libcrypto: SHA-256 digests, RSA-2048 PKCS#1 v1.5 checks and PKCS#7 SignedData checks.
//
// What CheckPkcs7Signature accepts:
// * the SignedData bare (as authenticated-variable descriptors carry it) or inside a
//   ContentInfo; exactly one DER element filling the given size, with exactly one signer;
// * the content detached: Io designates the 32-byte SHA-256 digest of the signed bytes. With
//   no signed attributes the signature covers that digest; with signed attributes their
//   messageDigest must equal it and the signature covers the attributes;
// * for operations 1 and 8, a chain from the signer through the certificates the SignedData
//   carries to the trusted certificate, which is the anchor even when it is not self-signed.
//   Firmware has no trusted clock, so validity times are not checked, nor are key purposes.
//
// What it hands back (bytes the service owns, valid until its next call):
// * operation 6: the digest-algorithm code of the signer (PKCS7_DIGEST_*), checking nothing else;
// * operation 8: the anchor certificate of the verified chain (the trusted certificate);
// * operation 11: the signer's RSA modulus, big-endian without leading zeros;
// * operation 9: the signer's identity, SHA-256 over the DER of the signer certificate's
//   subject followed by the DER of the tbsCertificate of its top certificate: the last one
//   reached by following issuers through the carried certificates. It depends on nothing but
//   those certificates, so it stays the same for every write a signer makes.
//
// Malformed input and sizes that do not fit answer EFI_INVALID_PARAMETER, an unknown
// operation or algorithm EFI_UNSUPPORTED, a check that fails EFI_SECURITY_VIOLATION.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/signature_verifier.h"

namespace host {

class SignatureService {
 public:
  SignatureService();
  SignatureService(const SignatureService&) = delete;
  SignatureService& operator=(const SignatureService&) = delete;

  // The table drivers call; its functions reach this object through their This argument.
  SIGNATURE_VERIFIER_PROTOCOL* Protocol() { return &instance_.table; }

  EFI_STATUS CheckRsaSignature(const SIGNATURE_VERIFIER_ITEM* key, const SIGNATURE_VERIFIER_ITEM* hash,
                               const UINT8* signature, UINTN signatureSize, UINT32 flags);
  EFI_STATUS CheckPkcs7Signature(const UINT8* signedData, UINTN signedDataSize, const UINT8* trustedCert,
                                 UINTN trustedCertSize, const UINT8** io, UINTN* ioSize, UINT8 operation,
                                 UINT32 flags);
  EFI_STATUS ComputeDigest(const EFI_GUID* algorithm, UINTN count, const UINT8* const* elements, const UINT64* sizes,
                           UINT8* digest);

  // Calls of each function since the service was made, for tests that show which checks a
  // write asked for.
  std::size_t RsaChecks() const { return rsa_checks_; }
  std::size_t Pkcs7Checks() const { return pkcs7_checks_; }
  std::size_t Digests() const { return digests_; }

 private:
  struct Instance {
    SIGNATURE_VERIFIER_PROTOCOL table;
    SignatureService* owner;
  };

  Instance instance_;
  std::vector<std::uint8_t> handed_out_;
  std::size_t rsa_checks_ = 0;
  std::size_t pkcs7_checks_ = 0;
  std::size_t digests_ = 0;
};

}  // namespace host
