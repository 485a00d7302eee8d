/*
 * Converts calendar times to seconds since 1970 and compares them with known counts, then checks
 * which fields are refused. Accepted times include some that no calendar has, such as a leap
 * second or February 30th, and these roll over into the next day or month. Refused times must
 * leave the output as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/efi_status.h"
#include "platform/efi_time.h"
#include "varstore/auth/efi_time_seconds.h"

namespace auth {
namespace {

// Fields without a parameter, such as TimeZone, stay zero from the value initialization.
EFI_TIME Time(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

TEST(EfiTimeToSeconds, CountsSecondsSince1970) {
  struct Case {
    EFI_TIME Time;
    std::uint64_t Seconds;
  };
  EFI_TIME zoned = Time(2010, 3, 6, 19, 17, 21);
  zoned.Nanosecond = 999;
  zoned.TimeZone = -60;
  zoned.Daylight = 1;
  // For 2010-03-06, 40 * 365 + 10 leap days + 64 days into the year is 14674 days; times 86400,
  // plus 69441 seconds for 19:17:21, gives 1267903041.
  const Case cases[] = {
      {Time(1970, 1, 1), 0},
      {Time(1970, 1, 1, 23, 59, 60), 86400},  // a leap second reads as the next day's first
      {Time(2010, 3, 6, 19, 17, 21), 1267903041},
      {zoned, 1267903041},  // nanoseconds, zone and daylight are not read
      {Time(2000, 3, 1), 951868800},
      {Time(2100, 3, 1), 4107542400},   // 2100 is no leap year, 2000 was
      {Time(2025, 2, 30), 1740873600},  // February 30th is March 2nd
      {Time(9999, 12, 31, 23, 59, 59), 253402300799},
  };
  for (const Case& c : cases) {
    std::uint64_t seconds = 0;
    EXPECT_EQ(EfiTimeToSeconds(&c.Time, &seconds), EFI_SUCCESS) << c.Seconds;
    EXPECT_EQ(seconds, c.Seconds);
  }
  std::uint64_t feb28 = 0;
  std::uint64_t mar1 = 0;
  for (UINT16 year : {2000, 2024, 2100, 2400}) {
    const EFI_TIME before = Time(year, 2, 28);
    const EFI_TIME after = Time(year, 3, 1);
    ASSERT_EQ(EfiTimeToSeconds(&before, &feb28), EFI_SUCCESS);
    ASSERT_EQ(EfiTimeToSeconds(&after, &mar1), EFI_SUCCESS);
    // February 28th to March 1st spans 172800 seconds in a leap year and 86400 otherwise. 2000 and
    // 2400 are divisible by 400 and keep the leap day that 2100 lacks.
    const bool leap = year != 2100;
    EXPECT_EQ(mar1 - feb28, (leap ? 2u : 1u) * 86400) << year;
  }
}

TEST(EfiTimeToSeconds, RefusesFieldsOutOfRange) {
  // One field is out of range in each entry. Second 61 is the first one refused, since 60 is
  // accepted above.
  const EFI_TIME refused[] = {Time(1969, 12, 31, 23, 59, 59),
                              Time(2025, 0, 1),
                              Time(2025, 13, 1),
                              Time(2025, 1, 0),
                              Time(2025, 1, 32),
                              Time(2025, 1, 1, 24),
                              Time(2025, 1, 1, 0, 60),
                              Time(2025, 1, 1, 0, 0, 61)};
  for (const EFI_TIME& t : refused) {
    // The 7 is a marker: it must survive the refused call.
    std::uint64_t seconds = 7;
    // The unary plus promotes the 8-bit fields to int, so they print as numbers and not as
    // characters.
    EXPECT_EQ(EfiTimeToSeconds(&t, &seconds), EFI_INVALID_PARAMETER) << t.Year << "-" << +t.Month << "-" << +t.Day;
    EXPECT_EQ(seconds, 7u);
  }
  std::uint64_t seconds = 0;
  EXPECT_EQ(EfiTimeToSeconds(nullptr, &seconds), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace auth
