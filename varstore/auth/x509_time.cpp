#include "varstore/auth/x509_time.h"

#include "platform/efi_time.h"
#include "varstore/auth/der_reader.h"
#include "varstore/auth/efi_time_seconds.h"

namespace {

constexpr UINTN UTC_TIME_LENGTH = 13;
// YYYYMMDDHHMMSS: the fields are read at fixed places, so a shorter GeneralizedTime has no
// seconds (or less) to read. It fails rather than being padded: a key write should not be
// accepted on a time its issuer did not state, and RFC 5280 allows only the full form.
constexpr UINTN GENERALIZED_TIME_DIGITS = 14;

// A field of `width` characters as a decimal number: leading blanks, tabs and zeros are
// skipped and the first other non-digit ends it; no digits read as 0.
UINT32 ReadField(const UINT8* field, UINTN width) {
  UINTN at = 0;
  while (at < width && (field[at] == ' ' || field[at] == '\t' || field[at] == '0')) ++at;
  UINT32 value = 0;
  for (; at < width && field[at] >= '0' && field[at] <= '9'; ++at) value = value * 10 + (field[at] - '0');
  return value;
}

}  // namespace

X509Status X509ReadTime(const UINT8* content, UINTN length, UINT32 tag, UINT32* seconds) {
  UINT32 year = 0;
  UINTN at = 0;
  if (tag == DER_TAG_UTC_TIME) {
    if (length != UTC_TIME_LENGTH || content[UTC_TIME_LENGTH - 1] != 'Z') return X509_ERR_TIME;
    const UINT32 yy = ReadField(content, 2);
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  } else if (tag == DER_TAG_GENERALIZED_TIME) {
    if (length < GENERALIZED_TIME_DIGITS || content[length - 1] != 'Z') return X509_ERR_TIME;
    year = ReadField(content, 4);
    at = 4;
  } else {
    return X509_ERR_TIME;
  }
  if (year < 1970) {
    *seconds = 0;
    return X509_OK;
  }
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(year);
  time.Month = static_cast<UINT8>(ReadField(content + at, 2));
  time.Day = static_cast<UINT8>(ReadField(content + at + 2, 2));
  time.Hour = static_cast<UINT8>(ReadField(content + at + 4, 2));
  time.Minute = static_cast<UINT8>(ReadField(content + at + 6, 2));
  time.Second = static_cast<UINT8>(ReadField(content + at + 8, 2));
  UINT64 total = 0;
  if (EfiTimeToSeconds(&time, &total) != EFI_SUCCESS) return X509_ERR_TIME;
  *seconds = total > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<UINT32>(total);
  return X509_OK;
}
