// The X.509 certificate parser (RFC 5280, versions 1 to 3). It walks the DER encoding in one
// pass, checks every element it passes against the class and tag the structure has there,
// and fills an X509Certificate in the parse arena. Nothing is verified and nothing of the
// record is compared with anything: a signature list of X.509 entries is acceptable when its
// first certificate parses, so the acceptance rules are exactly those of the extraction.
#pragma once

#include "platform/efi_types.h"
#include "varstore/auth/der_reader.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/auth/x509_name.h"
#include "varstore/auth/x509_status.h"

inline constexpr UINTN X509_SERIAL_MAX = 20;

inline constexpr UINT32 X509_EXT_BASIC_CONSTRAINTS = 0x1;
inline constexpr UINT32 X509_EXT_PATH_LENGTH = 0x2;
inline constexpr UINT32 X509_EXT_KEY_USAGE = 0x4;

// Addresses point into the caller's certificate bytes, which must outlive the record; name
// values and e-mail addresses are copies in the parse arena.
struct X509Certificate {
  UINT32 Version;                 // 0, 1 or 2 for X.509 versions 1, 2 and 3
  UINT8 Serial[X509_SERIAL_MAX];  // serialNumber's content without its leading zero bytes
  UINT64 SerialLength;            // 0 when the content was all zeros
  DerOid TbsSignatureAlgorithm;
  X509Name Issuer;
  X509Name Subject;
  UINT32 NotBefore;  // seconds since 1970-01-01 00:00:00; 0 for a time before 1970
  UINT32 NotAfter;
  DerOid PublicKeyAlgorithm;
  const UINT8* PublicKey;  // the subjectPublicKey bits, behind their unused-bits octet
  UINTN PublicKeyLength;
  DerOid SignatureAlgorithm;
  const UINT8* Signature;  // the signatureValue bits, behind their unused-bits octet
  UINTN SignatureLength;
  UINT32 ExtensionFlags;  // X509_EXT_*
  UINT32 IsCa;            // the cA BOOLEAN's byte (0x00 or 0xFF), 0 when absent
  UINT32 PathLength;
  UINT32 KeyUsage;  // named bit n of keyUsage (digitalSignature = 0 ... decipherOnly = 8) is bit n
  const UINT8* Raw;
  UINTN EncodedLength;  // of the outer SEQUENCE, header included
  const UINT8* Tbs;
  UINTN TbsLength;  // of the TBSCertificate element, header included
};

// The record of the certificate at `data`, in the arena, or null when the bytes are not an
// acceptable certificate or the arena is exhausted. The record is never freed on its own:
// emptying the arena discards it (and a failed parse leaves its record there until then).
X509Certificate* ParseX509Certificate(ParseArena* arena, const UINT8* data, UINTN size);
// The same parse, answering which rule refused the certificate; `certificate` is set on X509_OK.
X509Status X509ReadCertificate(ParseArena* arena, const UINT8* data, UINTN size, X509Certificate** certificate);

// The readers of the certificate's parts. Each reads the element at `data` within `size`
// bytes and sets `next` to the byte behind what it consumed.
X509Status X509ReadTbsCertificate(ParseArena* arena, const UINT8* data, UINTN size, X509Certificate* certificate,
                                  const UINT8** next);
X509Status X509ReadValidity(const UINT8* data, UINTN size, X509Certificate* certificate, const UINT8** next);
X509Status X509ReadPublicKeyInfo(const UINT8* data, UINTN size, X509Certificate* certificate, const UINT8** next);
