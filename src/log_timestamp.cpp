#include "log_timestamp.h"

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
bool read_hours_minutes(std::string_view text, std::size_t& i) {
  std::size_t j = i;
  int unused;
  if (!read_fixed(text, j, 2, 0, 23, unused) || !read_char(text, j, ':') ||
      !read_fixed(text, j, 2, 0, 59, unused))
    return false;
  i = j;
  return true;
}

// ":ss", with 60 for a leap second.
bool read_seconds(std::string_view text, std::size_t& i) {
  std::size_t j = i;
  int unused;
  if (!read_char(text, j, ':') || !read_fixed(text, j, 2, 0, 60, unused))
    return false;
  i = j;
  return true;
}

// '.' or ',' and one to max_fraction_digits digits; more digits are left
// after the stamp.
bool read_fraction(std::string_view text, std::size_t& i) {
  if (i >= text.size() || (text[i] != '.' && text[i] != ',')) return false;
  std::size_t j = i + 1;
  while (j < text.size() && j - i - 1 < max_fraction_digits &&
         is_digit(text[j]))
    ++j;
  if (j == i + 1) return false;
  i = j;
  return true;
}

// 'Z', or a sign and hh:mm or hhmm.
bool read_zone(std::string_view text, std::size_t& i) {
  if (read_char(text, i, 'Z')) return true;
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  std::size_t j = i + 1;
  int unused;
  if (!read_fixed(text, j, 2, 0, 23, unused)) return false;
  read_char(text, j, ':');
  if (!read_fixed(text, j, 2, 0, 59, unused)) return false;
  i = j;
  return true;
}

// yyyy-mm-dd or yyyy/mm/dd, 'T' or a space, hh:mm, then optional :ss, a
// fraction after the seconds, and a zone.
leading_timestamp read_iso(std::string_view text) {
  std::size_t i = 0;
  int unused;
  int month;
  if (!read_fixed(text, i, 4, 0, 9999, unused)) return {};
  if (i >= text.size() || (text[i] != '-' && text[i] != '/')) return {};
  char separator = text[i++];
  if (!read_fixed(text, i, 2, 1, 12, month) || !read_char(text, i, separator) ||
      !read_fixed(text, i, 2, 1, 31, unused))
    return {};
  if (i >= text.size() || (text[i] != 'T' && text[i] != ' ')) return {};
  ++i;
  if (!read_hours_minutes(text, i)) return {};
  if (read_seconds(text, i)) read_fraction(text, i);
  read_zone(text, i);
  return {i, month};
}

// "Mmm dd hh:mm:ss", the day padded with a space or a zero.
leading_timestamp read_syslog(std::string_view text) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr",
                                                "May", "Jun", "Jul", "Aug",
                                                "Sep", "Oct", "Nov", "Dec"};
  if (text.size() < 4 || text[3] != ' ') return {};
  int month = 0;
  for (int m = 0; m < 12 && month == 0; ++m)
    if (text.substr(0, 3) == months[m]) month = m + 1;
  if (month == 0) return {};
  std::size_t i = 4;
  int unused;
  if (i < text.size() && text[i] == ' ') {
    ++i;
    if (!read_fixed(text, i, 1, 1, 9, unused)) return {};
  } else if (!read_fixed(text, i, 2, 1, 31, unused)) {
    return {};
  }
  if (!read_char(text, i, ' ') || !read_hours_minutes(text, i) ||
      !read_seconds(text, i))
    return {};
  return {i, month};
}

// "dd/mm/yy hh:mm".
leading_timestamp read_dos(std::string_view text) {
  std::size_t i = 0;
  int unused;
  int month;
  if (!read_fixed(text, i, 2, 1, 31, unused) || !read_char(text, i, '/') ||
      !read_fixed(text, i, 2, 1, 12, month) || !read_char(text, i, '/') ||
      !read_fixed(text, i, 2, 0, 99, unused) || !read_char(text, i, ' ') ||
      !read_hours_minutes(text, i))
    return {};
  return {i, month};
}

}  // namespace

leading_timestamp find_leading_timestamp(std::string_view text) {
  text = text.substr(0, max_stamp_width);
  if (text.empty()) return {};
  // The first byte tells the forms apart: a letter starts syslog's, and
  // the fifth byte a four-digit year's separator.
  if (!is_digit(text[0])) return read_syslog(text);
  if (text.size() > 4 && (text[4] == '-' || text[4] == '/'))
    return read_iso(text);
  return read_dos(text);
}
