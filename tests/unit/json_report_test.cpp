/*
 * Checks the JSON report from its smallest parts up to whole documents. json_text writes valid
 * UTF-8 as an escaped string and anything else as an object with base64 bytes; valid_utf8_prefix
 * makes that choice and is compared with a separate decoder kept here. The report tests fill a
 * run_state and a list of table entries, have document build the entry table, and compare the text
 * of json_report_text exactly or in part. An entry counts as found through its sighting, not
 * through its stamp.
 */
#include "json_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

TEST(json_report, strings_are_escaped_and_utf8_kept) {
  // The case with other controls passes its length, since the zero byte inside would otherwise end
  // the text. ED 9F BF is U+D7FF, the last code point before the surrogates.
  struct case_ {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "JOHN SMITH", "\"JOHN SMITH\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1f\x00z", 4),
       "\"\\u0001\\u001f\\u0000z\""},
      {"delete is no control for JSON", "\x7f", "\"\x7f\""},
      {"two bytes", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"three bytes", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four bytes", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"just below the surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text(c.text), c.json);
  }
}

TEST(json_report, text_that_is_not_utf8_is_given_as_base64_bytes) {
  // Several of these have well-formed lead and continuation bytes and fail only by their value: C0
  // 80 would decode to 0, ED A0 80 to U+D800 and F4 90 80 80 to U+110000.
  struct case_ {
    const char* name;
    std::string text;
  } cases[] = {
      {"latin-1", "caf\xe9"},
      {"a lone continuation byte", "a\x80"},
      {"overlong two bytes", "\xc0\x80"},
      {"overlong two bytes, C1", "\xc1\xbf"},
      {"overlong three bytes", "\xe0\x80\x80"},
      {"overlong four bytes", "\xf0\x80\x80\x80"},
      {"a high surrogate", "\xed\xa0\x80"},
      {"a low surrogate", "\xed\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"F5", "\xf5\x80\x80\x80"},
      {"FF", "\xff"},
      {"a sequence cut short", "\xe2\x82"},
      {"a sequence cut by another", "\xe2\x82z"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix must stop short of the end, as it equals the full size only for a valid text.
    EXPECT_LT(valid_utf8_prefix(c.text), c.text.size());
    EXPECT_EQ(json_text(c.text), "{\"bytes\":\"" + base64(c.text) + "\"}");
  }
  // The cases above take their expected value from base64 itself, so one result is also spelled
  // out.
  EXPECT_EQ(json_text("caf\xe9"), "{\"bytes\":\"Y2Fm6Q==\"}");
}

namespace {

// UTF-8 the long way: decode the code point, then rule out what the
// standard forbids. Never linked into the program.
bool reference_is_utf8(const std::string& t) {
  for (std::size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The leading bits give the length: 110 means two bytes, 1110 three and 11110 four. A
    // continuation byte or anything from F8 up matches none of them and gives 0.
    int n = c < 0x80         ? 1
            : (c >> 5) == 6  ? 2
            : (c >> 4) == 14 ? 3
            : (c >> 3) == 30 ? 4
                             : 0;
    if (n == 0 || i + n > t.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (int k = 1; k < n; ++k) {
      unsigned char b = static_cast<unsigned char>(t[i + k]);
      if ((b >> 6) != 2) return false;
      cp = cp << 6 | (b & 0x3f);
    }
    // The smallest code point that needs each length, indexed by n. A smaller value is an overlong
    // form: E0 80 80 decodes to 0, below 0x800.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TEST(json_report, utf8_check_agrees_with_a_plain_decoder_on_short_texts) {
  // The bytes at every edge of the ranges that decide validity.
  const unsigned char edges[] = {
      0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
      0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  std::size_t count = sizeof edges;
  std::size_t failures = 0;
  for (int length = 1; length <= 4; ++length) {
    // Holds one index into edges for each byte of the text and is counted up like the wheels of an
    // odometer. With 24 edge bytes, length 4 alone gives 24^4 = 331776 texts.
    std::vector<std::size_t> at(static_cast<std::size_t>(length), 0);
    for (;;) {
      std::string text;
      for (std::size_t k : at) text += static_cast<char>(edges[k]);
      bool valid = valid_utf8_prefix(text) == text.size();
      // The counter goes up only on a disagreement, and only the first five are reported, so that
      // one mistake does not flood the output.
      if (valid != reference_is_utf8(text) && ++failures <= 5)
        ADD_FAILURE() << "bytes " << ::testing::PrintToString(text);
      // A wheel that reaches count goes back to 0 and carries into the next. When the carry runs
      // off the end, all texts of this length have been tried.
      std::size_t k = 0;
      while (k < at.size() && ++at[k] == count) at[k++] = 0;
      if (k == at.size()) break;
    }
  }
}

TEST(json_report, base64_pads_to_whole_quads) {
  // The test vectors of RFC 4648.
  std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(base64(in), out);
  }
  // The bits fall into the groups 63, 63, 56 and 0, which brings in the slash and shows that a
  // zero byte is encoded and not taken for an end.
  EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

namespace {

// One row for document to put into the table. By default it is an entry that was never seen.
struct table_entry {
  std::string name;
  std::string result = not_found;
  sighting seen;  ///< line 0: not seen
};

sighting seen_at(const std::string& file, std::uint64_t line,
                 const std::string& text, bool truncated = false) {
  sighting s;
  s.file = file;
  s.line = line;
  s.text = text;
  s.text_truncated = truncated;
  return s;
}

// Builds the report for the given rows. The state is taken by value, so setting the log file and
// the count here leaves the caller's copy as it was.
std::string document(run_state rs, const std::vector<table_entry>& entries,
                     const std::string& log_file = "logs/*.log",
                     int logs_read = 2) {
  rs.typed_log_file = log_file;
  rs.logs_read = logs_read;
  auto table = std::make_unique<entry_table>();
  for (const table_entry& e : entries) {
    table->entry_names[table->entry_count] = e.name;
    // Names, results and sightings belong together by index. The count is raised here, after the
    // name has used it, so both land in the same row, and the sighting is appended in step with
    // them.
    table->entry_results[table->entry_count++] = e.result;
    table->entry_sightings.push_back(e.seen);
  }
  return json_report_text(rs, *table);
}

}  // namespace

TEST(json_report, gives_found_and_not_found_entries_in_table_order) {
  run_state rs;
  // The expected document shows how these come out: the first date keeps its trailing space, and
  // the month is a plain number because the filter is on.
  rs.modifier = "logged on";
  rs.month_filter = true;
  rs.month_to_check = 8;
  rs.first_date = "14/08/95 00:00 ";
  rs.has_first_date = true;
  rs.first_date_file = "logs/b.log";
  rs.host = "web1";
  std::vector<table_entry> entries = {
      {"JOHN SMITH", "12/08/95 07:55",
       seen_at("logs/b.log", 7, "12/08/95 07:55 JOHN SMITH logged on")},
      {"ALAN GREEN", not_found, {}},
      // A stamp that reads "Not Found" is still a sighting.
      {"X", "Not Found", seen_at("-", 4, "Not Found     X logged on")},
  };
  entries[0].seen.has_file_time = true;
  // The file time counts nanoseconds since 1970. The 5 left over appears as the ninth decimal,
  // which shows that the time does not pass through a type that would round it.
  entries[0].seen.file_time = std::int64_t{1700000000} * 1000000000 + 5;
  EXPECT_EQ(document(rs, entries),
            "{\"quorvel_report\":1,\"log_file\":\"logs/*.log\","
            "\"modifier\":\"logged on\",\"month\":8,"
            "\"options\":{\"log_format\":\"dos\",\"word\":false,"
            "\"ignore_case\":false,\"order\":\"time\",\"since\":null,"
            "\"until\":null},\"host\":\"web1\",\"logs_read\":2,"
            "\"logs_failed\":[],\"directory_failed\":null,"
            "\"first_date\":\"14/08/95 00:00 \",\"first_time\":null,"
            "\"first_date_file\":\"logs/b.log\","
            "\"first_date_file_time\":null,\"entries\":["
            "{\"name\":\"JOHN SMITH\",\"found\":true,"
            "\"stamp\":\"12/08/95 07:55\",\"time\":null,"
            "\"file\":\"logs/b.log\","
            "\"file_time\":\"2023-11-14T22:13:20.000000005Z\",\"line\":7,"
            "\"text\":\"12/08/95 07:55 JOHN SMITH logged on\","
            "\"text_truncated\":false},"
            "{\"name\":\"ALAN GREEN\",\"found\":false},"
            "{\"name\":\"X\",\"found\":true,\"stamp\":\"Not Found\","
            "\"time\":null,\"file\":\"-\",\"file_time\":null,\"line\":4,"
            "\"text\":\"Not Found     X logged on\","
            "\"text_truncated\":false}]}\n");
}

TEST(json_report, gives_the_times_and_options_of_an_auto_run) {
  run_state rs;
  // Only the options that differ from the defaults are set, so the expected text shows ignore_case
  // still false and until still null.
  rs.options.format = log_format::auto_detect;
  rs.options.word = true;
  rs.options.order = file_order::name;
  ASSERT_TRUE(read_time_value("2026-12-01T00:00:00Z", 0, rs.options.since));
  rs.first_date = "Dec  1 08:00:00";
  rs.has_first_date = true;
  ASSERT_TRUE(read_time_value("2026-12-01T08:00:00Z", 0, rs.first_time));
  rs.has_first_time = true;
  std::vector<table_entry> entries = {
      {"alice", "2026-12-23T12:16:00.123456+01:00",
       seen_at("logs/a.log", 3, "2026-12-23T12:16:00.123456+01:00 alice on")},
  };
  ASSERT_TRUE(read_time_value("2026-12-23T12:16:00.123456+01:00", 0,
                              entries[0].seen.time));
  // Only the parts that depend on the times and options are looked for; the full layout is
  // compared in other tests.
  std::string got = document(rs, entries);
  EXPECT_NE(got.find("\"options\":{\"log_format\":\"auto\",\"word\":true,"
                     "\"ignore_case\":false,\"order\":\"name\","
                     "\"since\":\"2026-12-01T00:00:00Z\",\"until\":null},"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\"first_time\":\"2026-12-01T08:00:00Z\""),
            std::string::npos)
      << got;
  // The time is given in UTC, so 12:16 at +01:00 becomes 11:16, with its six decimals kept.
  EXPECT_NE(got.find("\"time\":\"2026-12-23T11:16:00.123456Z\""),
            std::string::npos)
      << got;
}

TEST(json_report, no_month_filter_no_first_date_no_entries) {
  run_state rs;
  // The month is written only when month_filter is set, so this 3 must come out as null.
  rs.month_to_check = 3;  // today's, but not checked
  rs.first_date = "";
  EXPECT_EQ(document(rs, {}, "-", 0),
            "{\"quorvel_report\":1,\"log_file\":\"-\",\"modifier\":\"\","
            "\"month\":null,\"options\":{\"log_format\":\"dos\","
            "\"word\":false,\"ignore_case\":false,\"order\":\"time\","
            "\"since\":null,\"until\":null},\"host\":\"\",\"logs_read\":0,"
            "\"logs_failed\":[],\"directory_failed\":null,"
            "\"first_date\":null,\"first_time\":null,\"first_date_file\":null,"
            "\"first_date_file_time\":null,\"entries\":[]}\n");
  // A log that gave an empty first date gives it, not null.
  rs.has_first_date = true;
  EXPECT_NE(document(rs, {}).find("\"first_date\":\"\","), std::string::npos);
}

TEST(json_report, an_entry_without_its_sighting_is_not_found) {
  run_state rs;
  auto table = std::make_unique<entry_table>();
  table->entry_names[0] = "A";
  // The stamp looks like that of a found entry, but without a sighting there is no file, line or
  // text to report. The writer must also cope with a sightings list shorter than the table.
  table->entry_results[0] = "12/08/95 07:55";
  table->entry_count = 1;  // no sightings kept at all
  EXPECT_NE(
      json_report_text(rs, *table).find("{\"name\":\"A\",\"found\":false}"),
      std::string::npos);
}

TEST(json_report, names_lines_and_stamps_that_are_not_utf8_are_bytes) {
  run_state rs;
  rs.modifier = "on\xff";
  rs.first_date = "\xe9t\xe9\n";  // a short third line keeps its line end
  rs.has_first_date = true;
  rs.first_date_file = "logs/\xe9.log";
  rs.host = "h\xe9";
  // Each text is judged by itself, so name, stamp, file and line all turn into bytes here, while
  // the fixed strings of the report stay as they are.
  std::vector<table_entry> entries = {
      {"M\xdcLLER", "12/08/95 \xe9t\xe9",
       seen_at("logs/\xe9.log", 9, "12/08/95 \xe9t\xe9 M\xdcLLER on\xff")},
  };
  std::string got = document(rs, entries, "logs/\xe9*");
  // The expected form of a text that is not UTF-8. It relies on base64, which is checked against
  // known results in its own test.
  auto bytes = [](std::string_view s) {
    return "{\"bytes\":\"" + base64(s) + "\"}";
  };
  EXPECT_EQ(
      got, "{\"quorvel_report\":1,\"log_file\":" + bytes("logs/\xe9*") +
               ",\"modifier\":" + bytes("on\xff") +
               ",\"month\":null,\"options\":{\"log_format\":\"dos\","
               "\"word\":false,\"ignore_case\":false,\"order\":\"time\","
               "\"since\":null,\"until\":null},\"host\":" +
               bytes("h\xe9") + ",\"logs_read\":2,"
               "\"logs_failed\":[],\"directory_failed\":null,"
               "\"first_date\":" +
               bytes("\xe9t\xe9\n") + ",\"first_time\":null" +
               ",\"first_date_file\":" + bytes("logs/\xe9.log") +
               ",\"first_date_file_time\":null" +
               ",\"entries\":[{\"name\":" + bytes("M\xdcLLER") +
               ",\"found\":true,\"stamp\":" + bytes("12/08/95 \xe9t\xe9") +
               ",\"time\":null,\"file\":" + bytes("logs/\xe9.log") +
               ",\"file_time\":null,\"line\":9,\"text\":" +
               bytes("12/08/95 \xe9t\xe9 M\xdcLLER on\xff") +
               ",\"text_truncated\":false}]}\n");
}

TEST(json_report, a_cut_line_says_so_and_drops_a_character_cut_in_two) {
  // When the line was cut, a started character at its end is dropped and the rest stays a string:
  // 4095 letters and a lone E2 give the 4095 letters, and 4093 letters with three bytes of a
  // four-byte character give 4093. The truncated flag makes the difference, since the same kind of
  // ending in a whole line turns the text into bytes.
  struct case_ {
    const char* name;
    std::string text;
    bool truncated;
    std::string json_text;
  } cases[] = {
      {"cut between characters", std::string(4095, 'a') + "\xc3\xa9", true,
       "\"" + std::string(4095, 'a') + "\xc3\xa9\""},
      {"cut inside a character", std::string(4095, 'a') + "\xe2", true,
       "\"" + std::string(4095, 'a') + "\""},
      {"cut inside a four-byte one", std::string(4093, 'a') + "\xf0\x9f\x98",
       true, "\"" + std::string(4093, 'a') + "\""},
      // Only a cut explains a partial character at the end; a whole line
      // that ends in one is not UTF-8.
      {"a whole line ending in a partial one", "ab\xe2\x82", false,
       "{\"bytes\":\"" + base64("ab\xe2\x82") + "\"}"},
      // Invalid bytes before the cut keep the whole text as bytes.
      {"invalid before the cut", "\xff" + std::string(4094, 'a') + "\xe2", true,
       "{\"bytes\":\"" + base64("\xff" + std::string(4094, 'a') + "\xe2") +
           "\"}"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    run_state rs;
    std::string got =
        document(rs, {{"N", "stamp", seen_at("a.log", 5, c.text, c.truncated)}});
    // The text and its flag close the only entry, so comparing the tail of the document is enough.
    std::string want = ",\"text\":" + c.json_text + ",\"text_truncated\":" +
                       (c.truncated ? "true" : "false") + "}]}\n";
    // Without this check a document shorter than the expected tail would make the subtraction
    // below wrap around.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(got.substr(got.size() - want.size()), want);
  }
}
