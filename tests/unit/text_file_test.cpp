/*
 * Runs the text reader and writer on a fake platform that holds files as strings and can be told
 * to fail a read, a write or a close. Most reader cases flatten a whole file into one string, so
 * the same expectation can be checked at several block sizes. The prefix case calls the reader
 * directly, each call going on from where the last one stopped.
 */
#include "text_file.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace {

// Reads every line of bytes through a reader with the given block size;
// lines are joined with '|', and an error shows as "<error>".
std::string read_all(const std::string& bytes, std::size_t block_size,
                     std::size_t read_error_at = std::string::npos) {
  fake_platform p;
  p.files["f"] = bytes;
  if (read_error_at != std::string::npos) p.fail_read_at["f"] = read_error_at;
  int h = p.open_file("f", open_mode::read);
  text_reader r = make_text_reader(p, h, block_size);
  std::string out, line;
  for (;;) {
    read_result got = read_line(r, line);
    if (got == read_result::end) break;
    if (got == read_result::error) {
      out += "<error>";
      break;
    }
    // The line keeps its own line feed, so "a\nb" gives "a\n|b|" and shows that the last line had
    // none.
    out += line + "|";
  }
  return out;
}

}  // namespace

TEST(text_file, reads_dos_text_at_every_block_size) {
  // Inputs with a zero byte need an explicit length, or the string would end there. "\x1a" stands
  // apart from a following a or d, which would otherwise be read as more hex digits.
  struct case_ {
    const char* name;
    std::string bytes;
    std::string lines;
  } cases[] = {
      {"empty file", "", ""},
      {"plain lines", "a\nb\n", "a\n|b\n|"},
      {"last line without end", "a\nb", "a\n|b|"},
      {"CR LF pairs", "a\r\nb\r\n", "a\n|b\n|"},
      {"lone CR inside a line vanishes", "a\rb\n", "ab\n|"},
      {"CR alone makes no line", "\r", ""},
      {"blank lines", "\n\n", "\n|\n|"},
      {"Ctrl-Z ends the file mid-line", "a\nbc\x1a" "d\ne\n", "a\n|bc|"},
      {"Ctrl-Z after a line end adds no line", "a\n\x1a", "a\n|"},
      {"Ctrl-Z first", "\x1a" "a\n", ""},
      {"zero byte ends the text of its line",
       std::string("ab\0cd\nef\n", 9), "ab|ef\n|"},
      {"zero byte alone is an empty line", std::string("\0", 1), "|"},
      {"CR between zero and LF", std::string("a\0\r\nb", 5), "a|b|"},
  };
  for (const case_& c : cases) {
    // Block size 2 cuts "a\r\nb\r\n" between the first CR and its LF; 4096 holds each input whole.
    for (std::size_t size : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(size));
      EXPECT_EQ(read_all(c.bytes, size), c.lines);
    }
  }
}

TEST(text_file, read_error_drops_the_line_it_interrupts) {
  for (std::size_t size : {1, 3, 4096}) {
    SCOPED_TRACE(size);
    // Offset 6 lies inside "two", which starts at 4, so "tw" must not come out as a line.
    EXPECT_EQ(read_all("one\ntwo\nthree\n", size, 6), "one\n|<error>");
    EXPECT_EQ(read_all("one\n", size, 0), "<error>");
  }
}

TEST(text_file, keeps_a_prefix_and_tells_whether_text_was_left_out) {
  fake_platform p;
  p.files["f"] = "abcdef   \nabc   x\nab\n";
  text_reader r = make_text_reader(p, p.open_file("f", open_mode::read), 2);
  std::string line;
  bool beyond = true;
  ASSERT_EQ(read_line(r, line, 3, &beyond), read_result::line);
  EXPECT_EQ(line, "abc");
  EXPECT_TRUE(beyond);
  ASSERT_EQ(read_line(r, line, 4, &beyond), read_result::line);
  EXPECT_EQ(line, "abc ");
  EXPECT_TRUE(beyond);  // the x
  // beyond is still true from the call before, so read_line has to clear it itself.
  ASSERT_EQ(read_line(r, line, 3, &beyond), read_result::line);
  EXPECT_EQ(line, "ab\n");
  EXPECT_FALSE(beyond);
}

TEST(text_file, writer_reports_a_failed_write_or_close) {
  fake_platform p;
  text_writer ok = make_text_writer(p, p.open_file("out", open_mode::write));
  write_text(ok, "a\n");
  EXPECT_TRUE(close_text_writer(ok));
  EXPECT_EQ(p.files["out"], "a\n");

  p.fail_write = true;
  text_writer bad = make_text_writer(p, p.open_file("out", open_mode::write));
  write_text(bad, "a\n");
  // The write's failure has to surface here, at the close.
  EXPECT_FALSE(close_text_writer(bad));

  // Cleared so that only the close can fail; nothing is written this time.
  p.fail_write = false;
  p.fail_close = true;
  text_writer shut = make_text_writer(p, p.open_file("out", open_mode::write));
  EXPECT_FALSE(close_text_writer(shut));
}
