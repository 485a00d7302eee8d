/*
 * Turns one DER-encoded X.509 certificate into an X509Certificate record held in the parse arena.
 * X509ReadCertificate opens the outer SEQUENCE and hands its content to X509ReadTbsCertificate,
 * which reads the fields in encoding order; the signature algorithm and the signature bits follow.
 * A cursor, `at`, moves forward through the bytes: a reader gets the room left before `end` and
 * reports through `next` where the following one starts, so the calls cannot be reordered. The
 * first status other than X509_OK ends the parse and goes back to the caller.
 */
#include "varstore/auth/x509_certificate.h"

#include "platform/memory.h"
#include "varstore/auth/x509_extensions.h"
#include "varstore/auth/x509_time.h"

namespace {

constexpr UINT32 MAX_VERSION = 2;  // X.509 version 3
constexpr UINT32 ISSUER_UNIQUE_ID = 1;
constexpr UINT32 SUBJECT_UNIQUE_ID = 2;
constexpr UINT32 EXTENSIONS = 3;
// Ascending tag order matters: ReadOptionalParts walks this array once, in step with the encoding.
constexpr UINT32 UNIQUE_IDS[] = {ISSUER_UNIQUE_ID, SUBJECT_UNIQUE_ID};

// Needs at <= end; a negative difference would become a huge unsigned size.
UINTN Left(const UINT8* at, const UINT8* end) { return static_cast<UINTN>(end - at); }

X509Status ReadVersion(const DerElement* explicitVersion, X509Certificate* certificate, const UINT8** next) {
  DerElement version;
  const X509Status status =
      DerReadUniversal(explicitVersion->Content, explicitVersion->Length, DER_TAG_INTEGER, &version);
  if (status != X509_OK) return status;
  // The length is tested first, so Content[0] exists when it is read. The INTEGER 02 01 02 gives
  // Version 2, which means X.509 version 3; a content byte of 3 is refused.
  if (version.Length != 1 || version.Content[0] > MAX_VERSION) return X509_ERR_VERSION;
  certificate->Version = version.Content[0];
  *next = DerElementEnd(&version);
  return X509_OK;
}

X509Status ReadSerial(const DerElement* serial, X509Certificate* certificate) {
  if (serial->Class != DER_CLASS_UNIVERSAL || serial->Tag != DER_TAG_INTEGER) return X509_ERR_UNEXPECTED_ELEMENT;
  // The limit counts leading zero bytes too, and it keeps the copy below within Serial's 20 bytes.
  if (serial->Length == 0 || serial->Length > X509_SERIAL_MAX) return X509_ERR_SERIAL;
  // Content 00 8F 12 gives skip 1 and SerialLength 2; content 00 alone gives skip 1, SerialLength
  // 0 and an empty copy.
  UINT32 skip = 0;
  while (skip < serial->Length && serial->Content[skip] == 0) ++skip;
  certificate->SerialLength = serial->Length - skip;
  MemCopy(certificate->Serial, serial->Content + skip, serial->Length - skip);
  return X509_OK;
}

// What may follow subjectPublicKeyInfo: [1] issuerUniqueID, [2] subjectUniqueID, then
// [3] extensions, each optional. Anything after the extensions, and an element of another
// context tag where they would stand, is not read.
X509Status ReadOptionalParts(const UINT8* at, const UINT8* end, X509Certificate* certificate) {
  DerElement element;
  X509Status status = DerReadElement(at, Left(at, end), &element);
  if (status != X509_OK) return status;
  // `element` holds the next unconsumed part. With [3] alone, both rounds pass it over and it
  // reaches the extension check; with [2] then [3], the first round passes, the second consumes
  // [2] and loads [3].
  for (const UINT32 uniqueId : UNIQUE_IDS) {
    if (element.Class != DER_CLASS_CONTEXT) return X509_ERR_UNEXPECTED_ELEMENT;
    if (element.Tag != uniqueId) continue;
    at = DerElementEnd(&element);
    if (at == end) return X509_OK;
    status = DerReadElement(at, Left(at, end), &element);
    if (status != X509_OK) return status;
  }
  if (element.Class != DER_CLASS_CONTEXT) return X509_ERR_UNEXPECTED_ELEMENT;
  if (element.Tag != EXTENSIONS) return X509_OK;
  // Extensions exist only in version 3, which is encoded as 2.
  if (certificate->Version != MAX_VERSION) return X509_ERR_EXTENSIONS_VERSION;
  return X509ReadExtensions(element.Content, element.Length, certificate);
}

}  // namespace

X509Status X509ReadValidity(const UINT8* data, UINTN size, X509Certificate* certificate, const UINT8** next) {
  DerElement validity;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &validity);
  if (status != X509_OK) return status;
  const UINT8* at = validity.Content;
  const UINT8* const end = DerElementEnd(&validity);
  // The order of the targets is the order of the two times in the encoding.
  UINT32* const times[] = {&certificate->NotBefore, &certificate->NotAfter};
  for (UINT32* seconds : times) {
    DerElement time;
    status = DerReadElement(at, Left(at, end), &time);
    if (status != X509_OK) return status;
    if (time.Class != DER_CLASS_UNIVERSAL) return X509_ERR_UNEXPECTED_ELEMENT;
    // The tag goes along because it tells the two ASN.1 time formats apart, UTCTime and
    // GeneralizedTime.
    status = X509ReadTime(time.Content, time.Length, time.Tag, seconds);
    if (status != X509_OK) return status;
    at = DerElementEnd(&time);
  }
  *next = end;
  return X509_OK;
}

X509Status X509ReadPublicKeyInfo(const UINT8* data, UINTN size, X509Certificate* certificate, const UINT8** next) {
  DerElement info;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &info);
  if (status != X509_OK) return status;
  const UINT8* const end = DerElementEnd(&info);
  const UINT8* at = nullptr;
  status = DerReadAlgorithm(info.Content, info.Length, &certificate->PublicKeyAlgorithm, &at);
  if (status != X509_OK) return status;
  DerElement key;
  status = DerReadBitString(at, Left(at, end), &key);
  if (status != X509_OK) return status;
  // The first content octet of a BIT STRING counts its unused bits, so the key starts one byte
  // later and is one byte shorter.
  certificate->PublicKey = key.Content + 1;
  certificate->PublicKeyLength = key.Length - 1;
  *next = end;
  return X509_OK;
}

X509Status X509ReadTbsCertificate(ParseArena* arena, const UINT8* data, UINTN size, X509Certificate* certificate,
                                  const UINT8** next) {
  DerElement tbs;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &tbs);
  if (status != X509_OK) return status;
  const UINT8* const end = DerElementEnd(&tbs);
  const UINT8* at = tbs.Content;
  DerElement element;
  status = DerReadElement(at, Left(at, end), &element);
  if (status != X509_OK) return status;
  // The version field is optional; without it the first element is already the serial number and
  // the certificate counts as version 1.
  certificate->Version = 0;
  if (element.Class == DER_CLASS_CONTEXT) {
    status = ReadVersion(&element, certificate, &at);
    // Loads the serial number, so that `element` holds it on both paths when ReadSerial runs.
    if (status == X509_OK) status = DerReadElement(at, Left(at, end), &element);
    if (status != X509_OK) return status;
  }
  status = ReadSerial(&element, certificate);
  at = DerElementEnd(&element);
  // From here each step runs only if the previous ones succeeded. `at` can be both input and
  // output because its old value is passed before the reader sets the new one.
  if (status == X509_OK) status = DerReadAlgorithm(at, Left(at, end), &certificate->TbsSignatureAlgorithm, &at);
  if (status == X509_OK) status = X509ReadName(arena, at, Left(at, end), &certificate->Issuer, &at);
  if (status == X509_OK) status = X509ReadValidity(at, Left(at, end), certificate, &at);
  if (status == X509_OK) status = X509ReadName(arena, at, Left(at, end), &certificate->Subject, &at);
  if (status == X509_OK) status = X509ReadPublicKeyInfo(at, Left(at, end), certificate, &at);
  if (status != X509_OK) return status;
  // A version-1 TBSCertificate ends here; whatever else it holds is not read.
  if (at != end && certificate->Version != 0) {
    status = ReadOptionalParts(at, end, certificate);
    if (status != X509_OK) return status;
  }
  *next = end;
  return X509_OK;
}

X509Status X509ReadCertificate(ParseArena* arena, const UINT8* data, UINTN size, X509Certificate** certificate) {
  *certificate = nullptr;
  // The record is value-initialised before any reader runs: the name readers append at Count, the
  // extension readers OR into ExtensionFlags, and absent optional fields must read as 0.
  auto* record = static_cast<X509Certificate*>(ParseArenaAlloc(arena, sizeof(X509Certificate)));
  if (record == nullptr) return X509_ERR_ARENA;
  *record = X509Certificate{};
  record->Raw = data;
  DerElement outer;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &outer);
  if (status != X509_OK) return status;
  // Taken from the SEQUENCE's own end, not from `size`.
  record->EncodedLength = static_cast<UINTN>(DerElementEnd(&outer) - data);
  record->Tbs = outer.Content;
  const UINT8* const end = DerElementEnd(&outer);
  const UINT8* at = nullptr;
  status = X509ReadTbsCertificate(arena, outer.Content, outer.Length, record, &at);
  if (status != X509_OK) return status;
  // `at` now stands behind the TBSCertificate, which starts at outer.Content, so the difference
  // includes its header.
  record->TbsLength = static_cast<UINTN>(at - outer.Content);
  status = DerReadAlgorithm(at, Left(at, end), &record->SignatureAlgorithm, &at);
  if (status != X509_OK) return status;
  DerElement signature;
  status = DerReadBitString(at, Left(at, end), &signature);
  if (status != X509_OK) return status;
  // A signature is whole octets, so an unused-bits count other than 0 is refused before that octet
  // is stripped. The caller's pointer is set only after this last check.
  if (signature.Content[0] != 0) return X509_ERR_SIGNATURE_UNUSED_BITS;
  record->Signature = signature.Content + 1;
  record->SignatureLength = signature.Length - 1;
  *certificate = record;
  return X509_OK;
}

// Folds every refusal into null; X509ReadCertificate is the call that keeps the reason.
X509Certificate* ParseX509Certificate(ParseArena* arena, const UINT8* data, UINTN size) {
  X509Certificate* certificate = nullptr;
  return X509ReadCertificate(arena, data, size, &certificate) == X509_OK ? certificate : nullptr;
}
