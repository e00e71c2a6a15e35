/*
 * Converts between local wall-clock seconds and the two words of a DOS stamp. Both directions go
 * through a day count from 1970-01-01 and a second within the day: packing turns the days into a
 * date, unpacking checks the fields and then rebuilds the days. No time zone enters here.
 */
#include "filetime/dos_stamp.h"

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back: Howard Hinnant's days_from_civil and civil_from_days ("chrono-
// Compatible Low-Level Date Algorithms"). The calendar repeats every 400
// years (an era) of 146097 days; years start on March 1 so that the leap
// day comes last; 719468 is the days from 0000-03-01 to 1970-01-01.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  if (month <= 2) --year;
  // Division truncates toward zero, so negative years are shifted first: year -1 gives era -1 and
  // year_of_era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the days before month m: 0, 31, 61 for March,
  // April, May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the last term it would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{year, month, day};
}

// Rounds down for a positive divisor, so a time before 1970 keeps a second of day from 0 up: -1
// becomes day -1, second 86399.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return quotient - (value % divisor < 0 ? 1 : 0);
}

}  // namespace

bool pack_dos_stamp(LocalSeconds local, DosStamp& stamp) {
  const std::int64_t days = floor_div(local, seconds_per_day);
  const std::int64_t second_of_day = local - days * seconds_per_day;
  const Civil date = civil_from_days(days);
  if (date.year < 1980 || date.year > 2107) return false;

  const auto hour = static_cast<unsigned>(second_of_day / 3600);
  const auto minute = static_cast<unsigned>(second_of_day / 60 % 60);
  const auto second = static_cast<unsigned>(second_of_day % 60);
  // For example, 13:45:31 packs as 13 << 11 | 45 << 5 | 15, which is 28079.
  stamp.dos_time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
  stamp.dos_date = static_cast<std::uint16_t>((date.year - 1980) << 9 | date.month << 5 | date.day);
  return true;
}

bool unpack_dos_stamp(const DosStamp& stamp, LocalSeconds& local) {
  const unsigned hour = stamp.dos_time >> 11;
  const unsigned minute = stamp.dos_time >> 5 & 0x3F;
  const unsigned second = (stamp.dos_time & 0x1F) * 2;
  const std::int64_t year = 1980 + (stamp.dos_date >> 9);
  const unsigned month = stamp.dos_date >> 5 & 0x0F;
  const unsigned day = stamp.dos_date & 0x1F;
  // The bit fields can hold more than a clock does: seconds reach 62 and minutes 63. The year
  // needs no check, as seven bits end at 2107.
  if (hour > 23 || minute > 59 || second > 58 || month < 1 || month > 12 || day < 1) return false;

  const std::int64_t days = days_from_civil(year, month, day);
  // February 30, 2023 comes back as March 2, so the months differ.
  if (civil_from_days(days).month != month) return false;  // day past the month's end
  local = days * seconds_per_day + static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
  return true;
}
