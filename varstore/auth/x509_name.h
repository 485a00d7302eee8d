// An X.509 Name (issuer or subject) as the parser keeps it: the recognised attributes in the
// order met, their values copied into the parse arena as NUL-terminated 8-bit text.
#pragma once

#include "platform/efi_types.h"
#include "varstore/auth/der_reader.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/auth/x509_status.h"

inline constexpr UINT32 X509_NAME_MAX_ATTRIBUTES = 20;

inline constexpr UINT32 X509_ATTRIBUTE_DOMAIN_COMPONENT = 1;     // 0.9.2342.19200300.100.1.25
inline constexpr UINT32 X509_ATTRIBUTE_COMMON_NAME = 2;          // 2.5.4.3
inline constexpr UINT32 X509_ATTRIBUTE_COUNTRY = 3;              // 2.5.4.6
inline constexpr UINT32 X509_ATTRIBUTE_LOCALITY = 4;             // 2.5.4.7
inline constexpr UINT32 X509_ATTRIBUTE_STATE_OR_PROVINCE = 5;    // 2.5.4.8
inline constexpr UINT32 X509_ATTRIBUTE_ORGANIZATION = 6;         // 2.5.4.10
inline constexpr UINT32 X509_ATTRIBUTE_ORGANIZATIONAL_UNIT = 7;  // 2.5.4.11

struct X509NameAttribute {
  UINT32 Code;
  const CHAR8* Value;  // in the parse arena
};

struct X509Name {
  X509NameAttribute Attributes[X509_NAME_MAX_ATTRIBUTES];
  UINT32 Count;
  const CHAR8* Email;  // the last emailAddress met (1.2.840.113549.1.9.1), or null
};

// Reads the Name SEQUENCE at `data`; `next` is the byte behind it. Only the first
// AttributeTypeAndValue of each SET is read. A recognised value is copied with its 0x00
// bytes left out, so a BMPString of ASCII characters reads as plain text; an e-mail address
// is copied as it stands. Attributes of any other type are skipped.
X509Status X509ReadName(ParseArena* arena, const UINT8* data, UINTN size, X509Name* name, const UINT8** next);
