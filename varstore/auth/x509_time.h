// Certificate validity times: UTCTime and GeneralizedTime contents as seconds since 1970.
#pragma once

#include "platform/efi_types.h"
#include "varstore/auth/x509_status.h"

// Reads the content of a UTCTime (`tag` 23: exactly YYMMDDHHMMSSZ, YY below 50 meaning 20YY)
// or a GeneralizedTime (`tag` 24: YYYYMMDDHHMMSS, anything such as fractional seconds, then a
// final 'Z'). A date before 1970 reads as 0; a date whose seconds do not fit in 32 bits
// reads as 0xFFFFFFFF.
X509Status X509ReadTime(const UINT8* content, UINTN length, UINT32 tag, UINT32* seconds);
