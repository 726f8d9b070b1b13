#include "log_timestamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform.h"
#include "reference_scanner.h"

TEST(log_timestamp, recognises_each_form_and_not_its_near_misses) {
  struct case_ {
    const char* text;
    std::size_t width;
    int month;
  } cases[] = {
      // ISO 8601 / RFC 3339, with 'T' or a space, '-' or '/'.
      {"2026-12-23T11:16:00 sshd", 19, 12},
      {"2026-12-23 11:16:00 sshd", 19, 12},
      {"2026/12/23 11:16:00 sshd", 19, 12},
      {"2026-01-23T11:16 sshd", 16, 1},
      {"2026-12-23T11:16:00.123456+00:00 sshd", 32, 12},
      {"2026-12-23T11:16:00,5Z", 22, 12},
      {"2026-12-23T11:16:00+0100", 24, 12},
      {"2026-12-23T11:16:00-05:30", 25, 12},
      {"2026-12-23T11:16Z", 17, 12},
      {"2026-06-30T23:59:60Z", 20, 6},
      {"2026-12-23T11:16:00.123456789+01:00", 35, 12},
      // More than nine fraction digits: the stamp ends after the ninth.
      {"2026-12-23T11:16:00.1234567891+01:00", 29, 12},
      // As Hadoop, journald's short-iso and Windows' CBS.log write them.
      {"2026-12-23 11:16:00,123 INFO org.apache.hadoop", 23, 12},
      {"2026-12-23T11:16:00+0100 host sshd[1]:", 24, 12},
      {"2026-12-23 11:16:00, Info                  CBS", 19, 12},
      // A part that is not whole or out of range ends the stamp before it.
      {"2026-12-23T11:16:00. sshd", 19, 12},
      {"2026-12-23T11:16:00+01 sshd", 19, 12},
      {"2026-12-23T11:16:00+01:6", 19, 12},
      {"2026-12-23T11:16:00+24:00", 19, 12},
      {"2026-12-23T11:16:61", 16, 12},
      {"2026-12-23T11:16:0", 16, 12},
      // Not the form at all.
      {"2026-12-23T", 0, 0},
      {"2026-12-23T11", 0, 0},
      {"2026-12-23T11:1", 0, 0},
      {"2026-12-23", 0, 0},
      {"2026-12-23x11:16:00", 0, 0},
      {"2026-13-23T11:16:00", 0, 0},
      {"2026-00-23T11:16:00", 0, 0},
      {"2026-12-32T11:16:00", 0, 0},
      {"2026-12-00T11:16:00", 0, 0},
      {"2026-12-23T24:00:00", 0, 0},
      {"2026-12-23T11:60:00", 0, 0},
      {"2026-12/23 11:16:00", 0, 0},
      {"2026-1-23 11:16:00", 0, 0},
      {"202-12-23 11:16:00", 0, 0},
      // syslog.
      {"Dec 23 11:16:00 host sshd[1]: x", 15, 12},
      {"Dec  3 11:16:00 host", 15, 12},
      {"Jan 03 01:02:03 host", 15, 1},
      {"May 31 23:59:60", 15, 5},
      {"Dec 32 11:16:00", 0, 0},
      {"Dec 00 11:16:00", 0, 0},
      {"Dec  0 11:16:00", 0, 0},
      {"Dec 3 11:16:00", 0, 0},
      {"Dec 23 11:16", 0, 0},
      {"Dec 23 11:16:61", 0, 0},
      {"dec 23 11:16:00", 0, 0},
      {"DEC 23 11:16:00", 0, 0},
      {"Dex 23 11:16:00", 0, 0},
      {"December 23 11:16:00", 0, 0},
      // DOS.
      {"23/12/26 11:16 JOHN", 14, 12},
      {"01/03/95 00:00", 14, 3},
      {"23/12/26 11:16:05", 14, 12},
      {"23/13/26 11:16", 0, 0},
      {"32/12/26 11:16", 0, 0},
      {"3/12/26 11:16", 0, 0},
      {"23/12/26 1:16", 0, 0},
      {"00/12/26 11:16", 0, 0},
      {"23/00/26 11:16", 0, 0},
      {"23/12/26 24:00", 0, 0},
      {"23/12/26 11:60", 0, 0},
      {"23/12/26T11:16", 0, 0},
      {"23/12-26 11:16", 0, 0},
      {"23/12/2x 11:16", 0, 0},
      {"23/12/26 11:1", 0, 0},
      {"31/12/79 23:59", 14, 12},
      {"23/12/26", 0, 0},
      {"", 0, 0},
      {"x 2026-12-23T11:16:00", 0, 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    leading_timestamp t = find_leading_timestamp(c.text);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.month, c.month);
    std::size_t width = 0;
    int month = 0;
    EXPECT_EQ(reference_timestamp(c.text, width, month), c.width > 0);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(month, c.month);
  }
}

namespace {

// The text's leading stamp, in t, is as wide and of the month that the
// reference reads, or none where the reference reads none.
void expect_read_as_the_reference(const std::string& text,
                                  leading_timestamp& t) {
  t = find_leading_timestamp(text);
  std::size_t width = 0;
  int month = 0;
  bool dated = reference_timestamp(text, width, month);
  ASSERT_EQ(t.width, dated ? width : 0) << text;
  ASSERT_EQ(t.month, dated ? month : 0) << text;
}

}  // namespace

// The reference reads the forms with patterns: texts pieced together from
// the forms' parts, most of them near misses, must read alike.
TEST(log_timestamp, agrees_with_the_reference_on_random_texts) {
  static const std::vector<std::string> starts = {
      "2026-12-23", "2026/12/23", "2026-12/23", "2026-13-01", "1999-02-31",
      "Dec 23",     "Feb  3",     "Mar 03",     "Dec 32",     "dec 23",
      "23/12/26",   "31/01/99",   "00/12/26",   "23/13/26",   "x"};
  static const std::vector<std::string> parts = {
      "T",  " ",  "11", "23",   "24",  ":",         "16", "59", "60",
      "61", ".",  ",",  "1",    "123", "123456789", "Z",  "+",  "-",
      "01", "05", "30", "0530", "x",   "\n",        "2"};
  std::mt19937 rng(7);
  for (int i = 0; i < 30000; ++i) {
    std::string text = starts[rng() % starts.size()];
    int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) text += parts[rng() % parts.size()];
    leading_timestamp t;
    ASSERT_NO_FATAL_FAILURE(expect_read_as_the_reference(text, t));
  }
}

// The dos form is tested a word at a time: every byte of a stamp, changed
// to each other value, must read as the reference reads it.
TEST(log_timestamp, dos_stamps_with_any_byte_changed_read_as_the_reference) {
  for (std::string stamp : {"23/12/26 11:16", "01/01/80 00:00",
                            "31/10/79 23:59", "29/02/96 09:30"}) {
    for (std::size_t i = 0; i < stamp.size(); ++i)
      for (int b = 0; b < 256; ++b) {
        std::string text = stamp;
        text[i] = static_cast<char>(b);
        leading_timestamp t;
        ASSERT_NO_FATAL_FAILURE(expect_read_as_the_reference(text, t));
        if (t.width == 14) {
          ASSERT_EQ(t.day, (text[0] - '0') * 10 + (text[1] - '0')) << text;
        }
      }
  }
}

namespace {

// Sets TZ for the scope of a test and puts it back after.
struct zone_setting {
  std::string before;
  bool had = false;
  explicit zone_setting(const char* zone) {
    const char* old = std::getenv("TZ");
    had = old != nullptr;
    if (had) before = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~zone_setting() {
    if (had)
      setenv("TZ", before.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

std::int64_t utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  return seconds_of({y, mo, d, h, mi, s});
}

}  // namespace

TEST(log_timestamp, time_of_each_form) {
  // 2026-03-15T12:00:00Z, a modification time or a run's start.
  const std::int64_t march = utc_seconds(2026, 3, 15, 12, 0, 0);
  struct case_ {
    const char* zone;
    const char* text;
    std::int64_t reference;
    const char* utc;  ///< "" where the line has no time
  } cases[] = {
      {"UTC0", "2026-12-23T11:16:00Z x", march, "2026-12-23T11:16:00Z"},
      {"UTC0", "2026-12-23T11:16:00.123456+01:00", march,
       "2026-12-23T10:16:00.123456Z"},
      {"UTC0", "2026-12-23T11:16:00,5-0530", march, "2026-12-23T16:46:00.5Z"},
      {"UTC0", "2026-12-23T11:16:00.123456789Z", march,
       "2026-12-23T11:16:00.123456789Z"},
      {"UTC0", "2026-12-23T11:16Z", march, "2026-12-23T11:16:00Z"},
      {"UTC0", "2026/12/23 11:16:00 x", march, "2026-12-23T11:16:00Z"},
      // Without a zone: local time, under two settings of TZ.
      {"UTC0", "2026-12-23 11:16:00 x", march, "2026-12-23T11:16:00Z"},
      {"XYZ-05:30", "2026-12-23 11:16:00 x", march, "2026-12-23T05:46:00Z"},
      {"XYZ+03", "2026-12-23 11:16 x", march, "2026-12-23T14:16:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01 12:00:00", march,
       "2026-07-01T10:00:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-01-01 12:00:00", march,
       "2026-01-01T11:00:00Z"},
      // The days the clocks change: before and after the change.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29 01:59:00", march,
       "2026-03-29T00:59:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29 03:00:00", march,
       "2026-03-29T01:00:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-10-25 04:00:00", march,
       "2026-10-25T03:00:00Z"},
      // A zone written wins over TZ.
      {"XYZ-05:30", "2026-12-23T11:16:00Z", march, "2026-12-23T11:16:00Z"},
      // A leap second, and dates that do not exist.
      {"UTC0", "2026-06-30T23:59:60Z", march,
       "2026-06-30T23:59:59.999999999Z"},
      {"UTC0", "2026-02-31 11:16:00", march, ""},
      {"UTC0", "2026-04-31T11:16:00Z", march, ""},
      {"UTC0", "2028-02-29 11:16:00", march, "2028-02-29T11:16:00Z"},
      {"UTC0", "2026-02-29 11:16:00", march, ""},
      {"UTC0", "31/02/26 11:16", march, ""},
      // DOS form: 20yy below 80, 19yy from 80.
      {"UTC0", "23/12/26 11:16 x", march, "2026-12-23T11:16:00Z"},
      {"UTC0", "23/12/79 11:16", march, "2079-12-23T11:16:00Z"},
      {"UTC0", "23/12/80 11:16", march, "1980-12-23T11:16:00Z"},
      {"XYZ-02", "23/12/26 11:16", march, "2026-12-23T09:16:00Z"},
      // syslog: the reference's year, or the one before where that would
      // be more than a day after it.
      {"UTC0", "Mar 15 11:00:00 h", march, "2026-03-15T11:00:00Z"},
      {"UTC0", "Mar 16 11:59:59 h", march, "2026-03-16T11:59:59Z"},
      {"UTC0", "Mar 16 12:00:01 h", march, "2025-03-16T12:00:01Z"},
      {"UTC0", "Dec 23 11:16:00 h", march, "2025-12-23T11:16:00Z"},
      {"UTC0", "Jan  2 00:00:00 h", march, "2026-01-02T00:00:00Z"},
      {"UTC0", "Dec 31 23:00:00 h", utc_seconds(2027, 1, 1, 0, 30, 0),
       "2026-12-31T23:00:00Z"},
      {"XYZ-05:30", "Mar 15 11:00:00 h", march, "2026-03-15T05:30:00Z"},
      // The year of the reference is the local one.
      {"XYZ-05", "Jan  1 02:00:00 h", utc_seconds(2026, 12, 31, 20, 0, 0),
       "2026-12-31T21:00:00Z"},
      // 29 February: a year that has it, else the one before if it has.
      {"UTC0", "Feb 29 10:00:00 h", utc_seconds(2028, 3, 1, 0, 0, 0),
       "2028-02-29T10:00:00Z"},
      {"UTC0", "Feb 29 10:00:00 h", utc_seconds(2029, 1, 5, 0, 0, 0),
       "2028-02-29T10:00:00Z"},
      {"UTC0", "Feb 29 10:00:00 h", utc_seconds(2027, 6, 1, 0, 0, 0), ""},
      {"UTC0", "Jun 30 23:59:60 h", march, "2025-06-30T23:59:59.999999999Z"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    zone_setting zone(c.zone);
    leading_timestamp t = find_leading_timestamp(c.text);
    ASSERT_GT(t.width, 0u);
    // With the minute cache alone, and with a run's table of days.
    zone_table zones;
    for (zone_table* table : {static_cast<zone_table*>(nullptr), &zones}) {
      time_context context = make_time_context(c.reference, table);
      line_time got = time_of(t, context);
      EXPECT_EQ(has_time(got) ? utc_text(got) : "", c.utc);
    }
  }
}

// One context reads a log's lines in turn with the run's table of days:
// lines out of order over two years, the change days and dates that do
// not exist among them, must read as each would alone through the system.
TEST(log_timestamp, a_log_out_of_order_reads_as_its_lines_alone) {
  zone_setting zone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::vector<std::string> lines;
  for (int year : {1995, 1996})
    for (int month = 1; month <= 12; ++month)
      for (int day : {1, 15, 26, 27, 28, 29, 30, 31})
        for (int hour : {0, 1, 2, 3, 12, 23}) {
          char text[64];
          std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d x", day,
                        month, year % 100, hour, (day * 7 + hour) % 60);
          lines.push_back(text);
          std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.25",
                        year, month, day, hour, day, hour * 2);
          lines.push_back(text);
        }
  std::shuffle(lines.begin(), lines.end(), std::mt19937(21));
  zone_table zones;
  time_context log = make_time_context(0, &zones);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    leading_timestamp t = find_leading_timestamp(line);
    ASSERT_GT(t.width, 0u);
    time_context alone = make_time_context(0);
    line_time want = time_of(t, alone);
    line_time got = time_of(t, log);
    EXPECT_EQ(got.seconds, want.seconds);
    EXPECT_EQ(got.nanos, want.nanos);
    EXPECT_EQ(got.digits, want.digits);
  }
}

TEST(log_timestamp, times_compare_by_instant_not_by_their_digits) {
  time_context context = make_time_context(0);
  line_time a = time_of(find_leading_timestamp("2026-12-23T11:16:00.5Z"), context);
  line_time b =
      time_of(find_leading_timestamp("2026-12-23T11:16:00.500Z"), context);
  line_time c = time_of(find_leading_timestamp("2026-12-23T12:16:00.4+01:00"),
                        context);
  EXPECT_FALSE(earlier(a, b));
  EXPECT_FALSE(earlier(b, a));
  EXPECT_TRUE(earlier(c, a));
  EXPECT_TRUE(earlier(line_time{}, c));  // no time is older than any
  EXPECT_FALSE(earlier(line_time{}, line_time{}));
}

TEST(log_timestamp, time_values_of_since_and_until) {
  zone_setting zone("XYZ-01");
  // The run's start: 2026-03-15T12:00:00Z, 13:00 local.
  const std::int64_t now = utc_seconds(2026, 3, 15, 12, 0, 0);
  struct case_ {
    const char* text;
    const char* utc;  ///< "" for an invalid value
  } cases[] = {
      {"2026-12-01", "2026-11-30T23:00:00Z"},
      {"2026-12-01T08:00", "2026-12-01T07:00:00Z"},
      {"2026-12-01 08:00:30", "2026-12-01T07:00:30Z"},
      {"2026-12-01T08:00:30.25Z", "2026-12-01T08:00:30.25Z"},
      {"2026-12-01T08:00+05:00", "2026-12-01T03:00:00Z"},
      {"today", "2026-03-14T23:00:00Z"},
      {"yesterday", "2026-03-13T23:00:00Z"},
      {"-7d", "2026-03-08T12:00:00Z"},
      {"-90m", "2026-03-15T10:30:00Z"},
      {"-2h", "2026-03-15T10:00:00Z"},
      {"-0d", "2026-03-15T12:00:00Z"},
      {"", ""},
      {"tomorrow", ""},
      {"Today", ""},
      {"-7", ""},
      {"-d", ""},
      {"-7w", ""},
      {"-x7d", ""},
      {"7d", ""},
      {"+7d", ""},
      {"-123456789d", ""},
      {"2026-02-31", ""},
      {"2026-13-01", ""},
      {"2026/12/01", ""},
      {"2026-12-1", ""},
      {"2026-12-01T", ""},
      {"2026-12-01T08", ""},
      {"2026-12-01T08:00 ", ""},
      {"2026-12-01T08:00:00.", ""},
      {"2026-12-01T08:00+01", ""},
      {"Dec 23 11:16:00", ""},
      {"23/12/26 11:16", ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    line_time got;
    bool valid = read_time_value(c.text, now, got);
    EXPECT_EQ(valid ? utc_text(got) : "", c.utc);
  }
}

// Written by hand for years 0 to 9999, by a format beyond: the same text.
TEST(log_timestamp, utc_text_pads_every_field_and_keeps_the_digits_written) {
  struct {
    std::int64_t year;
    int month, day, hour, minute, second;
    std::uint32_t nanos;
    std::uint8_t digits;
    const char* utc;
  } cases[] = {
      {2026, 12, 25, 15, 4, 9, 0, 0, "2026-12-25T15:04:09Z"},
      {1, 1, 1, 0, 0, 0, 5, 9, "0001-01-01T00:00:00.000000005Z"},
      {999, 2, 3, 4, 5, 6, 120000000, 3, "0999-02-03T04:05:06.120Z"},
      {9999, 12, 31, 23, 59, 59, 999999999, 9,
       "9999-12-31T23:59:59.999999999Z"},
      {1970, 1, 1, 0, 0, 0, 500000000, 1, "1970-01-01T00:00:00.5Z"},
      {10000, 1, 1, 0, 0, 0, 7, 9, "10000-01-01T00:00:00.000000007Z"},
  };
  for (const auto& c : cases) {
    line_time t;
    t.seconds = utc_seconds(c.year, c.month, c.day, c.hour, c.minute, c.second);
    t.nanos = c.nanos;
    t.digits = c.digits;
    EXPECT_EQ(utc_text(t), c.utc);
  }
}

TEST(log_timestamp, local_text_shows_the_offset) {
  zone_setting zone("XYZ+05:30");
  line_time t;
  t.seconds = utc_seconds(2026, 12, 1, 12, 0, 0);
  EXPECT_EQ(local_text(t), "2026-12-01T06:30:00-05:30");
  zone_setting utc("UTC0");
  EXPECT_EQ(local_text(t), "2026-12-01T12:00:00+00:00");
}
