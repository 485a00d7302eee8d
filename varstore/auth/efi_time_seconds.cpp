/*
 * Converts a calendar time to a count of seconds with plain integer arithmetic: whole years, the
 * leap days between 1970 and the year, the days before the month, then the time of day.
 */
#include "varstore/auth/efi_time_seconds.h"

namespace {

constexpr UINT16 DAYS_BEFORE_MONTH[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool IsLeapYear(UINT64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years in [1, year).
UINT64 LeapYearsBefore(UINT64 year) { return (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400; }

}  // namespace

EFI_STATUS EfiTimeToSeconds(const EFI_TIME* time, UINT64* seconds) {
  if (time == nullptr || seconds == nullptr) return EFI_INVALID_PARAMETER;
  if (time->Year < 1970 || time->Month < 1 || time->Month > 12 || time->Day < 1 || time->Day > 31 ||
      time->Hour > 23 || time->Minute > 59 || time->Second > 60) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 year = time->Year;
  // 2000-03-01 gives 365 * 30 + (484 - 477) + 60 + 0 = 11017 days; the leap day of the year itself
  // comes from the table's second row.
  const UINT64 days = 365 * (year - 1970) + LeapYearsBefore(year) - LeapYearsBefore(1970) +
                      DAYS_BEFORE_MONTH[IsLeapYear(year) ? 1 : 0][time->Month - 1] + (time->Day - 1);
  *seconds = days * 86400 + time->Hour * 3600ULL + time->Minute * 60ULL + time->Second;
  return EFI_SUCCESS;
}
