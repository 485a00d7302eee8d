// The DER reader under the certificate parser: one identifier-length header at a time, and
// OBJECT IDENTIFIER contents. Every read is bounded by the span it is given, so a length
// that claims more than is left fails instead of reaching past the caller's bytes.
#pragma once

#include "platform/efi_types.h"
#include "varstore/auth/x509_status.h"

inline constexpr UINT8 DER_CLASS_UNIVERSAL = 0;
inline constexpr UINT8 DER_CLASS_APPLICATION = 1;
inline constexpr UINT8 DER_CLASS_CONTEXT = 2;
inline constexpr UINT8 DER_CLASS_PRIVATE = 3;

inline constexpr UINT32 DER_TAG_BOOLEAN = 1;
inline constexpr UINT32 DER_TAG_INTEGER = 2;
inline constexpr UINT32 DER_TAG_BIT_STRING = 3;
inline constexpr UINT32 DER_TAG_OCTET_STRING = 4;
inline constexpr UINT32 DER_TAG_OID = 6;
inline constexpr UINT32 DER_TAG_SEQUENCE = 16;
inline constexpr UINT32 DER_TAG_SET = 17;
inline constexpr UINT32 DER_TAG_UTC_TIME = 23;
inline constexpr UINT32 DER_TAG_GENERALIZED_TIME = 24;

struct DerElement {
  UINT8 Identifier;   // the first identifier octet as read
  UINT8 Class;        // its bits 7-6
  UINT8 Constructed;  // its bit 5; read, never tested
  UINT32 Tag;         // its bits 4-0, or the high-tag-number value
  UINT32 Length;      // of the content
  const UINT8* Content;
};

inline constexpr UINT32 DER_OID_MAX_ARCS = 20;

struct DerOid {
  UINT32 Arcs[DER_OID_MAX_ARCS];
  UINT32 Count;
};

// The byte behind an element's content.
inline const UINT8* DerElementEnd(const DerElement* element) { return element->Content + element->Length; }

// Reads the header at `data`; the content must lie within the `size` bytes. The indefinite
// length form (0x80) reads as length 0. A universal BOOLEAN must be one byte, 0x00 or 0xFF.
X509Status DerReadElement(const UINT8* data, UINTN size, DerElement* element);
// DerReadElement, then the element must be universal with `tag`.
X509Status DerReadUniversal(const UINT8* data, UINTN size, UINT32 tag, DerElement* element);

// DerReadUniversal of a BIT STRING, which must hold at least its unused-bits octet.
X509Status DerReadBitString(const UINT8* data, UINTN size, DerElement* element);

// Decodes base-128 subidentifiers into arcs kept in 32 bits; the first gives two arcs. An
// empty content gives no arcs.
X509Status DerDecodeOid(const UINT8* content, UINTN length, DerOid* oid);
// `element` must be a universal OBJECT IDENTIFIER with content; `next` is the byte behind it.
X509Status DerReadOid(const DerElement* element, DerOid* oid, const UINT8** next);
// An AlgorithmIdentifier SEQUENCE at `data`: its OID only, the parameters are not read.
X509Status DerReadAlgorithm(const UINT8* data, UINTN size, DerOid* oid, const UINT8** next);

// True when `oid` has exactly the arcs given; when it begins with them.
bool DerOidIs(const DerOid* oid, const UINT32* arcs, UINT32 count);
bool DerOidHasPrefix(const DerOid* oid, const UINT32* arcs, UINT32 count);
