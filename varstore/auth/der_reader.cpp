/*
 * Decodes DER headers and object identifiers in place, without copying content. DerReadElement
 * does the bounds checking, and the typed readers add their own conditions on top of it. Elements
 * point into the caller's buffer, which must outlive them. A caller moves on to the next element
 * through the end pointer that the OID and algorithm readers return.
 */
#include "varstore/auth/der_reader.h"

// For 30 82 01 0A, the identifier 30 gives class 0, constructed 1 and tag 16; 82 announces two
// length octets, which give 266. On failure the element may be partly filled, so the status must
// be checked first.
X509Status DerReadElement(const UINT8* data, UINTN size, DerElement* element) {
  *element = DerElement{};
  if (data == nullptr) return X509_ERR_TRUNCATED;
  UINTN at = 0;
  if (at == size) return X509_ERR_TRUNCATED;
  const UINT8 identifier = data[at++];
  element->Identifier = identifier;
  element->Class = static_cast<UINT8>(identifier >> 6);
  element->Constructed = static_cast<UINT8>((identifier >> 5) & 1);
  element->Tag = identifier & 0x1F;
  // All five tag bits set means the number follows in base 128, seven bits per octet, with the
  // high bit set on all but the last.
  if (element->Tag == 0x1F) {
    UINT32 tag = 0;
    UINT8 octet = 0;
    do {
      if (at == size) return X509_ERR_TRUNCATED;
      octet = data[at++];
      tag = (tag << 7) | (octet & 0x7F);
    } while ((octet & 0x80) != 0);
    element->Tag = tag;
  }
  if (at == size) return X509_ERR_TRUNCATED;
  const UINT8 first = data[at++];
  UINT32 length = first;
  if ((first & 0x80) != 0) {
    const UINT32 octets = first & 0x7F;
    // Four octets are the most that a 32-bit length can hold.
    if (first == 0xFF || octets > 4) return X509_ERR_LENGTH_FORM;
    length = 0;
    for (UINT32 i = 0; i < octets; ++i) {
      if (at == size) return X509_ERR_TRUNCATED;
      length = (length << 8) | data[at++];
    }
  }
  // Comparing with what is left, rather than adding length to `at`, avoids any overflow.
  if (length > size - at) return X509_ERR_TRUNCATED;
  element->Length = length;
  element->Content = data + at;
  // The length is tested before Content[0], so an empty BOOLEAN at the end of the buffer is not
  // read past.
  if (element->Class == DER_CLASS_UNIVERSAL && element->Tag == DER_TAG_BOOLEAN &&
      (length != 1 || (element->Content[0] != 0x00 && element->Content[0] != 0xFF))) {
    return X509_ERR_BOOLEAN;
  }
  return X509_OK;
}

// On a mismatch the element stays filled in, although the status is an error.
X509Status DerReadUniversal(const UINT8* data, UINTN size, UINT32 tag, DerElement* element) {
  const X509Status status = DerReadElement(data, size, element);
  if (status != X509_OK) return status;
  return element->Class == DER_CLASS_UNIVERSAL && element->Tag == tag ? X509_OK : X509_ERR_UNEXPECTED_ELEMENT;
}

X509Status DerReadBitString(const UINT8* data, UINTN size, DerElement* element) {
  const X509Status status = DerReadUniversal(data, size, DER_TAG_BIT_STRING, element);
  if (status != X509_OK) return status;
  return element->Length != 0 ? X509_OK : X509_ERR_EMPTY_BIT_STRING;
}

// Octets 2A 86 48 decode to 1.2.840: 2A is 42, which splits into 1 and 2, and 86 48 is 6 * 128 +
// 72.
X509Status DerDecodeOid(const UINT8* content, UINTN length, DerOid* oid) {
  *oid = DerOid{};
  UINTN at = 0;
  while (at < length) {
    UINT32 value = 0;
    UINT8 octet = 0;
    do {
      // The content ended inside a subidentifier, whose last octet must have its high bit clear.
      if (at == length) return X509_ERR_OID;
      octet = content[at++];
      value = (value << 7) | (octet & 0x7F);
    } while ((octet & 0x80) != 0);
    if (oid->Count == DER_OID_MAX_ARCS) return X509_ERR_OID;
    if (oid->Count == 0) {
      // The first arc is capped at 2, so the second may exceed 39: 88 37 is 1079 and gives 2.999.
      const UINT32 top = value / 40 < 2 ? value / 40 : 2;
      oid->Arcs[0] = top;
      oid->Arcs[1] = value - 40 * top;
      oid->Count = 2;
    } else {
      oid->Arcs[oid->Count++] = value;
    }
  }
  return X509_OK;
}

X509Status DerReadOid(const DerElement* element, DerOid* oid, const UINT8** next) {
  if (element->Class != DER_CLASS_UNIVERSAL || element->Tag != DER_TAG_OID) return X509_ERR_UNEXPECTED_ELEMENT;
  // DerDecodeOid accepts empty content, so it has to be refused here.
  if (element->Length == 0) return X509_ERR_OID;
  const X509Status status = DerDecodeOid(element->Content, element->Length, oid);
  if (status != X509_OK) return status;
  *next = DerElementEnd(element);
  return X509_OK;
}

X509Status DerReadAlgorithm(const UINT8* data, UINTN size, DerOid* oid, const UINT8** next) {
  DerElement sequence;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &sequence);
  if (status != X509_OK) return status;
  DerElement id;
  // Bounded by the SEQUENCE content, so the OID cannot run into the bytes behind it; the returned
  // pointer skips any parameters.
  status = DerReadElement(sequence.Content, sequence.Length, &id);
  if (status != X509_OK) return status;
  const UINT8* behindOid = nullptr;
  status = DerReadOid(&id, oid, &behindOid);
  if (status != X509_OK) return status;
  *next = DerElementEnd(&sequence);
  return X509_OK;
}

bool DerOidIs(const DerOid* oid, const UINT32* arcs, UINT32 count) {
  return oid->Count == count && DerOidHasPrefix(oid, arcs, count);
}

bool DerOidHasPrefix(const DerOid* oid, const UINT32* arcs, UINT32 count) {
  // Without this, unused arcs, which are zero, could match zeros in the prefix.
  if (oid->Count < count) return false;
  for (UINT32 i = 0; i < count; ++i) {
    if (oid->Arcs[i] != arcs[i]) return false;
  }
  return true;
}
