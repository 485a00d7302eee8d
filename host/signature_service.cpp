/*
 * Checks signatures and computes digests with libcrypto behind a table of C functions, each of
 * which recovers the service from the table's address and forwards to a method. A PKCS#7 check
 * brings the input into one outer form, parses it, takes its only signer, finds that signer's
 * certificate and verifies the signature against the caller's digest. Where the operation names a
 * trusted certificate, a chain to it must hold as well. Results are placed in one buffer shared by
 * all PKCS#7 operations, so a caller must copy them before asking for the next.
 */
#include "host/signature_service.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/guids.h"

namespace host {
namespace {

constexpr std::size_t SHA256_SIZE = SIGNATURE_VERIFIER_SHA256_SIZE;
// A key item carries only the modulus, so the exponent is fixed here; a signature made under
// another exponent does not verify.
constexpr unsigned RSA_PUBLIC_EXPONENT = 65537;
// DER of the OID 1.2.840.113549.1.7.2 (pkcs7-signedData), as the ContentInfo around a bare
// SignedData names it.
constexpr std::uint8_t SIGNED_DATA_OID[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::uint8_t DER_SEQUENCE = 0x30;
constexpr std::uint8_t DER_INTEGER = 0x02;
constexpr std::uint8_t DER_OID = 0x06;
// The constructed context tag [0] that wraps the content inside a ContentInfo.
constexpr std::uint8_t DER_CONTEXT_0 = 0xA0;
// Issuer links followed at most while looking for the top certificate.
constexpr int MAX_ISSUER_STEPS = 16;

// These deleters let unique_ptr release libcrypto objects on every early return. Each type needs
// its own free function, and none of them may be released with delete.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
// For buffers the i2d functions allocate themselves, which belong to OpenSSL's allocator.
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Probe repeats the layout of the service's private Instance, so the two must be changed together.
// The pointer must be the one Protocol() gives: a copy of the table has no owner behind it.
SignatureService* Owner(const SIGNATURE_VERIFIER_PROTOCOL* self) {
  // The table is the first member of a standard-layout Instance, so its address is the
  // Instance's.
  struct Probe {
    SIGNATURE_VERIFIER_PROTOCOL table;
    SignatureService* owner;
  };
  static_assert(offsetof(Probe, table) == 0);
  if (self == nullptr) return nullptr;
  return reinterpret_cast<const Probe*>(self)->owner;
}

EFI_STATUS EFIAPI CheckRsaRoute(const SIGNATURE_VERIFIER_PROTOCOL* self, const SIGNATURE_VERIFIER_ITEM* key,
                                const SIGNATURE_VERIFIER_ITEM* hash, const UINT8* signature, UINTN signatureSize,
                                UINT32 flags) {
  SignatureService* owner = Owner(self);
  return owner == nullptr ? EFI_INVALID_PARAMETER
                          : owner->CheckRsaSignature(key, hash, signature, signatureSize, flags);
}

EFI_STATUS EFIAPI CheckPkcs7Route(const SIGNATURE_VERIFIER_PROTOCOL* self, const UINT8* signedData,
                                  UINTN signedDataSize, const UINT8* trustedCert, UINTN trustedCertSize,
                                  const UINT8** io, UINTN* ioSize, UINT8 operation, UINT32 flags) {
  SignatureService* owner = Owner(self);
  return owner == nullptr ? EFI_INVALID_PARAMETER
                          : owner->CheckPkcs7Signature(signedData, signedDataSize, trustedCert, trustedCertSize, io,
                                                       ioSize, operation, flags);
}

EFI_STATUS EFIAPI ComputeDigestRoute(const SIGNATURE_VERIFIER_PROTOCOL* self, const EFI_GUID* algorithm, UINTN count,
                                     const UINT8* const* elements, const UINT64* sizes, UINT8* digest) {
  SignatureService* owner = Owner(self);
  return owner == nullptr ? EFI_INVALID_PARAMETER : owner->ComputeDigest(algorithm, count, elements, sizes, digest);
}

// One DER element's header: where its contents start and how long they are. Only definite
// lengths of up to four bytes; nothing outside `size` is read.
struct DerElement {
  std::uint8_t tag = 0;
  std::size_t header = 0;
  std::size_t length = 0;
  std::size_t Total() const { return header + length; }
};

// Reads both length forms. 30 05 gives header 2 and length 5; 30 82 01 0A has count 2, so length
// is 0x010A = 266, header 4 and Total() 270. An element that claims more than `size` holds is
// refused, so callers may use header and length as offsets without checking again.
std::optional<DerElement> DerRead(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  DerElement e;
  e.tag = data[0];
  const std::uint8_t first = data[1];
  if (first < 0x80) {
    e.header = 2;
    e.length = first;
  } else {
    const std::size_t count = first & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow. The last test keeps the loop
    // below within the data.
    if (count == 0 || count > 4 || size < 2 + count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) e.length = (e.length << 8) | data[2 + i];
    e.header = 2 + count;
  }
  // Written as a subtraction because header never exceeds size here, while header + length could
  // wrap where size_t is 32 bits wide.
  if (e.length > size - e.header) return std::nullopt;
  return e;
}

// The bytes are collected lowest first and written back in reverse. Length 5 becomes 05, 0x80
// becomes 81 80, and 0x010A is collected as 0A 01 and written as 82 01 0A.
void DerPutLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t v = length; v != 0; v >>= 8) bytes[count++] = static_cast<std::uint8_t>(v & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count != 0) out.push_back(bytes[--count]);
}

// The SignedData as a ContentInfo, whichever way it came: a bare SignedData starts with its
// version INTEGER, a ContentInfo with the content-type OID.
std::optional<std::vector<std::uint8_t>> AsContentInfo(const std::uint8_t* data, std::size_t size) {
  const std::optional<DerElement> outer = DerRead(data, size);
  // The element has to fill the input exactly; trailing bytes are refused rather than ignored.
  if (!outer || outer->tag != DER_SEQUENCE || outer->Total() != size) return std::nullopt;
  const std::optional<DerElement> first = DerRead(data + outer->header, outer->length);
  if (!first) return std::nullopt;
  // Any content type passes here; OnlySigner later turns away what is not signed data.
  if (first->tag == DER_OID) return std::vector<std::uint8_t>(data, data + size);
  if (first->tag != DER_INTEGER) return std::nullopt;
  // Built from the inside out, since each header needs the length of what it encloses. For 1000
  // bytes of SignedData the [0] element is 4 + 1000 = 1004 bytes, the sequence holds 11 + 1004 =
  // 1015, and the result is 1019 bytes long.
  std::vector<std::uint8_t> explicitContent{DER_CONTEXT_0};
  DerPutLength(explicitContent, size);
  explicitContent.insert(explicitContent.end(), data, data + size);
  std::vector<std::uint8_t> wrapped{DER_SEQUENCE};
  DerPutLength(wrapped, sizeof SIGNED_DATA_OID + explicitContent.size());
  wrapped.insert(wrapped.end(), std::begin(SIGNED_DATA_OID), std::end(SIGNED_DATA_OID));
  wrapped.insert(wrapped.end(), explicitContent.begin(), explicitContent.end());
  return wrapped;
}

// The one signer of a parsed SignedData, or null.
PKCS7_SIGNER_INFO* OnlySigner(PKCS7* p7) {
  // The type test must come before d.sign is read, because d is a union and that member is valid
  // for signed data only.
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return nullptr;
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  // SignatureHolds, DigestCode and SignerCertificate use these fields without testing them again.
  // The signer returned still belongs to p7 and must not outlive it.
  if (signer == nullptr || signer->digest_alg == nullptr || signer->enc_digest == nullptr ||
      signer->issuer_and_serial == nullptr) {
    return nullptr;
  }
  return signer;
}

// Null when the SignedData carries no certificates, which the users of this list have to allow
// for. Call it only on a p7 that OnlySigner has accepted.
STACK_OF(X509) * Carried(PKCS7* p7) { return p7->d.sign->cert; }

// An algorithm outside the list gets a code of its own instead of an error, so the
// digest-algorithm query can still answer; the verifying operations then refuse it.
UINT8 DigestCode(const PKCS7_SIGNER_INFO* signer) {
  switch (OBJ_obj2nid(signer->digest_alg->algorithm)) {
    case NID_sha1:
      return PKCS7_DIGEST_SHA1;
    case NID_sha256:
      return PKCS7_DIGEST_SHA256;
    case NID_sha384:
      return PKCS7_DIGEST_SHA384;
    case NID_sha512:
      return PKCS7_DIGEST_SHA512;
    default:
      return PKCS7_DIGEST_OTHER;
  }
}

// The signer's certificate, by issuer and serial, among the carried ones and the trusted one.
X509* SignerCertificate(PKCS7* p7, const PKCS7_SIGNER_INFO* signer, X509* trusted) {
  PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
  // Carried certificates come first and the trusted one is the fallback, for a signer whose
  // certificate was left out of the SignedData. The result is borrowed from p7 or from `trusted`,
  // so both must stay alive while it is used. A match on issuer and serial only selects a
  // candidate key; SignatureHolds decides whether that key signed.
  if (STACK_OF(X509)* carried = Carried(p7)) {
    if (X509* found = X509_find_by_issuer_and_serial(carried, id->issuer, id->serial)) return found;
  }
  if (trusted != nullptr && X509_NAME_cmp(X509_get_issuer_name(trusted), id->issuer) == 0 &&
      ASN1_INTEGER_cmp(X509_get0_serialNumber(trusted), id->serial) == 0) {
    return trusted;
  }
  return nullptr;
}

// The lengths are compared first so that memcmp stays inside both buffers. A missing attribute
// arrives as null and counts as different.
bool SameBytes(const ASN1_OCTET_STRING* value, const UINT8* bytes, std::size_t size) {
  return value != nullptr && static_cast<std::size_t>(ASN1_STRING_length(value)) == size &&
         std::memcmp(ASN1_STRING_get0_data(value), bytes, size) == 0;
}

// The signature of `signer` made with `certificate`'s key over the detached content whose
// SHA-256 digest is `digest`.
bool SignatureHolds(PKCS7_SIGNER_INFO* signer, X509* certificate, const UINT8* digest) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return false;
  const unsigned char* signature = ASN1_STRING_get0_data(signer->enc_digest);
  const std::size_t signatureSize = static_cast<std::size_t>(ASN1_STRING_length(signer->enc_digest));
  STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
  if (attributes != nullptr && sk_X509_ATTRIBUTE_num(attributes) > 0) {
    // The signature covers only the attributes, so this comparison is what ties it to the content.
    // Without it a valid signature over other content would be accepted.
    if (!SameBytes(PKCS7_digest_from_attributes(attributes), digest, SHA256_SIZE)) return false;
    unsigned char* encoded = nullptr;
    // In the SignedData the attributes stand under an implicit context tag, but the signature is
    // made over them as a SET. This template encodes them with the SET tag and in the order
    // received; another order would change the bytes and break the check.
    const int encodedSize =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    // Takes ownership before the size test, so the buffer is also freed when encoding fails.
    std::unique_ptr<unsigned char, OpenSslFree> owned(encoded);
    if (encodedSize <= 0) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Here libcrypto hashes the encoded attributes itself, unlike the path below, which starts
    // from a finished digest.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature, signatureSize, encoded, static_cast<std::size_t>(encodedSize)) == 1;
  }
  // EVP_PKEY_verify takes the digest as it is. Naming SHA-256 matters all the same, as PKCS#1 v1.5
  // padding contains the identifier of the hash.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return false;
  }
  // Padding is an RSA setting; asking for it on another key type, such as an elliptic-curve key,
  // would fail.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  // The call gives 0 for a wrong signature and can give a negative value for other errors, so only
  // 1 may count as success.
  return EVP_PKEY_verify(ctx.get(), signature, signatureSize, digest, SHA256_SIZE) == 1;
}

// A chain from `signer` through the carried certificates to `trusted`, which anchors it
// wherever it stands. Only signatures and names are judged.
bool ChainsTo(X509* signer, STACK_OF(X509) * carried, X509* trusted) {
  // Only `trusted` goes into the store. The carried certificates are passed to the context as
  // untrusted links, which can complete a chain but not anchor one. The context refers to the
  // store, and being declared second it is destroyed first.
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), trusted) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried) != 1) return false;
  // PARTIAL_CHAIN lets the chain end at a trusted certificate that is not self-signed, including
  // the case where the signer is itself the trusted certificate. NO_CHECK_TIME leaves out the
  // validity dates. The flags must be set after the init call, which resets the context.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  return X509_verify_cert(ctx.get()) == 1;
}

// The null pointer makes i2d_X509 allocate the buffer. Failure gives an empty vector, which
// CheckPkcs7Signature answers with EFI_SECURITY_VIOLATION.
std::vector<std::uint8_t> Der(X509* certificate) {
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certificate, &encoded);
  std::unique_ptr<unsigned char, OpenSslFree> owned(encoded);
  if (size <= 0) return {};
  return std::vector<std::uint8_t>(encoded, encoded + size);
}

// An empty result means that encoding failed, since even a name without entries encodes to two
// bytes, 30 00.
std::vector<std::uint8_t> NameDer(const X509_NAME* name) {
  unsigned char* encoded = nullptr;
  const int size = i2d_X509_NAME(name, &encoded);
  std::unique_ptr<unsigned char, OpenSslFree> owned(encoded);
  if (size <= 0) return {};
  return std::vector<std::uint8_t>(encoded, encoded + size);
}

// The last certificate reached from `signer` by following issuers through the carried
// certificates; a self-issued certificate ends the walk.
X509* TopCertificate(X509* signer, STACK_OF(X509) * carried) {
  X509* current = signer;
  // The bound ends the walk when certificates name each other as issuers in a circle; the
  // certificate reached by then is returned.
  for (int step = 0; step < MAX_ISSUER_STEPS; ++step) {
    if (X509_check_issued(current, current) == X509_V_OK) break;
    X509* issuer = nullptr;
    // The first match in carried order is taken. X509_check_issued compares names and extensions
    // and does not verify the signature on the certificate.
    for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
      X509* candidate = sk_X509_value(carried, i);
      if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK) {
        issuer = candidate;
        break;
      }
    }
    // With no issuer among the carried certificates the walk stops where it is, which for a lone
    // signer is the signer itself.
    if (issuer == nullptr) break;
    current = issuer;
  }
  return current;
}

// The tbsCertificate element of a certificate's DER, the first element inside it.
std::optional<std::vector<std::uint8_t>> TbsDer(X509* certificate) {
  // If encoding failed, `der` is empty and DerRead refuses it. For a certificate starting 30 82 03
  // 10 30 82 01 F8, the inner element begins at offset 4 and runs for 4 + 504 = 508 bytes; its own
  // header is part of the copy.
  const std::vector<std::uint8_t> der = Der(certificate);
  const std::optional<DerElement> outer = DerRead(der.data(), der.size());
  if (!outer) return std::nullopt;
  const std::optional<DerElement> tbs = DerRead(der.data() + outer->header, outer->length);
  if (!tbs) return std::nullopt;
  const std::uint8_t* start = der.data() + outer->header;
  return std::vector<std::uint8_t>(start, start + tbs->Total());
}

// The parts are hashed as one stream with nothing between them, so the result equals the digest of
// their concatenation. `out` must have room for 32 bytes.
bool Sha256(const std::vector<const std::vector<std::uint8_t>*>& parts, std::uint8_t* out) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  for (const auto* part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part->data(), part->size()) != 1) return false;
  }
  unsigned int size = 0;
  return EVP_DigestFinal_ex(ctx.get(), out, &size) == 1 && size == SHA256_SIZE;
}

// The operations for which Io brings in a digest. The digest-algorithm query is not among them, as
// it verifies nothing.
bool IsVerifyOperation(UINT8 operation) {
  return operation == PKCS7_OPERATION_VERIFY || operation == PKCS7_OPERATION_VERIFY_ANCHOR ||
         operation == PKCS7_OPERATION_SIGNER_IDENTITY || operation == PKCS7_OPERATION_SIGNER_RSA_KEY;
}

// The other two verifying operations show that the signer's key made the signature, without tying
// that key to an anchor.
bool NeedsTrustedCertificate(UINT8 operation) {
  return operation == PKCS7_OPERATION_VERIFY || operation == PKCS7_OPERATION_VERIFY_ANCHOR;
}

}  // namespace

// The instance stores this object's address for Owner to find, which is why the service can be
// neither copied nor moved.
SignatureService::SignatureService()
    : instance_{SIGNATURE_VERIFIER_PROTOCOL{&CheckRsaRoute, &CheckPkcs7Route, &ComputeDigestRoute}, this} {}

EFI_STATUS SignatureService::CheckRsaSignature(const SIGNATURE_VERIFIER_ITEM* key,
                                               const SIGNATURE_VERIFIER_ITEM* hash, const UINT8* signature,
                                               UINTN signatureSize, UINT32 flags) {
  // Counted before the arguments are looked at, so refused calls are included.
  ++rsa_checks_;
  if (key == nullptr || hash == nullptr || signature == nullptr || key->Bytes == nullptr || hash->Bytes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The algorithm is judged before the lengths: an unknown key type answers EFI_UNSUPPORTED
  // whatever its size.
  if (!GuidEqual(&key->Algorithm, &EFI_CERT_RSA2048_GUID) ||
      !GuidEqual(&hash->Algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID) || flags != RSA_CHECK_FLAGS_PKCS1) {
    return EFI_UNSUPPORTED;
  }
  if (key->Length != SIGNATURE_VERIFIER_RSA2048_SIZE || hash->Length != SHA256_SIZE ||
      signatureSize != SIGNATURE_VERIFIER_RSA2048_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_bin2bn(key->Bytes, static_cast<int>(key->Length), nullptr),
                                                &BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), &BN_free);
  // The builder keeps referring to n and e until the parameters are made from it, so both must
  // live at least that long.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!n || !e || !build || BN_set_word(e.get(), RSA_PUBLIC_EXPONENT) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 &OSSL_PARAM_free);
  PkeyCtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  // A failure here is put down to the modulus the caller gave, hence EFI_INVALID_PARAMETER and not
  // EFI_OUT_OF_RESOURCES.
  if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
      EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return EFI_INVALID_PARAMETER;
  }
  PkeyPtr pkey(raw);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  // hash->Bytes is already the digest and is not hashed again. Errors inside libcrypto also end as
  // EFI_SECURITY_VIOLATION, so nothing but a verified signature gives success.
  return EVP_PKEY_verify(ctx.get(), signature, signatureSize, hash->Bytes, hash->Length) == 1
             ? EFI_SUCCESS
             : EFI_SECURITY_VIOLATION;
}

EFI_STATUS SignatureService::CheckPkcs7Signature(const UINT8* signedData, UINTN signedDataSize,
                                                 const UINT8* trustedCert, UINTN trustedCertSize, const UINT8** io,
                                                 UINTN* ioSize, UINT8 operation, UINT32 flags) {
  ++pkcs7_checks_;
  (void)flags;  // the operation alone says what is asked
  if (operation != PKCS7_OPERATION_DIGEST_ALGORITHM && !IsVerifyOperation(operation)) return EFI_UNSUPPORTED;
  // Io must designate something for every operation, even the digest-algorithm query, which only
  // writes to it. The upper limit is there because the d2i functions take their length as a long.
  if (signedData == nullptr || signedDataSize == 0 || io == nullptr || *io == nullptr ||
      signedDataSize > static_cast<UINTN>(std::numeric_limits<long>::max())) {
    return EFI_INVALID_PARAMETER;
  }
  // ioSize may be null only for the digest-algorithm query.
  if (IsVerifyOperation(operation) && (ioSize == nullptr || *ioSize != SHA256_SIZE)) return EFI_INVALID_PARAMETER;
  const bool needsTrusted = NeedsTrustedCertificate(operation);
  if (needsTrusted && (trustedCert == nullptr || trustedCertSize == 0 ||
                       trustedCertSize > static_cast<UINTN>(std::numeric_limits<long>::max()))) {
    return EFI_INVALID_PARAMETER;
  }

  const std::optional<std::vector<std::uint8_t>> contentInfo = AsContentInfo(signedData, signedDataSize);
  if (!contentInfo) return EFI_INVALID_PARAMETER;
  const unsigned char* cursor = contentInfo->data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(contentInfo->size())));
  // d2i_PKCS7 moves the cursor past what it consumed, so a cursor short of the end means leftover
  // bytes.
  if (!p7 || cursor != contentInfo->data() + contentInfo->size()) return EFI_INVALID_PARAMETER;
  PKCS7_SIGNER_INFO* signer = OnlySigner(p7.get());
  if (signer == nullptr) return EFI_INVALID_PARAMETER;

  if (operation == PKCS7_OPERATION_DIGEST_ALGORITHM) {
    handed_out_.assign(1, DigestCode(signer));
    *io = handed_out_.data();
    if (ioSize != nullptr) *ioSize = handed_out_.size();
    return EFI_SUCCESS;
  }
  // The caller's digest is 32 bytes of SHA-256, so a signer using any other algorithm cannot match
  // it.
  if (DigestCode(signer) != PKCS7_DIGEST_SHA256) return EFI_SECURITY_VIOLATION;

  X509Ptr trusted;
  if (needsTrusted) {
    const unsigned char* certCursor = trustedCert;
    trusted.reset(d2i_X509(nullptr, &certCursor, static_cast<long>(trustedCertSize)));
    if (!trusted || certCursor != trustedCert + trustedCertSize) return EFI_INVALID_PARAMETER;
  }
  // For the two operations without a trusted certificate `trusted` is null, so the signer's
  // certificate must be among the carried ones.
  X509* signerCertificate = SignerCertificate(p7.get(), signer, trusted.get());
  if (signerCertificate == nullptr) return EFI_SECURITY_VIOLATION;
  std::uint8_t digest[SHA256_SIZE];
  // *ioSize was checked above to be exactly 32, so this many bytes may be read.
  std::memcpy(digest, *io, SHA256_SIZE);
  if (!SignatureHolds(signer, signerCertificate, digest)) return EFI_SECURITY_VIOLATION;
  if (needsTrusted && !ChainsTo(signerCertificate, Carried(p7.get()), trusted.get())) return EFI_SECURITY_VIOLATION;

  switch (operation) {
    // A plain verification hands nothing back: Io, its size and an earlier result in handed_out_
    // stay as they were.
    case PKCS7_OPERATION_VERIFY:
      return EFI_SUCCESS;
    case PKCS7_OPERATION_VERIFY_ANCHOR:
      handed_out_ = Der(trusted.get());
      break;
    case PKCS7_OPERATION_SIGNER_RSA_KEY: {
      EVP_PKEY* key = X509_get0_pubkey(signerCertificate);
      // EVP_PKEY_get_bn_param allocates the number, so it has to be freed here once copied.
      BIGNUM* modulus = nullptr;
      if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
          EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1) {
        return EFI_SECURITY_VIOLATION;
      }
      // BN_num_bytes leaves out leading zero bytes, so a full 2048-bit modulus takes 256 bytes.
      handed_out_.assign(static_cast<std::size_t>(BN_num_bytes(modulus)), 0);
      BN_bn2bin(modulus, handed_out_.data());
      BN_free(modulus);
      break;
    }
    // The check at the top lets no other operation get this far. One newly added to
    // IsVerifyOperation would land here unless it gets its own case.
    default: {  // PKCS7_OPERATION_SIGNER_IDENTITY
      const std::vector<std::uint8_t> subject = NameDer(X509_get_subject_name(signerCertificate));
      const std::optional<std::vector<std::uint8_t>> tbs =
          TbsDer(TopCertificate(signerCertificate, Carried(p7.get())));
      // Sized first, because Sha256 writes its 32 bytes straight through the pointer.
      handed_out_.assign(SHA256_SIZE, 0);
      if (subject.empty() || !tbs || !Sha256({&subject, &*tbs}, handed_out_.data())) return EFI_SECURITY_VIOLATION;
      break;
    }
  }
  // Empty means the anchor could not be encoded. The caller's cells are written only below, so a
  // failed check leaves them as they were.
  if (handed_out_.empty()) return EFI_SECURITY_VIOLATION;
  *io = handed_out_.data();
  *ioSize = handed_out_.size();
  return EFI_SUCCESS;
}

EFI_STATUS SignatureService::ComputeDigest(const EFI_GUID* algorithm, UINTN count, const UINT8* const* elements,
                                           const UINT64* sizes, UINT8* digest) {
  ++digests_;
  // A count of 0 may come with null arrays and gives the digest of no data.
  if (algorithm == nullptr || digest == nullptr || (count != 0 && (elements == nullptr || sizes == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GuidEqual(algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID)) return EFI_UNSUPPORTED;
  // The whole list is checked before any hashing, so a bad element leaves the digest buffer
  // untouched.
  for (UINTN i = 0; i < count; ++i) {
    if (elements[i] == nullptr && sizes[i] != 0) return EFI_INVALID_PARAMETER;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < count; ++i) {
    // Empty elements are skipped, which makes a null pointer with size 0 acceptable. Splitting has
    // no effect on the result: elements of 3 and 5 bytes hash like the same 8 bytes in one piece.
    if (sizes[i] != 0 && EVP_DigestUpdate(ctx.get(), elements[i], sizes[i]) != 1) return EFI_DEVICE_ERROR;
  }
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 || size != SHA256_SIZE) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

}  // namespace host
