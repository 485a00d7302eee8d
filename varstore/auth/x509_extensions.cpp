/*
 * Walks a certificate's Extensions SEQUENCE and records what keyUsage and basicConstraints say.
 * X509ReadExtensions calls ReadExtension once per entry, which checks the entry's layout,
 * recognises the two kinds by object identifier and passes the extnValue content to the matching
 * reader. Those readers set a bit in ExtensionFlags beside the value, so the certificate record
 * must have been zeroed beforehand. Other extensions pass once their layout is accepted.
 */
#include "varstore/auth/x509_extensions.h"

namespace {

// The arcs 2.5.29, under which the standard certificate extensions are numbered; the fourth arc
// picks the extension.
constexpr UINT32 CERTIFICATE_EXTENSION_ARCS[] = {2, 5, 29};
constexpr UINT32 EXTENSION_KEY_USAGE = 15;
constexpr UINT32 EXTENSION_BASIC_CONSTRAINTS = 19;
constexpr UINT32 KEY_USAGE_MAX_OCTETS = 4;

// Bit n moves to bit 7 - n: 0x80 becomes 0x01, and 0x06 becomes 0x60.
UINT8 ReverseBits(UINT8 octet) {
  UINT8 reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed = static_cast<UINT8>(reversed | (((octet >> bit) & 1) << (7 - bit)));
  return reversed;
}

// keyUsage's BIT STRING names its first bit (digitalSignature) in the top bit of the first
// octet; the record numbers bits from the bottom, so each octet is mirrored.
X509Status ReadKeyUsage(const DerElement* extnValue, X509Certificate* certificate) {
  DerElement bits;
  const X509Status status = DerReadBitString(extnValue->Content, extnValue->Length, &bits);
  if (status != X509_OK) return status;
  certificate->ExtensionFlags |= X509_EXT_KEY_USAGE;
  UINT32 usage = 0;
  // Content[0] is the unused-bits count, so usage octets start at index 1. Content 01 06 gives
  // 0x60, bits 5 and 6 (keyCertSign and cRLSign); content 07 00 80 gives 0x100, bit 8
  // (decipherOnly). Stopping at four octets keeps the shift below 32.
  for (UINT32 i = 0; i + 1 < bits.Length && i < KEY_USAGE_MAX_OCTETS; ++i) {
    usage |= static_cast<UINT32>(ReverseBits(bits.Content[i + 1])) << (8 * i);
  }
  certificate->KeyUsage = usage;
  return X509_OK;
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
X509Status ReadExtension(const UINT8* data, UINTN size, X509Certificate* certificate, const UINT8** next) {
  DerElement extension;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &extension);
  if (status != X509_OK) return status;
  const UINT8* const end = DerElementEnd(&extension);
  DerElement element;
  DerOid id;
  const UINT8* at = nullptr;
  status = DerReadElement(extension.Content, extension.Length, &element);
  if (status == X509_OK) status = DerReadOid(&element, &id, &at);
  if (status == X509_OK) status = DerReadElement(at, static_cast<UINTN>(end - at), &element);
  if (status != X509_OK) return status;
  // `critical` is optional: when present it is checked and stepped over, not recorded, and
  // `element` is loaded again so that it holds the extnValue either way.
  if (element.Class == DER_CLASS_UNIVERSAL && element.Tag == DER_TAG_BOOLEAN) {
    // DER leaves a DEFAULT value out, so only TRUE may be spelled.
    if (element.Content[0] != 0xFF) return X509_ERR_CRITICAL_FALSE;
    at = DerElementEnd(&element);
    status = DerReadElement(at, static_cast<UINTN>(end - at), &element);
    if (status != X509_OK) return status;
  }
  if (element.Class != DER_CLASS_UNIVERSAL || element.Tag != DER_TAG_OCTET_STRING) return X509_ERR_UNEXPECTED_ELEMENT;
  if (DerOidHasPrefix(&id, CERTIFICATE_EXTENSION_ARCS, 3) && id.Count >= 4) {
    if (id.Arcs[3] == EXTENSION_KEY_USAGE) status = ReadKeyUsage(&element, certificate);
    if (id.Arcs[3] == EXTENSION_BASIC_CONSTRAINTS) {
      status = X509ReadBasicConstraints(element.Content, element.Length, certificate);
    }
    if (status != X509_OK) return status;
  }
  *next = end;
  return X509_OK;
}

}  // namespace

X509Status X509ReadExtensions(const UINT8* content, UINTN length, X509Certificate* certificate) {
  DerElement extensions;
  X509Status status = DerReadUniversal(content, length, DER_TAG_SEQUENCE, &extensions);
  if (status != X509_OK) return status;
  const UINT8* at = extensions.Content;
  const UINT8* const end = DerElementEnd(&extensions);
  // ReadExtension moves `at` to the end of the entry it read, whatever the entry held. An empty
  // SEQUENCE is accepted and changes nothing.
  while (at < end) {
    status = ReadExtension(at, static_cast<UINTN>(end - at), certificate, &at);
    if (status != X509_OK) return status;
  }
  return X509_OK;
}

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
X509Status X509ReadBasicConstraints(const UINT8* content, UINTN length, X509Certificate* certificate) {
  DerElement constraints;
  X509Status status = DerReadUniversal(content, length, DER_TAG_SEQUENCE, &constraints);
  if (status != X509_OK) return status;
  certificate->ExtensionFlags |= X509_EXT_BASIC_CONSTRAINTS;
  // Both fields are optional. An empty SEQUENCE leaves IsCa at 0, while the flag still shows that
  // the extension was there.
  if (constraints.Length == 0) return X509_OK;
  const UINT8* const end = DerElementEnd(&constraints);
  DerElement element;
  status = DerReadElement(constraints.Content, constraints.Length, &element);
  if (status != X509_OK) return status;
  if (element.Class != DER_CLASS_UNIVERSAL) return X509_ERR_UNEXPECTED_ELEMENT;
  // When cA is left out, the first element is already the path length and goes straight to the
  // INTEGER check.
  if (element.Tag == DER_TAG_BOOLEAN) {
    certificate->IsCa = element.Content[0];
    const UINT8* at = DerElementEnd(&element);
    if (at == end) return X509_OK;
    status = DerReadElement(at, static_cast<UINTN>(end - at), &element);
    if (status != X509_OK) return status;
    if (element.Class != DER_CLASS_UNIVERSAL) return X509_ERR_UNEXPECTED_ELEMENT;
  }
  if (element.Tag != DER_TAG_INTEGER) return X509_ERR_UNEXPECTED_ELEMENT;
  UINT32 pathLength = 0;
  // INTEGER content is big-endian: 03 gives 3, and 01 00 gives 256.
  for (UINT32 i = 0; i < element.Length; ++i) pathLength = (pathLength << 8) | element.Content[i];
  certificate->PathLength = pathLength;
  // The flag tells a path length of 0 from an absent one, since PathLength is 0 in both cases.
  certificate->ExtensionFlags |= X509_EXT_PATH_LENGTH;
  return X509_OK;
}
