// The two authentication descriptors a caller puts in front of the data of an authenticated
// write (UEFI), as byte layouts: every field is little-endian and at any alignment.
//
// Time-based (EFI_VARIABLE_AUTHENTICATION_2): the 16-byte EFI_TIME, then a WIN_CERTIFICATE
// header (dwLength, wRevision, wCertificateType), the CertType GUID and dwLength - 24 bytes
// of DER PKCS#7 SignedData. The descriptor is 16 + dwLength bytes; the payload follows.
//
// Count-based (EFI_VARIABLE_AUTHENTICATION): the 64-bit monotonic count, the same header and
// CertType, then the hash type GUID, the RSA-2048 modulus and the signature; 560 bytes.
#pragma once

#include "platform/efi_types.h"

inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

inline constexpr UINTN AUTH2_OFFSET_TIME_STAMP = 0;
inline constexpr UINTN AUTH2_TIME_STAMP_SIZE = 16;
inline constexpr UINTN AUTH2_OFFSET_LENGTH = 16;
inline constexpr UINTN AUTH2_OFFSET_REVISION = 20;
inline constexpr UINTN AUTH2_OFFSET_CERTIFICATE_TYPE = 22;
inline constexpr UINTN AUTH2_OFFSET_CERT_TYPE_GUID = 24;
inline constexpr UINTN AUTH2_OFFSET_CERT_DATA = 40;
// dwLength counts the WIN_CERTIFICATE header and the CertType GUID before the CertData.
inline constexpr UINTN AUTH2_CERT_HEADER_SIZE = 24;
inline constexpr UINTN AUTH2_MIN_SIZE = AUTH2_OFFSET_CERT_DATA;

// EFI_TIME fields inside the time stamp.
inline constexpr UINTN EFI_TIME_OFFSET_YEAR = 0;
inline constexpr UINTN EFI_TIME_OFFSET_MONTH = 2;
inline constexpr UINTN EFI_TIME_OFFSET_DAY = 3;
inline constexpr UINTN EFI_TIME_OFFSET_HOUR = 4;
inline constexpr UINTN EFI_TIME_OFFSET_MINUTE = 5;
inline constexpr UINTN EFI_TIME_OFFSET_SECOND = 6;
inline constexpr UINTN EFI_TIME_OFFSET_PAD1 = 7;
inline constexpr UINTN EFI_TIME_OFFSET_NANOSECOND = 8;
inline constexpr UINTN EFI_TIME_OFFSET_TIME_ZONE = 12;
inline constexpr UINTN EFI_TIME_OFFSET_DAYLIGHT = 14;
inline constexpr UINTN EFI_TIME_OFFSET_PAD2 = 15;
// Year to Second: the bytes that make an invalid date count as a date at all.
inline constexpr UINTN EFI_TIME_DATE_BYTES = 7;

inline constexpr UINTN AUTH1_OFFSET_MONOTONIC_COUNT = 0;
inline constexpr UINTN AUTH1_MONOTONIC_COUNT_SIZE = 8;
inline constexpr UINTN AUTH1_OFFSET_CERTIFICATE_TYPE = 14;
inline constexpr UINTN AUTH1_OFFSET_CERT_TYPE_GUID = 16;
inline constexpr UINTN AUTH1_OFFSET_HASH_TYPE = 32;
inline constexpr UINTN AUTH1_OFFSET_PUBLIC_KEY = 48;
inline constexpr UINTN AUTH1_OFFSET_SIGNATURE = 304;
inline constexpr UINTN AUTH1_RSA2048_SIZE = 256;
inline constexpr UINTN AUTH1_SIZE = 560;
