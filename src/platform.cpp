/*
 * Converts between civil dates and seconds since 1970 in integer arithmetic, counting years from 1
 * March so that a leap day ends its year.
 */
#include "platform.h"

// Howard Hinnant's days_from_civil and civil_from_days.
std::int64_t seconds_of(const civil_time& c) {
  std::int64_t y = c.year - (c.month <= 2);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (c.month + 9) % 12;
  // Days before month mp, March being 0: April's mp of 1 gives 155 / 5 = 31.
  std::int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

civil_time civil_of(std::int64_t seconds) {
  // Rounds down, not toward zero: -1 gives day -1 and rest 86399, the last second of 1969.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  // The corrections keep a leap day in its own year: doe 1460 gives 1459 / 365 = 3, not 4.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  civil_time c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}
