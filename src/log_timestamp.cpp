#include "log_timestamp.h"

#include "messages.h"
#include "platform.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `digits` decimal digits at text[i] into value; false, i unchanged,
// where they are not all digits or the number lies outside [low, high].
bool read_fixed(std::string_view text, std::size_t& i, std::size_t digits,
                int low, int high, int& value) {
  if (text.size() - i < digits) return false;
  int v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    if (!is_digit(text[i + k])) return false;
    v = v * 10 + (text[i + k] - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  i += digits;
  return true;
}

bool read_char(std::string_view text, std::size_t& i, char c) {
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

// "hh:mm" with text[i] at its first digit.
bool read_hours_minutes(std::string_view text, std::size_t& i,
                        leading_timestamp& t) {
  std::size_t j = i;
  int hour, minute;
  if (!read_fixed(text, j, 2, 0, 23, hour) || !read_char(text, j, ':') ||
      !read_fixed(text, j, 2, 0, 59, minute))
    return false;
  t.hour = hour;
  t.minute = minute;
  i = j;
  return true;
}

// ":ss", with 60 for a leap second.
bool read_seconds(std::string_view text, std::size_t& i,
                  leading_timestamp& t) {
  std::size_t j = i;
  int second;
  if (!read_char(text, j, ':') || !read_fixed(text, j, 2, 0, 60, second))
    return false;
  t.second = second;
  i = j;
  return true;
}

// '.' or ',' and one to max_fraction_digits digits; more digits are left
// after the stamp.
bool read_fraction(std::string_view text, std::size_t& i,
                   leading_timestamp& t) {
  if (i >= text.size() || (text[i] != '.' && text[i] != ',')) return false;
  std::size_t j = i + 1;
  std::uint32_t nanos = 0;
  while (j < text.size() && j - i - 1 < max_fraction_digits &&
         is_digit(text[j]))
    nanos = nanos * 10 + static_cast<std::uint32_t>(text[j++] - '0');
  if (j == i + 1) return false;
  t.digits = static_cast<std::uint8_t>(j - i - 1);
  for (std::size_t k = t.digits; k < max_fraction_digits; ++k) nanos *= 10;
  t.nanos = nanos;
  i = j;
  return true;
}

// 'Z', or a sign and hh:mm or hhmm.
bool read_zone(std::string_view text, std::size_t& i, leading_timestamp& t) {
  if (read_char(text, i, 'Z')) {
    t.has_zone = true;
    return true;
  }
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  std::size_t j = i + 1;
  int hours, minutes;
  if (!read_fixed(text, j, 2, 0, 23, hours)) return false;
  read_char(text, j, ':');
  if (!read_fixed(text, j, 2, 0, 59, minutes)) return false;
  t.has_zone = true;
  t.zone_minutes = (text[i] == '-' ? -1 : 1) * (hours * 60 + minutes);
  i = j;
  return true;
}

// yyyy-mm-dd or yyyy/mm/dd, 'T' or a space, hh:mm, then optional :ss, a
// fraction after the seconds, and a zone.
leading_timestamp read_iso(std::string_view text) {
  std::size_t i = 0;
  leading_timestamp t;
  if (!read_fixed(text, i, 4, 0, 9999, t.year)) return {};
  if (i >= text.size() || (text[i] != '-' && text[i] != '/')) return {};
  char separator = text[i++];
  if (!read_fixed(text, i, 2, 1, 12, t.month) ||
      !read_char(text, i, separator) || !read_fixed(text, i, 2, 1, 31, t.day))
    return {};
  if (i >= text.size() || (text[i] != 'T' && text[i] != ' ')) return {};
  ++i;
  if (!read_hours_minutes(text, i, t)) return {};
  if (read_seconds(text, i, t)) read_fraction(text, i, t);
  read_zone(text, i, t);
  t.width = i;
  return t;
}

// "Mmm dd hh:mm:ss", the day padded with a space or a zero.
leading_timestamp read_syslog(std::string_view text) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr",
                                                "May", "Jun", "Jul", "Aug",
                                                "Sep", "Oct", "Nov", "Dec"};
  if (text.size() < 4 || text[3] != ' ') return {};
  leading_timestamp t;
  for (int m = 0; m < 12 && t.month == 0; ++m)
    if (text.substr(0, 3) == months[m]) t.month = m + 1;
  if (t.month == 0) return {};
  std::size_t i = 4;
  if (i < text.size() && text[i] == ' ') {
    ++i;
    if (!read_fixed(text, i, 1, 1, 9, t.day)) return {};
  } else if (!read_fixed(text, i, 2, 1, 31, t.day)) {
    return {};
  }
  if (!read_char(text, i, ' ') || !read_hours_minutes(text, i, t) ||
      !read_seconds(text, i, t))
    return {};
  t.year = no_year;
  t.width = i;
  return t;
}

// "dd/mm/yy hh:mm".
leading_timestamp read_dos(std::string_view text) {
  std::size_t i = 0;
  leading_timestamp t;
  int yy;
  if (!read_fixed(text, i, 2, 1, 31, t.day) || !read_char(text, i, '/') ||
      !read_fixed(text, i, 2, 1, 12, t.month) || !read_char(text, i, '/') ||
      !read_fixed(text, i, 2, 0, 99, yy) || !read_char(text, i, ' ') ||
      !read_hours_minutes(text, i, t))
    return {};
  t.year = yy < 80 ? 2000 + yy : 1900 + yy;
  t.width = i;
  return t;
}

}  // namespace

leading_timestamp read_leading_timestamp(std::string_view text) {
  text = text.substr(0, max_stamp_width);
  if (text.empty()) return {};
  // The first byte tells the forms apart: a letter starts syslog's, and
  // the fifth byte a four-digit year's separator.
  if (!is_digit(text[0])) return read_syslog(text);
  if (text.size() > 4 && (text[4] == '-' || text[4] == '/'))
    return read_iso(text);
  return read_dos(text);
}

namespace {

bool is_leap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30,
                                 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

constexpr std::int64_t day_seconds = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : (a - b + 1) / b;
}

const zone_year& zone_year_of(zone_table& zones, std::int64_t year) {
  const zone_year* last = zones.last.load(std::memory_order_acquire);
  if (last != nullptr && last->year == year) return *last;
  std::lock_guard<std::mutex> hold(zones.lock);
  for (const zone_year& y : zones.years) {
    if (y.year != year) continue;
    zones.last.store(&y, std::memory_order_release);
    return y;
  }
  zone_year& y = zones.years.emplace_back();
  y.year = year;
  y.first_day = seconds_of({year, 1, 1, 0, 0, 0}) / day_seconds;
  y.days = is_leap(year) ? 366 : 365;
  for (std::atomic<std::int32_t>& offset : y.offsets)
    offset.store(offset_not_known, std::memory_order_relaxed);
  for (std::atomic<std::int64_t>& midnight : y.midnights)
    midnight.store(midnight_not_known, std::memory_order_relaxed);
  zones.last.store(&y, std::memory_order_release);
  return y;
}

std::int32_t offset_at_midnight(const zone_year& y, std::size_t d) {
  std::int32_t known =
      y.offsets[d].load(std::memory_order_relaxed);
  if (known != offset_not_known) return known;
  std::int64_t midnight =
      (y.first_day + static_cast<std::int64_t>(d)) * day_seconds;
  std::int64_t utc = midnight;
  local_to_utc(midnight, utc);
  std::int32_t offset = static_cast<std::int32_t>(midnight - utc);
  y.offsets[d].store(offset, std::memory_order_relaxed);
  return offset;
}

// Day d of y starts and ends at `offset`: its midnight goes in the table
// that local_time_in_last_year reads.
void note_midnight(const zone_year& y, std::size_t d, std::int32_t offset) {
  const int* starts = month_starts[y.days == 366 ? 1 : 0];
  int day = static_cast<int>(d);
  int month = 0;
  while (day >= starts[month + 1]) ++month;
  std::int64_t local = (y.first_day + day) * day_seconds;
  y.midnights[static_cast<std::size_t>(month * 32 + day - starts[month])].store(
      local - offset, std::memory_order_relaxed);
}

// Local time counted as if it were UTC, to the UTC instant: from the day's
// offset where it holds all day, else asked for once a minute.
[[gnu::noinline]] std::int64_t local_to_utc_slow(std::int64_t local,
                                                time_context& c) {
  if (c.zones != nullptr) {
    std::int64_t day = floor_div(local, day_seconds);
    if (c.year == nullptr || day < c.year->first_day ||
        day >= c.year->first_day + c.year->days)
      c.year = &zone_year_of(*c.zones, civil_of(local).year);
    std::size_t d = static_cast<std::size_t>(day - c.year->first_day);
    std::int32_t offset = offset_at_midnight(*c.year, d);
    if (offset == offset_at_midnight(*c.year, d + 1)) {
      note_midnight(*c.year, d, offset);
      c.offset_day = day;
      c.day_offset = offset;
      return local - offset;
    }
  }
  std::int64_t minute = floor_div(local, 60);
  if (minute != c.cached_minute) {
    std::int64_t utc = local;
    local_to_utc(minute * 60, utc);
    c.cached_offset = minute * 60 - utc;
    c.cached_minute = minute;
  }
  return local - c.cached_offset;
}

// Every timed line comes here: the day of the last line's offset, or of
// the year's table, is looked at before any call.
inline std::int64_t local_to_utc_cached(std::int64_t local, time_context& c) {
  if (c.zones != nullptr) {
    std::int64_t day = floor_div(local, day_seconds);
    if (day == c.offset_day) return local - c.day_offset;
    const zone_year* y = c.year;
    if (y != nullptr && day >= y->first_day &&
        day < y->first_day + y->days) {
      std::size_t d = static_cast<std::size_t>(day - y->first_day);
      std::int32_t offset = y->offsets[d].load(std::memory_order_relaxed);
      if (offset != offset_not_known &&
          offset == y->offsets[d + 1].load(std::memory_order_relaxed)) {
        note_midnight(*y, d, offset);
        c.offset_day = day;
        c.day_offset = offset;
        return local - offset;
      }
    }
  }
  return local_to_utc_slow(local, c);
}

std::int64_t seconds_at(std::int64_t year, int month, int day, int hour,
                        int minute, int second) {
  return seconds_of({year, month, day, hour, minute, second});
}

// seconds_of's days, inline: a log out of order changes day on most lines.
inline std::int64_t days_of(std::int64_t year, int month, int day) {
  if (year >= 1 && year <= 9999) {
    // Unsigned, the divisions are multiplications.
    std::uint32_t y = static_cast<std::uint32_t>(year) - (month <= 2);
    std::uint32_t yoe = y % 400;
    std::uint32_t mp = static_cast<std::uint32_t>(month > 2 ? month - 3 : month + 9);
    std::uint32_t doy = (153 * mp + 2) / 5 + static_cast<std::uint32_t>(day) - 1;
    std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t{y / 400} * 146097 + doe - 719468;
  }
  std::int64_t y = year - (month <= 2);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = month > 2 ? month - 3 : month + 9;
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The same, the day's number kept: a log's lines mostly share their day.
inline std::int64_t seconds_at(std::int64_t year, int month, int day,
                               int hour, int minute, int second,
                               time_context& c) {
  std::int64_t date = (year * 16 + month) * 32 + day;
  if (date != c.cached_date) {
    c.cached_day = days_of(year, month, day);
    c.cached_date = date;
  }
  return c.cached_day * day_seconds + hour * 3600 + minute * 60 + second;
}

}  // namespace

time_context make_time_context(std::int64_t reference_seconds,
                               zone_table* zones) {
  time_context c;
  c.reference = reference_seconds;
  c.zones = zones;
  return c;
}

line_time general_time_of(const leading_timestamp& t, time_context& c) {
  line_time out;
  if (t.width == 0) return out;
  int second = t.second;
  std::uint32_t nanos = t.nanos;
  out.digits = t.digits;
  if (second == 60) {
    second = 59;
    nanos = 999999999;
    out.digits = max_fraction_digits;
  }
  std::int64_t year = t.year;
  if (year == no_year) {
    // A log is written before it was last modified: a stamp more than a
    // day after that is from the year before, as a rotated file of last
    // December is; a 29 February that this year lacks is from last year.
    if (c.reference_year == no_year) {
      std::int64_t local = c.reference;
      utc_to_local(c.reference, local);
      c.reference_year = civil_of(local).year;
    }
    year = c.reference_year;
    bool exists = t.day <= days_in_month(year, t.month);
    if (!exists ||
        local_to_utc_cached(seconds_at(year, t.month, t.day, t.hour, t.minute,
                                       second, c),
                            c) > c.reference + day_seconds)
      --year;
  }
  if (t.day > days_in_month(year, t.month)) return out;
  std::int64_t local =
      seconds_at(year, t.month, t.day, t.hour, t.minute, second, c);
  out.seconds = t.has_zone ? local - std::int64_t{t.zone_minutes} * 60
                           : local_to_utc_cached(local, c);
  out.nanos = nanos;
  return out;
}

namespace {

// Writes `value`'s last `width` decimal digits before `at`.
void put_digits(char* at, unsigned value, int width) {
  for (int i = 0; i < width; ++i, value /= 10)
    *--at = static_cast<char>('0' + value % 10);
}

std::string civil_text(std::int64_t seconds, const line_time& t) {
  civil_time d = civil_of(seconds);
  if (d.year < 0 || d.year > 9999 || t.nanos >= 1000000000) {
    std::string out = format_text(
        "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(d.year),
        d.month, d.day, d.hour, d.minute, d.second);
    if (t.digits > 0) {
      std::string fraction =
          format_text("%09u", static_cast<unsigned>(t.nanos));
      out.push_back('.');
      out.append(fraction, 0, t.digits);
    }
    return out;
  }
  // A JSON report writes two of these an entry: by hand, not by a format.
  char text[] = "0000-00-00T00:00:00.000000000";
  put_digits(text + 4, static_cast<unsigned>(d.year), 4);
  put_digits(text + 7, static_cast<unsigned>(d.month), 2);
  put_digits(text + 10, static_cast<unsigned>(d.day), 2);
  put_digits(text + 13, static_cast<unsigned>(d.hour), 2);
  put_digits(text + 16, static_cast<unsigned>(d.minute), 2);
  put_digits(text + 19, static_cast<unsigned>(d.second), 2);
  if (t.digits == 0) return std::string(text, 19);
  put_digits(text + 29, t.nanos, 9);
  return std::string(text, 20 + std::min<std::size_t>(t.digits, 9));
}

}  // namespace

std::string utc_text(const line_time& t) {
  std::string out = civil_text(t.seconds, t);
  out.push_back('Z');
  return out;
}

std::string local_text(const line_time& t) {
  std::int64_t local = t.seconds;
  utc_to_local(t.seconds, local);
  std::int64_t offset = (local - t.seconds) / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::string out = civil_text(local, t);
  out.append(format_text("%c%02d:%02d", sign, static_cast<int>(offset / 60),
                         static_cast<int>(offset % 60)));
  return out;
}

namespace {

// Local midnight of the day `days` after the local date of `now`.
std::int64_t local_midnight(std::int64_t now, int days) {
  std::int64_t local = now;
  utc_to_local(now, local);
  civil_time d = civil_of(local);
  std::int64_t midnight =
      seconds_at(d.year, d.month, d.day, 0, 0, 0) + days * day_seconds;
  std::int64_t utc = midnight;
  local_to_utc(midnight, utc);
  return utc;
}

}  // namespace

bool read_time_value(std::string_view text, std::int64_t now_seconds,
                     line_time& out) {
  out = line_time{};
  if (text == "today" || text == "yesterday") {
    out.seconds = local_midnight(now_seconds, text == "today" ? 0 : -1);
    return true;
  }
  if (text.size() >= 3 && text[0] == '-') {
    std::int64_t unit = text.back() == 'm'   ? 60
                        : text.back() == 'h' ? 3600
                        : text.back() == 'd' ? day_seconds
                                             : 0;
    std::string_view digits = text.substr(1, text.size() - 2);
    // A hundred million days and more lie before any year a log has.
    if (unit == 0 || digits.size() > 8) return false;
    std::int64_t n = 0;
    for (char ch : digits) {
      if (!is_digit(ch)) return false;
      n = n * 10 + (ch - '0');
    }
    out.seconds = now_seconds - n * unit;
    return true;
  }
  // Only the ISO form with '-', and only whole.
  if (text.size() < 10 || text[4] != '-') return false;
  if (text.size() == 10) {
    std::size_t i = 0;
    int year, month, day;
    if (!read_fixed(text, i, 4, 0, 9999, year) || !read_char(text, i, '-') ||
        !read_fixed(text, i, 2, 1, 12, month) || !read_char(text, i, '-') ||
        !read_fixed(text, i, 2, 1, 31, day) ||
        day > days_in_month(year, month))
      return false;
    std::int64_t utc = seconds_at(year, month, day, 0, 0, 0);
    local_to_utc(utc, utc);
    out.seconds = utc;
    return true;
  }
  leading_timestamp t = find_leading_timestamp(text);
  if (t.width != text.size()) return false;
  time_context c = make_time_context(now_seconds);
  out = time_of(t, c);
  return has_time(out);
}
