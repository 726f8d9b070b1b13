#include "log_timestamp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
    leading_timestamp t = find_leading_timestamp(text);
    std::size_t width = 0;
    int month = 0;
    bool dated = reference_timestamp(text, width, month);
    ASSERT_EQ(t.width, dated ? width : 0) << text;
    ASSERT_EQ(t.month, dated ? month : 0) << text;
  }
}
