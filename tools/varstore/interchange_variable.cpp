/*
 * Converts between the 16-byte EFI_TIME layout and seconds since 1970, with no time zone applied,
 * and formats those seconds as text. Both directions share the cumulative day table and the leap
 * year rule, and both treat the all-zero stamp as 0 seconds, so that value survives a round trip.
 */
#include "tools/varstore/interchange_variable.h"

#include <algorithm>
#include <cstdio>

#include "platform/little_endian.h"
#include "platform/variable_attributes.h"

namespace tool {
namespace {

constexpr std::uint64_t SECONDS_PER_DAY = 86400;
// The first index is 1 for a leap year, the second is month - 1; each entry counts the days of
// that year before the month starts.
constexpr std::uint32_t DAYS_BEFORE_MONTH[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool IsLeap(std::uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
std::uint32_t DaysIn(std::uint32_t year) { return IsLeap(year) ? 366 : 365; }

}  // namespace

bool IsTimeBasedAuthenticated(std::uint32_t attributes) {
  return (attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
}

std::optional<std::uint64_t> EfiTimeToSecondsOf(const EfiTimeBytes& t) {
  // Must come before the range checks, which would refuse month 0 and day 0. Only the first seven
  // bytes, year to second, are looked at.
  if (std::all_of(t.begin(), t.begin() + 7, [](std::uint8_t b) { return b == 0; })) return 0;
  const std::uint32_t year = LoadLe16(t.data());
  const std::uint32_t month = t[2], day = t[3], hour = t[4], minute = t[5], second = t[6];
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::uint64_t days = 0;
  for (std::uint32_t y = 1970; y < year; ++y) days += DaysIn(y);
  // For 2024-03-01 the years give 19723 days and the leap row adds 60 + 0, making 19783.
  days += DAYS_BEFORE_MONTH[IsLeap(year) ? 1 : 0][month - 1] + (day - 1);
  return days * SECONDS_PER_DAY + 3600ull * hour + 60ull * minute + second;
}

EfiTimeBytes EfiTimeFromSeconds(std::uint64_t seconds) {
  EfiTimeBytes t{};
  if (seconds == 0) return t;
  std::uint64_t days = seconds / SECONDS_PER_DAY;
  const std::uint64_t rest = seconds % SECONDS_PER_DAY;
  std::uint32_t year = 1970;
  while (days >= DaysIn(year) && year < 0xFFFF) days -= DaysIn(year++);
  const auto& table = DAYS_BEFORE_MONTH[IsLeap(year) ? 1 : 0];
  // Walks back from December to the last month starting on or before the remaining day: day 60 of
  // a leap year stops at March, and 60 - 60 + 1 gives the 1st.
  std::uint32_t month = 12;
  while (month > 1 && table[month - 1] > days) --month;
  StoreLe16(t.data(), static_cast<std::uint16_t>(year));
  t[2] = static_cast<std::uint8_t>(month);
  t[3] = static_cast<std::uint8_t>(days - table[month - 1] + 1);
  t[4] = static_cast<std::uint8_t>(rest / 3600);
  t[5] = static_cast<std::uint8_t>(rest / 60 % 60);
  t[6] = static_cast<std::uint8_t>(rest % 60);
  return t;
}

std::string EfiTimeSecondsText(std::uint64_t seconds) {
  const EfiTimeBytes t = EfiTimeFromSeconds(seconds);
  // Large enough for a five-digit year and three digits in each byte field, 25 characters and the
  // NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{LoadLe16(t.data())}, unsigned{t[2]},
                unsigned{t[3]}, unsigned{t[4]}, unsigned{t[5]}, unsigned{t[6]});
  return text;
}

}  // namespace tool
