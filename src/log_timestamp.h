// Recognises the timestamp a log line starts with, in the forms today's
// logs write: ISO 8601 / RFC 3339 date and time (with '-' or '/' between
// the date's parts), syslog's "Dec 23 11:16:00" and the DOS "23/12/26
// 11:16". Pure functions over a line's first bytes; what a stamp is for
// is the line rules' business.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

/// The most fraction digits a stamp keeps: nanoseconds.
inline constexpr std::size_t max_fraction_digits = 9;
/// "2026-12-23T11:16:00.123456789+01:00", the longest stamp recognised.
inline constexpr std::size_t max_stamp_width = 19 + 1 + max_fraction_digits + 6;

struct leading_timestamp {
  std::size_t width = 0;  ///< 0: the text starts with none
  int month = 0;          ///< 1 to 12 where width > 0
  /// The parts as written; no_year for syslog's, which writes none.
  int year = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
  std::uint8_t digits = 0;  ///< of the fraction, as written
  bool has_zone = false;
  int zone_minutes = 0;  ///< east of UTC
};

inline constexpr int no_year = -1;

/// The timestamp at the start of text, the longest that the forms allow:
/// an optional part (seconds, fraction, zone) that is not whole and in
/// range ends the stamp before it. Reads at most max_stamp_width bytes.
leading_timestamp read_leading_timestamp(std::string_view text);

/// read_leading_timestamp for a "dd/mm/yy hh:mm" at p, whose 14 bytes are
/// there: each of them tested at once, as two words.
inline bool read_dos_stamp(const char* p, leading_timestamp& t) {
  // "dd/mm/yy" and "yy hh:mm", little-endian, each byte xor'ed with what
  // it must be: a digit becomes its value, a separator zero. A byte is
  // then right where it is below 16 and stays so with 6 (a digit) or 15
  // (a separator) added; a wrong byte carries into the next only from 16
  // up, which is wrong already.
  constexpr std::uint64_t date = 0x30302F30302F3030ull;
  constexpr std::uint64_t time = 0x30303A3030203030ull;
  constexpr std::uint64_t room = 0x06060F06060F0606ull;
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0ull;
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 6, 8);
  std::uint64_t x = a ^ date, y = b ^ time;
  if (((x | (x + room) | y | (y + room)) & high) != 0) return false;
  // Each byte times ten plus the byte after it: the two-digit numbers
  // stand at bytes 0, 3 and 6 of each word, no byte carrying over.
  x = x * 10 + (x >> 8);
  y = y * 10 + (y >> 8);
  auto at = [](std::uint64_t w, int byte) {
    return static_cast<int>((w >> (8 * byte)) & 0xFF);
  };
  int day = at(x, 0);
  int month = at(x, 3);
  int yy = at(x, 6);
  int hour = at(y, 3);
  int minute = at(y, 6);
  if (static_cast<unsigned>(day - 1) > 30 ||
      static_cast<unsigned>(month - 1) > 11 || hour > 23 || minute > 59)
    return false;
  t.width = 14;
  t.day = day;
  t.month = month;
  t.year = yy < 80 ? 2000 + yy : 1900 + yy;
  t.hour = hour;
  t.minute = minute;
  return true;
}

/// read_leading_timestamp, the DOS form (an auto run's stamps are most
/// often that) without a call.
inline leading_timestamp find_leading_timestamp(std::string_view text) {
  leading_timestamp t;
  if (text.size() >= 14 && read_dos_stamp(text.data(), t)) return t;
  return read_leading_timestamp(text);
}

/// An instant: seconds since 1970 UTC and nanoseconds, with the number of
/// fraction digits it was written with, for showing it again.
struct line_time {
  std::int64_t seconds = INT64_MIN;  ///< INT64_MIN: no time
  std::uint32_t nanos = 0;
  /// As wide as nanos: a narrower field, with padding after it, is copied
  /// in overlapping pieces that stall the next read of the copy.
  std::uint32_t digits = 0;
};

inline bool has_time(const line_time& t) { return t.seconds != INT64_MIN; }

/// Strictly earlier; no time is earlier than any time.
inline bool earlier(const line_time& a, const line_time& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
}

/// The local zone's offset at each local midnight of one year, and of the
/// next year's first day, each asked for when first needed (any thread may
/// note it; all note the same): a day that starts and ends at one offset
/// has it all day.
struct zone_year {
  std::int64_t year = 0;
  std::int64_t first_day = 0;  ///< days since 1970 of its 1 January
  int days = 0;
  mutable std::array<std::atomic<std::int32_t>, 367> offsets;  ///< seconds east
  /// Of each day of one offset, its local midnight in seconds since 1970
  /// UTC, at (month - 1) * 32 + day - 1, noted as the offsets become known;
  /// midnight_not_known for the others and for dates that do not exist.
  mutable std::array<std::atomic<std::int64_t>, 12 * 32> midnights;
};

inline constexpr std::int32_t offset_not_known = INT32_MIN;
inline constexpr std::int64_t midnight_not_known = INT64_MIN;

/// The years a run's lines were in, made as they are asked for and shared
/// by its threads: asking the system for each line's offset would cost a
/// lock and a search of the zone's rules per line.
struct zone_table {
  std::mutex lock;
  std::deque<zone_year> years;  ///< never moved once made
  /// The year made last, looked at without the lock: most logs are of one.
  std::atomic<const zone_year*> last{nullptr};
};

/// What the times of one log are read with: the instant a syslog stamp,
/// which has no year, is taken to be before (the log's modification time,
/// or the run's start for a stream) and caches of the zone's offset.
struct time_context {
  std::int64_t reference = 0;  ///< seconds since 1970 UTC
  /// Its year in local time, worked out for the first syslog stamp: a
  /// hundred thousand small logs would otherwise each wait for the C
  /// library's lock on the zone.
  std::int64_t reference_year = no_year;
  zone_table* zones = nullptr;     ///< or none: the minute cache alone
  const zone_year* year = nullptr;  ///< the last year used
  std::int64_t offset_day = INT64_MIN;  ///< local, in days since 1970,
  std::int64_t day_offset = 0;         ///< and its offset all that day
  std::int64_t cached_date = INT64_MIN;  ///< year, month and day in one
  std::int64_t cached_day = 0;           ///< its days since 1970
  std::int64_t cached_minute = INT64_MIN;  ///< local, in minutes since 1970
  std::int64_t cached_offset = 0;          ///< seconds east of UTC there
};

time_context make_time_context(std::int64_t reference_seconds,
                               zone_table* zones = nullptr);

/// time_of every way.
line_time general_time_of(const leading_timestamp& t, time_context& c);

/// Days in a year before each month, and the year's days: common, leap.
inline constexpr int month_starts[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

/// time_of for a local date and time in the year whose zone table was used
/// last, on a day of one offset whose midnight is noted: most lines, even
/// of a log out of order, are of that year. False where the general way
/// must tell.
inline bool local_time_in_last_year(const leading_timestamp& t,
                                    const time_context& c, line_time& out) {
  const zone_year* y = c.year;
  if (y == nullptr || y->year != t.year || t.second == 60) return false;
  std::int64_t midnight =
      y->midnights[static_cast<std::size_t>((t.month - 1) * 32 + t.day - 1)]
          .load(std::memory_order_relaxed);
  if (midnight == midnight_not_known) return false;
  out.seconds = midnight + t.hour * 3600 + t.minute * 60 + t.second;
  out.nanos = t.nanos;
  out.digits = t.digits;
  return true;
}

/// The instant a leading timestamp stands for: with a zone, that one;
/// without, local time (TZ). No time where the date does not exist; a
/// second 60 reads as 59.999999999.
inline line_time time_of(const leading_timestamp& t, time_context& c) {
  line_time out;
  if (t.width > 0 && !t.has_zone && t.year != no_year &&
      local_time_in_last_year(t, c, out))
    return out;
  return general_time_of(t, c);
}

/// "2026-12-23T11:16:00.123Z": UTC, the fraction as it was written.
std::string utc_text(const line_time& t);
/// "2026-12-23T12:16:00+01:00": local time with its offset.
std::string local_text(const line_time& t);

/// A --since/--until value: an ISO date (local midnight), a date and time
/// (T or a space, seconds, a fraction and a zone optional), "today",
/// "yesterday", or -N with m, h or d before `now`. False for anything else.
bool read_time_value(std::string_view text, std::int64_t now_seconds,
                     line_time& out);
