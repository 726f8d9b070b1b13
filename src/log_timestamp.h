// Recognises the timestamp a log line starts with, in the forms today's
// logs write: ISO 8601 / RFC 3339 date and time (with '-' or '/' between
// the date's parts), syslog's "Dec 23 11:16:00" and the DOS "23/12/26
// 11:16". Pure functions over a line's first bytes; what a stamp is for
// is the line rules' business.
#pragma once

#include <cstddef>
#include <string_view>

/// The most fraction digits a stamp keeps: nanoseconds.
inline constexpr std::size_t max_fraction_digits = 9;
/// "2026-12-23T11:16:00.123456789+01:00", the longest stamp recognised.
inline constexpr std::size_t max_stamp_width = 19 + 1 + max_fraction_digits + 6;

struct leading_timestamp {
  std::size_t width = 0;  ///< 0: the text starts with none
  int month = 0;          ///< 1 to 12 where width > 0
};

/// The timestamp at the start of text, the longest that the forms allow:
/// an optional part (seconds, fraction, zone) that is not whole and in
/// range ends the stamp before it. Reads at most max_stamp_width bytes.
leading_timestamp find_leading_timestamp(std::string_view text);
