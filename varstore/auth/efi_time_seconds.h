// Seconds since 1970-01-01 00:00:00 of an EFI_TIME: the count authenticated variables store as
// their time stamp, and the calendar rule certificate validity times are read with.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_time.h"

// EFI_INVALID_PARAMETER unless Year >= 1970, Month 1-12, Day 1-31, Hour <= 23, Minute <= 59
// and Second <= 60. The day is not checked against its month (February 30th converts as
// March 2nd would); Nanosecond, TimeZone and Daylight are not read.
EFI_STATUS EfiTimeToSeconds(const EFI_TIME* time, UINT64* seconds);
