#include "log_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "each_kernel.h"
#include "scan_compare.h"

using namespace std::string_literals;

namespace {

const std::string nf = not_found;
const std::string header = "Sysop log\n---\n01/03/95 00:00 opened\n";
const std::string header_date = "01/03/95 00:00 ";
const std::size_t block_sizes[] = {1, 2, 3, 7, scan_block_size};
const reported_size sizes_said[] = {reported_size::truth, reported_size::zero,
                                    reported_size::half, reported_size::twice};

// Every block size, with no helper, one and several, on every search kernel,
// whatever size opening says the file has, must give what the reference
// gives; returns the reference's outcome for the caller's own checks. A
// size said too small guards the reading on past it: without, a scan hangs.
scan_outcome expect_scanners_agree(const scan_input& in) {
  scan_outcome want = run_reference_scan(in);
  on_each_search_kernel([&] {
    for (reported_size said : sizes_said) {
      scan_input told = in;
      told.size_said = said;
      for (std::size_t size : block_sizes) {
        for (int helpers : {0, 1, 4}) {
          SCOPED_TRACE("block " + std::to_string(size) + ", helpers " +
                       std::to_string(helpers) + ", size said " +
                       describe(said));
          EXPECT_EQ(describe(run_block_scan(told, size, helpers)),
                    describe(want));
        }
      }
    }
  });
  return want;
}

}  // namespace

TEST(log_scanner, follows_the_matching_rules) {
  struct case_ {
    const char* name;
    std::string modifier;
    std::vector<std::string> names;
    std::string body;  // after the header
    std::vector<std::string> results;
  } cases[] = {
      {"name without modifier, modifier without name",
       "on",
       {"JOHN"},
       "12/03/95 10:00 JOHN off\n12/03/95 10:01 MARY on\n",
       {nf}},
      {"a later line overwrites an earlier one",
       "on",
       {"JOHN"},
       "12/03/95 10:00 JOHN on\n13/03/95 11:00 JOHN on\n"
       "14/03/95 12:00 JOHN off\n",
       {"13/03/95 11:00"}},
      {"two names in a line: only the first in table order",
       "on",
       {"MARY", "JOHN"},
       "12/03/95 10:00 JOHN and MARY on\n",
       {"12/03/95 10:00", nf}},
      {"contained names: the shorter first",
       "on",
       {"JOHN", "JOHN SMITH"},
       "12/03/95 10:00 JOHN SMITH on\n",
       {"12/03/95 10:00", nf}},
      {"contained names: the longer first",
       "on",
       {"JOHN SMITH", "JOHN"},
       "12/03/95 10:00 JOHN SMITH on\n13/03/95 10:00 JOHN on\n",
       {"12/03/95 10:00", "13/03/95 10:00"}},
      {"empty modifier: later names only within the stamp",
       "",
       {"JOHN", "MARY", "03/95", "10:00 MARY"},
       "12/03/95 10:00 MARY\n",
       {nf, "12/03/95 10:00", "12/03/95 10:00", nf}},
      {"a name within the stamp, the modifier too",
       "10:",
       {"JOHN", "03/95"},
       "12/03/95 10:00 JOHN\n",
       {"12/03/95 10:00", "12/03/95 10:00"}},
      {"a name within the stamp that ends inside a longer one",
       "/",
       {"JOHN", "2/03/95 X", "/03Q", "03"},
       "12/03/95 10:00 JOHN\n",
       {"12/03/95 10:00", nf, nf, "12/03/95 10:00"}},
      {"a name within the stamp, the modifier outside",
       "on",
       {"JOHN", "03/95"},
       "12/03/95 10:00 JOHN on\n",
       {"12/03/95 10:00", nf}},
      {"a name within the stamp before the first match",
       "on",
       {"03/95", "JOHN"},
       "12/03/95 10:00 JOHN on\n",
       {"12/03/95 10:00", nf}},
      {"an empty name first takes every line with the modifier",
       "on",
       {"", "JOHN", "12/"},
       "12/03/95 10:00 JOHN on\n13/03/95 10:00 x\n",
       {"12/03/95 10:00", nf, nf}},
      {"an empty name first, modifier within the stamp",
       "10",
       {"", "JOHN", "12/", "", "13/"},
       "12/03/95 10:00 JOHN\n",
       {"12/03/95 10:00", nf, "12/03/95 10:00", "12/03/95 10:00", nf}},
      {"duplicate names: the first, the second only within the stamp",
       "/",
       {"JOHN", "JOHN", "12", "12"},
       "12/03/95 10:00 JOHN\n",
       {"12/03/95 10:00", nf, "12/03/95 10:00", "12/03/95 10:00"}},
      {"a name inside the modifier",
       "logged on",
       {"on", "ged"},
       "12/03/95 10:00 JOHN logged on\n",
       {"12/03/95 10:00", nf}},
      {"name and modifier overlap, either first",
       "SMITH on",
       {"JOHN SMITH", "on X"},
       "12/03/95 10:00 JOHN SMITH on\n"
       "13/03/95 10:00 SMITH on X\n",
       {"12/03/95 10:00", "13/03/95 10:00"}},
      {"name and modifier the same text",
       "JOHN",
       {"JOHN"},
       "12/03/95 10:00 JOHN\n",
       {"12/03/95 10:00"}},
      {"short matching lines keep their line end",
       "on",
       {"A", "B", "C"},
       "1 A on\n12345678 B on\n123456789 C on\n",
       {"1 A on\n", "12345678 B on\n", "123456789 C on"}},
      {"matching is case-sensitive",
       "on",
       {"JOHN", "ON"},
       "12/03/95 john on\n12/03/95 JOHN ON\n",
       {nf, nf}},
      {"carriage returns are dropped, joining text",
       "on",
       {"JOHN", "MARY"},
       "1\r2/03/95 10:00 JO\rHN o\r\rn\r\n13/03/95 10:00 MARY on\r\r\n",
       {"12/03/95 10:00", "13/03/95 10:00"}},
      {"carriage returns before the line end, short line",
       "on",
       {"A"},
       "1 A on\r\r\n",
       {"1 A on\n"}},
      {"a zero byte ends the text searched",
       "on",
       {"JOHN", "MARY"},
       "12/03/95 10:00 JOHN\0 on\n1 MARY on\0tail JOHN\n"s,
       {nf, "1 MARY on"}},
      {"a zero byte in the stamp",
       "on",
       {"A"},
       "12/0\0"
       "3 A on\n"s,
       {nf}},
      {"a Ctrl-Z ends the file",
       "on",
       {"JOHN", "MARY"},
       "12/03/95 10:00 JOHN on\n1 MARY on\x1a"
       "13/03 JOHN on\n",
       {"12/03/95 10:00", "1 MARY on"}},
      {"a name at the end of a long line",
       "on",
       {"JOHN"},
       "12/03/95 10:00 " + std::string(10000, 'x') + " JOHN on\n",
       {"12/03/95 10:00"}},
      {"no entries", "on", {}, "12/03/95 10:00 JOHN on\n", {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = c.modifier;
    in.names = c.names;
    in.log = header + c.body;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.results, c.results);
    EXPECT_EQ(got.first_date, header_date);
    EXPECT_EQ(got.output, "Reading /LOGS/f.log...\n");
  }
}

TEST(log_scanner, matches_whole_words_and_any_case) {
  struct case_ {
    const char* name;
    bool word;
    bool ignore_case;
    std::string modifier;
    std::vector<std::string> names;
    std::string body;  // after the header
    std::vector<std::string> results;
  } cases[] = {
      {"eve is not in steve",
       true,
       false,
       "on",
       {"eve", "steve"},
       "12/03/95 10:00 steve on\n13/03/95 10:00 eve on\n",
       {"13/03/95 10:00", "12/03/95 10:00"}},
      {"without -w eve is in steve",
       false,
       false,
       "on",
       {"eve", "steve"},
       "12/03/95 10:00 steve on\n",
       {"12/03/95 10:00", nf}},
      {"at the line's start and end",
       true,
       false,
       "on",
       {"eve", "bob"},
       "eve 12/03/95 10:00 on\n13/03/95 10:00 on bob\n",
       {"eve 12/03/95 1", "13/03/95 10:00"}},
      {"at the end of a line without line end",
       true,
       false,
       "on",
       {"eve"},
       "12/03/95 10:00 on eve",
       {"12/03/95 10:00"}},
      {"beside '_', digits and letters there is no word",
       true,
       false,
       "on",
       {"eve"},
       "1 on _eve\n2 on eve_\n3 on 9eve\n4 on eve9\n5 on Xeve\n",
       {nf}},
      {"beside other bytes there is",
       true,
       false,
       "on",
       {"eve"},
       "12/03/95 10:00 on \xe9"
       "eve\xe9\n13/03/95 10:00 on -eve.\n14/03/95 10:00 on \teve\x7f\n",
       {"14/03/95 10:00"}},
      {"a later place of the name is a word",
       true,
       false,
       "on",
       {"eve"},
       "12/03/95 10:00 steve, evening, eve on\n",
       {"12/03/95 10:00"}},
      {"a longer name fails, a shorter passes",
       true,
       false,
       "on",
       {"JOHN SMITH", "SMITH", "JOHN"},
       "12/03/95 10:00 JOHN SMITHS on\n13/03/95 10:00 XJOHN SMITH on\n",
       {nf, "13/03/95 10:00", "12/03/95 10:00"}},
      {"a name that starts or ends with a space",
       true,
       false,
       "on",
       {" eve", "bob "},
       "12/03/95 10:00 x eve on\n13/03/95 10:00 bob x on\n"
       "14/03/95 10:00 x  eve on\n15/03/95 10:00 bob - on\n",
       {"14/03/95 10:00", "15/03/95 10:00"}},
      {"an empty name is never a word",
       true,
       false,
       "on",
       {"", "eve"},
       "12/03/95 10:00 eve on\n13/03/95 10:00 on\n",
       {nf, "12/03/95 10:00"}},
      {"the modifier is matched as a plain text",
       true,
       false,
       "on",
       {"eve"},
       "12/03/95 10:00 eve gone\n",
       {"12/03/95 10:00"}},
      {"carriage returns are dropped before the test",
       true,
       false,
       "on",
       {"eve"},
       "12/03/95 10:00 st\reve on\n13/03/95 10:00 ev\re on\n"
       "14/03/95 10:00 eve\rx on\n",
       {"13/03/95 10:00"}},
      {"a zero byte ends the text: no byte after",
       true,
       false,
       "on",
       {"eve"},
       "1 on eve\0x\n"s,
       {"1 on eve"}},
      {"within the stamp, the stamp's end is the text's end",
       true,
       false,
       "/",
       {"JOHN", "10:0", "10:00", "03/9", "03"},
       "12/03/95 10:00X JOHN\n",
       {"12/03/95 10:00", nf, "12/03/95 10:00", nf, "12/03/95 10:00"}},
      {"names in any case",
       false,
       true,
       "on",
       {"Alice", "BOB", "carol"},
       "12/03/95 10:00 alice on\n13/03/95 10:00 bOb ON\n"
       "14/03/95 10:00 CAROL oN\n",
       {"12/03/95 10:00", "13/03/95 10:00", "14/03/95 10:00"}},
      {"without -i case counts",
       false,
       false,
       "on",
       {"Alice"},
       "12/03/95 10:00 alice on\n",
       {nf}},
      {"only ASCII letters fold",
       false,
       true,
       "on",
       {"\xe9ve", "a[", "@b"},
       "12/03/95 10:00 \xc9VE A{ `B on\n",
       {nf, nf, nf}},
      {"one name in several cases",
       false,
       true,
       "logged ON",
       {"JOHN", "john", "John"},
       "12/03/95 10:00 jOhN Logged on\n",
       {"12/03/95 10:00", nf, nf}},
      {"the modifier's ends in any case, its middle too",
       false,
       true,
       "L-x-N",
       {"a"},
       "12/03/95 10:00 a l-X-n\n13/03/95 10:00 a l-x-m\n",
       {"12/03/95 10:00"}},
      {"the modifier within the stamp in any case",
       false,
       true,
       "X",
       {"JOHN", "12/"},
       "12/03/95 10:00x JOHN\n",
       {"12/03/95 10:00", nf}},
      {"both: whole words in any case",
       true,
       true,
       "ON",
       {"eve", "STEVE"},
       "12/03/95 10:00 Steve on\n13/03/95 10:00 EVEN on\n"
       "14/03/95 10:00 EVE On\n",
       {"14/03/95 10:00", "12/03/95 10:00"}},
      {"both, at the end of a long line",
       true,
       true,
       "on",
       {"eve"},
       "12/03/95 10:00 " + std::string(10000, 'x') +
           " EVE on\n"
           "13/03/95 10:00 on " +
           std::string(10000, 'x') + "EVE\n",
       {"12/03/95 10:00"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.word = c.word;
    in.ignore_case = c.ignore_case;
    in.modifier = c.modifier;
    in.names = c.names;
    in.log = header + c.body;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.results, c.results);
  }
}

TEST(log_scanner, counts_only_lines_of_the_month) {
  struct case_ {
    const char* name;
    int month;
    std::string line;
    bool counts;
  } cases[] = {
      {"day then month", 3, "12/03/95 A on\n", true},
      {"month then day", 3, "03/12/95 A on\n", false},
      {"space before the slash reads no month", 3, "12 /03/95 A on\n", false},
      {"space after the slash", 3, "12/ 03/95 A on\n", true},
      {"leading white space and one digit", 3, "  12/3/95 A on\n", true},
      {"signs", 3, "-12/+3/95 A on\n", true},
      {"no date at all", 3, "x 12/03/95 A on\n", false},
      {"month 13 compares as a number", 13, "05/13/95 A on\n", true},
      {"16-bit overflow does not wrap", 3, "12/65539/95 A on\n", false},
      {"32-bit overflow does not wrap", 3, "12/4294967299 A on\n", false},
      {"a short line ending in its month", 3, "1/3 A on\n", true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"A"};
    in.month_filter = true;
    in.month_to_check = c.month;
    in.log = header + c.line;
    scan_outcome got = expect_scanners_agree(in);
    std::string stamp =
        c.line.substr(0, std::min<std::size_t>(14, c.line.size()));
    EXPECT_EQ(got.results[0], c.counts ? stamp : nf);
  }
}

TEST(log_scanner, a_line_of_another_month_still_cuts_and_counts_for_none) {
  scan_input in;
  in.modifier = "/";
  in.names = {"J", "04/95", "12/04"};
  in.month_filter = true;
  in.month_to_check = 3;
  // Also guards against carrying a month over from an earlier line.
  in.log = header + "12/03/95 10:00 J\n12/04/95 10:00 J\nx/03 J\n";
  scan_outcome got = expect_scanners_agree(in);
  EXPECT_EQ(got.results, (std::vector<std::string>{"12/03/95 10:00", nf, nf}));
}

TEST(log_scanner, takes_the_first_date_from_the_header) {
  struct case_ {
    const char* name;
    std::string log;
    std::string first_date;
  } cases[] = {
      {"third line, cut to 15", "a\nb\n01/03/95 00:00 opened\n",
       "01/03/95 00:00 "},
      {"short third line keeps its line end", "a\nb\nshort\n", "short\n"},
      {"third line without line end", "a\nb\nc", "c"},
      {"one line", "only\n", "only\n"},
      {"two lines", "a\nsecond line is long\n", "second line is "},
      {"empty file leaves the earlier date", "", "(earlier)"},
      {"Ctrl-Z first",
       "\x1a"
       "a\nb\nc\n",
       "(earlier)"},
      {"Ctrl-Z in the second line",
       "a\nb\x1a"
       "c\nd\n",
       "b"},
      {"carriage returns only make no line", "a\n\r\r", "a\n"},
      {"carriage returns dropped", "a\r\nb\r\nc\r\r\n", "c\n"},
      {"a zero byte ends the text", "a\nb\nc\0d\n"s, "c"},
      {"a zero byte alone is a line", "a\n\0"s, ""},
      {"header lines are never matched", "JOHN on\nJOHN on\nJOHN on\n",
       "JOHN on\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"JOHN"};
    in.log = c.log;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.first_date, c.first_date);
    EXPECT_EQ(got.results[0], nf);
  }
}

TEST(log_scanner, read_error_ends_the_file_with_a_message) {
  std::string log = header + "12/03/95 10:00 JOHN on\n13/03/95 10:00 JOHN on\n";
  struct case_ {
    const char* name;
    std::size_t fail_at;
    std::string result;
    std::string first_date;
  } cases[] = {
      {"the line being read is dropped", log.size() - 3, "12/03/95 10:00",
       header_date},
      {"after a whole line", log.size(), "13/03/95 10:00", header_date},
      {"in the header", 5, nf, "(earlier)"},
      {"at once", 0, nf, "(earlier)"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"JOHN"};
    in.log = log;
    in.fail_read_at = c.fail_at;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.output,
              "Reading /LOGS/f.log...\nError reading log_file: f.log\n");
    EXPECT_EQ(got.results[0], c.result);
    EXPECT_EQ(got.first_date, c.first_date);
  }
}

TEST(log_scanner, read_error_past_a_ctrl_z_is_past_the_end) {
  std::string lines;
  while (lines.size() < 3 * scan_block_size) lines += "13/03/95 JOHN on\n";
  scan_input in;
  in.modifier = "on";
  in.names = {"JOHN"};
  in.read_chunk = scan_block_size;
  for (const std::string& after : {std::string("\x1a"), "\x1a\n" + lines}) {
    SCOPED_TRACE(after.size());
    // Helpers find a Ctrl-Z only after the next blocks have been read.
    in.log = header + "1 JOHN on\n" + after + lines;
    in.fail_read_at = 2 * scan_block_size;
    scan_outcome got = run_reference_scan(in);
    EXPECT_EQ(got.output, "Reading /LOGS/f.log...\n");
    EXPECT_EQ(got.results[0], "1 JOHN on\n");
    for (reported_size said : sizes_said) {
      in.size_said = said;
      for (int helpers : {0, 3})
        EXPECT_EQ(describe(run_block_scan(in, scan_block_size, helpers)),
                  describe(got))
            << "helpers " << helpers << ", size said " << describe(said);
    }
    in.size_said = reported_size::truth;
  }
}

// Guards the Ctrl-Z test in a block's unfinished last line: without it the
// file reads on past its end, into a read error or into later lines.
TEST(log_scanner,
     a_ctrl_z_in_the_unfinished_line_a_block_ends_with_ends_the_file) {
  std::string lines = header;
  for (int i = 0; i < 6; ++i)
    lines += "1" + std::to_string(i) + "/03/95 10:00 JOHN on\n";
  // The tenth line, unfinished: its Ctrl-Z ends the file.
  lines += "20/03/95 10:00 MARY on\x1a";
  struct case_ {
    const char* name;
    std::string after;
    std::size_t fail_at;
  } cases[] = {
      {"reads past the Ctrl-Z fail", "", lines.size()},
      {"lines after the Ctrl-Z", "21/03/95 JOHN on\n22/03/95 MARY on\n",
       std::string::npos},
      {"lines after it, then a read error",
       "21/03/95 JOHN on\n22/03/95 MARY on\n", lines.size() + 5},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"JOHN", "MARY"};
    in.log = lines + c.after;
    in.fail_read_at = c.fail_at;
    scan_outcome want = run_reference_scan(in);
    ASSERT_EQ(want.output, "Reading /LOGS/f.log...\n");
    ASSERT_EQ(want.results,
              (std::vector<std::string>{"15/03/95 10:00", "20/03/95 10:00"}));
    // Every block size, so that a block ends at the Ctrl-Z or just past it.
    for (reported_size said : sizes_said) {
      in.size_said = said;
      for (std::size_t size = 1; size <= in.log.size() + 1; ++size)
        for (int helpers : {0, 2})
          ASSERT_EQ(describe(run_block_scan(in, size, helpers)), describe(want))
              << "block " << size << ", helpers " << helpers << ", size said "
              << describe(said);
    }
  }
}

TEST(log_scanner, a_file_that_cannot_be_opened_changes_nothing) {
  scan_input in;
  in.modifier = "on";
  in.names = {"JOHN"};
  in.missing = true;
  scan_outcome got = expect_scanners_agree(in);
  EXPECT_EQ(got.output, "Cannot open log_file: f.log\n");
  EXPECT_EQ(got.first_date, "(earlier)");
  EXPECT_EQ(got.results[0], nf);
}

namespace {

// Every log up to a few bytes long over the bytes that matter: the names'
// and the modifier's letters, a digit, '/', space, CR, LF, Ctrl-Z, zero;
// each after `prefix`.
void expect_agreement_on_every_short_log(const std::string& prefix,
                                         bool word_and_case = false) {
  const std::string alphabet = "ab1/ \r\n\x1a\0"s;
  struct config {
    std::string modifier;
    std::vector<std::string> names;
    bool month_filter;
    std::size_t longest;  // every log up to this length
    bool word = false;
    bool ignore_case = false;
  };
  const std::vector<config> plain = {
      {"a", {"ba", "b", "1/", "a"}, false, 5},
      {"", {"a", "", "1"}, true, 4},
  };
  const std::vector<config> with_options = {
      // The digit is a word byte, '/' and space are not; the capitals
      // match only in any case.
      {"", {"ab", "a", "B1", "", "1"}, false, 4, true, false},
      {"A", {"b", "Ba", "a"}, false, 4, true, true},
      {"B", {"A", "ab", "1/"}, true, 4, false, true},
  };
  const std::vector<config>& configs = word_and_case ? with_options : plain;
  // The kernel is switched per log; the best, the one the program uses, is
  // the last, left in place at the end.
  std::vector<std::string> kernels = search_kernels();
  std::reverse(kernels.begin(), kernels.end());
  for (const config& c : configs) {
    scan_input in;
    in.modifier = c.modifier;
    in.names = c.names;
    in.month_filter = c.month_filter;
    in.month_to_check = 1;
    in.word = c.word;
    in.ignore_case = c.ignore_case;
    std::vector<std::size_t> digits;
    std::vector<std::string> logs;  // scanned again as lists of files
    int failures = 0;
    for (;;) {
      in.log = prefix;
      for (std::size_t d : digits) in.log += alphabet[d];
      logs.push_back(in.log);
      scan_outcome want = run_reference_scan(in);
      // 64 holds each of these logs in one block, as the real size does,
      // without a megabyte to allocate for every run.
      for (const std::string& kernel : kernels) {
        use_search_kernel(kernel);
        for (std::size_t size : {1, 3, 64}) {
          scan_outcome got = run_block_scan(in, size, 0);
          if (got.results != want.results ||
              got.first_date != want.first_date || got.output != want.output) {
            ADD_FAILURE() << "kernel " << kernel << ", block " << size << "\n"
                          << describe(in) << "\nwant " << describe(want)
                          << "\ngot  " << describe(got);
            if (++failures == 5) {
              use_search_kernel(kernels.back());
              return;
            }
          }
        }
      }
      // The next string: count in base alphabet.size().
      std::size_t i = 0;
      while (i < digits.size() && ++digits[i] == alphabet.size())
        digits[i++] = 0;
      if (i == digits.size()) {
        if (digits.size() == c.longest) break;
        digits.push_back(0);
      }
    }
    // The same logs as files of one run, many in flight on helpers: each
    // file's first date and stamps must land in file order.
    for (std::size_t from = 0; from < logs.size(); from += 2000) {
      std::vector<std::string> part(
          logs.begin() + from,
          logs.begin() + std::min(logs.size(), from + 2000));
      scan_outcome want = run_reference_files_scan(part, in);
      for (int helpers : {1, 6}) {
        scan_outcome got = run_files_scan(part, in, 3, helpers);
        ASSERT_EQ(describe(got), describe(want))
            << "files " << from << " on, helpers " << helpers;
      }
    }
  }
}

}  // namespace

// Two tests, one with a header before the short log, so that they run side
// by side.
TEST(log_scanner, agrees_with_the_reference_on_every_short_log) {
  expect_agreement_on_every_short_log("");
}

TEST(log_scanner, agrees_with_the_reference_on_every_short_log_after_a_header) {
  expect_agreement_on_every_short_log("h\nh\nh\n");
}

TEST(log_scanner, agrees_with_the_reference_on_every_short_log_with_w_and_i) {
  expect_agreement_on_every_short_log("h\nh\nh\n", true);
}

namespace {

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0,
                                                         from.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, double p) {
  return std::bernoulli_distribution(p)(rng);
}

// A log line as activity logs have them, often with a name and the
// modifier, sometimes cut short, stretched long or sprinkled with control
// bytes.
std::string random_line(std::mt19937& rng, const scan_input& in) {
  static const std::vector<std::string> days = {"12", "1", " 3", "03", "+5"};
  static const std::vector<std::string> months = {"03", "3",     " 3", "12",
                                                  "13", "65539", "x"};
  static const std::vector<std::string> words = {
      "x", "logged", "off", "14400", "/", "N", "o", "S", " ", "SMITH"};
  std::string line;
  if (chance(rng, 0.8))
    line = pick(rng, days) + "/" + pick(rng, months) + "/95 10:52 ";
  int tokens = std::uniform_int_distribution<int>(0, 5)(rng);
  for (int i = 0; i < tokens; ++i) {
    int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    if (kind == 0 && !in.names.empty())
      line += pick(rng, in.names);
    else if (kind == 1)
      line += in.modifier;
    else
      line += pick(rng, words);
    if (chance(rng, 0.5)) line += ' ';
  }
  if (chance(rng, 0.2))
    line.resize(std::uniform_int_distribution<std::size_t>(12, 16)(rng), '.');
  if (chance(rng, 0.03)) {
    std::string filler(10000, 'x');
    std::size_t at =
        std::uniform_int_distribution<std::size_t>(0, line.size())(rng);
    line.insert(at, filler);
  }
  static const std::string specials = "\r\r\r\0\x1a"s;
  int sprinkle = chance(rng, 0.15) ? 1 + chance(rng, 0.3) : 0;
  for (int i = 0; i < sprinkle; ++i) {
    char c = specials[std::uniform_int_distribution<std::size_t>(
        0, specials.size() - (chance(rng, 0.2) ? 1 : 2))(rng)];
    line.insert(std::uniform_int_distribution<std::size_t>(0, line.size())(rng),
                1, c);
  }
  double end = std::uniform_real_distribution<double>(0, 1)(rng);
  return line + (end < 0.65 ? "\n" : end < 0.95 ? "\r\n" : "");
}

scan_input random_scan_input(std::mt19937& rng) {
  static const std::vector<std::string> modifiers = {
      "on", "on", "", "o", "ON", "/", "logged on", "3/", "N o", "52 "};
  static const std::vector<std::string> pool = {
      "JOHN", "JOHN SMITH", "SMITH", "MARY",         "MARY JONES", "ON",
      "on",   "",           "03",    "3/9",          "12/0",       "1",
      "/",    " ",          "N ",    "JOHN SMITH X", "A",          "10:5"};
  scan_input in;
  in.modifier = pick(rng, modifiers);
  int count = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < count; ++i) in.names.push_back(pick(rng, pool));
  in.month_filter = chance(rng, 0.4);
  in.month_to_check = pick(rng, std::vector<int>{3, 12, 13, 1});
  int lines = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < lines; ++i) in.log += random_line(rng, in);
  if (chance(rng, 0.1))
    in.fail_read_at =
        std::uniform_int_distribution<std::size_t>(0, in.log.size())(rng);
  in.read_chunk = pick(rng, std::vector<std::size_t>{1, 5, 4096, 4096});
  return in;
}

// The same log with -w, -i or both, its letters in mixed case and word
// bytes ('_', a digit, a letter) or a byte past ASCII stuck to some names.
scan_input with_word_and_case(std::mt19937& rng, scan_input in) {
  int options = std::uniform_int_distribution<int>(1, 3)(rng);
  in.word = options & 1;
  in.ignore_case = options & 2;
  auto mix_case = [&](std::string& text) {
    for (char& c : text)
      if (std::isalpha(static_cast<unsigned char>(c)) && chance(rng, 0.3))
        c = static_cast<char>(c ^ 0x20);
  };
  mix_case(in.log);
  for (std::string& name : in.names) mix_case(name);
  mix_case(in.modifier);
  static const std::string stuck = "_7x\xe9";
  for (std::size_t at = 0; (at = in.log.find(' ', at)) != std::string::npos;
       ++at)
    if (chance(rng, 0.1))
      in.log[at] = stuck[std::uniform_int_distribution<std::size_t>(
          0, stuck.size() - 1)(rng)];
  return in;
}

bool same(const scan_outcome& a, const scan_outcome& b) {
  return a.output == b.output && a.first_date == b.first_date &&
         a.results == b.results;
}

}  // namespace

namespace {

void expect_agreement_on_random_logs(bool word_and_case) {
  // Ends on the best kernel, the one the program uses.
  std::vector<std::string> kernels = search_kernels();
  std::reverse(kernels.begin(), kernels.end());
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    scan_input in = random_scan_input(rng);
    if (word_and_case) in = with_word_and_case(rng, in);
    scan_outcome want = run_reference_scan(in);
    struct variant {
      std::size_t block_size;
      int helpers;
    } variants[] = {{1, 0},  {2, 0}, {3, 0}, {7, 0}, {scan_block_size, 0},
                    {64, 3}, {7, 2}};
    for (const std::string& kernel : kernels) {
      use_search_kernel(kernel);
      for (const variant& v : variants) {
        // Tiny blocks handed between threads cost a wake-up each: a few
        // seeds are enough for them.
        if (v.helpers > 0 && seed % 10 != 0) continue;
        scan_outcome got = run_block_scan(in, v.block_size, v.helpers);
        if (!same(got, want)) {
          ADD_FAILURE() << "seed " << seed << ", kernel " << kernel
                        << ", block " << v.block_size << ", helpers "
                        << v.helpers << "\n"
                        << describe(in) << "\nwant " << describe(want)
                        << "\ngot  " << describe(got);
          use_search_kernel(kernels.back());
          return;
        }
      }
    }
  }
}

}  // namespace

TEST(log_scanner, agrees_with_the_reference_on_random_logs) {
  expect_agreement_on_random_logs(false);
}

TEST(log_scanner, agrees_with_the_reference_on_random_logs_with_w_and_i) {
  expect_agreement_on_random_logs(true);
}

// Several blocks of the real size, scanned by helpers while the next is
// read, give what one thread gives and what the reference gives.
TEST(log_scanner, helpers_apply_blocks_in_file_order) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(seed);
    scan_input in = random_scan_input(rng);
    in.fail_read_at = std::string::npos;
    in.read_chunk = scan_block_size;
    in.names = {"JOHN", "MARY", "SMITH", "03", "ON"};
    in.modifier = "on";
    in.log = header;
    while (in.log.size() < 3 * scan_block_size) {
      std::string line = random_line(rng, in);
      if (line.find('\x1a') == std::string::npos) in.log += line;
    }
    in.log += "01/03/95 00:00 the last JOHN on\n";
    scan_outcome want = run_reference_scan(in);
    EXPECT_EQ(want.results[0], "01/03/95 00:00");
    for (int helpers : {0, 1, 3})
      EXPECT_EQ(describe(run_block_scan(in, scan_block_size, helpers)),
                describe(want))
          << "seed " << seed << ", helpers " << helpers;
  }
}
