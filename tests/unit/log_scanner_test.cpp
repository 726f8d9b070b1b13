/*
 * Runs the log scanner over small hand-made logs, exhaustively enumerated short ones and seeded
 * random ones, and requires it to give what a simple reference scan gives. Each test fills a
 * scan_input and gets a scan_outcome from run_reference_scan. The same input then goes through
 * run_block_scan, or run_files_scan for several logs, at different block sizes, helper counts and
 * search kernels. Table-driven tests also check the returned outcome against literal values, so an
 * error shared by the reference and the scanner shows up too. The chosen search kernel and the TZ
 * variable outlive a single scan, so tests that change them put them back.
 */
#include "log_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "each_kernel.h"
#include "scan_compare.h"

using namespace std::string_literals;

namespace {

const std::string nf = not_found;
const std::string header = "Sysop log\n---\n01/03/95 00:00 opened\n";
// The third header line cut to 15 characters, one more than the 14 of a dos stamp, hence the space
// at its end.
const std::string header_date = "01/03/95 00:00 ";
// The tiny sizes put block edges inside names, stamps and line ends, so that a line is carried
// over several blocks; the last one is the size in real use.
const std::size_t block_sizes[] = {1, 2, 3, 7, scan_block_size};
const reported_size sizes_said[] = {reported_size::truth, reported_size::zero,
                                    reported_size::half, reported_size::twice};

// Every block size, with no helper, one and several, on every search kernel,
// whatever size opening says the file has, with and without the lines a
// JSON report wants, must give what the reference gives; returns the
// reference's outcome with them for the caller's own checks. A size said
// too small guards the reading on past it: without, a scan hangs.
scan_outcome expect_scanners_agree(const scan_input& in) {
  // Holds the outcome of the second round, the one with json set, so callers can also check the
  // sightings. The loop order matters only in that both rounds run before the return.
  scan_outcome want_json;
  for (bool json : {false, true}) {
    // The copy's json is overwritten here and its size_said further down, so whatever a caller
    // sets in those two fields has no effect.
    scan_input asked = in;
    asked.json = json;
    // One reference outcome serves all the runs of this round: 4 said sizes, 5 block sizes and 3
    // helper counts make 60 comparisons for each kernel, and twice that over both rounds.
    scan_outcome want = run_reference_scan(asked);
    on_each_search_kernel([&] {
      for (reported_size said : sizes_said) {
        scan_input told = asked;
        told.size_said = said;
        for (std::size_t size : block_sizes) {
          for (int helpers : {0, 1, 4}) {
            // Names the combination in a failure message; without it the nested loops would not
            // show which of the runs differed.
            SCOPED_TRACE("block " + std::to_string(size) + ", helpers " +
                         std::to_string(helpers) + ", size said " +
                         describe(said) + (json ? ", json" : ""));
            // Compares the outcomes as text, so that a failure prints both in full.
            EXPECT_EQ(describe(run_block_scan(told, size, helpers)),
                      describe(want));
          }
        }
      }
    });
    if (json) want_json = want;
  }
  return want_json;
}

}  // namespace

// The first name in table order that is found in a line with the modifier takes the line. The line
// is then cut to its 14-character stamp, and a later name counts only if both it and the modifier
// lie within that stamp. With names JOHN and 03/95, the line "12/03/95 10:00 JOHN on" gives 03/95
// nothing for the modifier "on", but gives it the stamp for the modifier "10:". An empty name is
// found in any line with the modifier.
TEST(log_scanner, follows_the_matching_rules) {
  struct case_ {
    const char* name;
    std::string modifier;
    std::vector<std::string> names;
    std::string body;  // after the header
    // One result per name, in the order of `names`. The line end counts towards the 14 characters:
    // "12345678 B on" is 13 long and keeps its line feed, while "123456789 C on" is 14 long and
    // loses it.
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
    // A fresh input for each case, so no setting leaks into the next one. Format and month filter
    // stay at their defaults, under which the header rule holds.
    scan_input in;
    in.modifier = c.modifier;
    in.names = c.names;
    in.log = header + c.body;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.results, c.results);
    // The same for each case, since the header alone decides it and no body line may change it.
    EXPECT_EQ(got.first_date, header_date);
    EXPECT_EQ(got.output, "Reading /LOGS/f.log...\n");
  }
}

// With `word` set, the bytes on either side of a name must not be a letter, a digit or '_'; the
// start and end of the text also pass. The test applies to the name as given: " eve" fails in "x
// eve", where an 'x' stands before its space, and passes in "x  eve". In the cut stamp of
// "12/03/95 10:00X JOHN" the name "10:00" is a word, because the X is gone, but "10:0" is not.
TEST(log_scanner, matches_whole_words_and_any_case) {
  struct case_ {
    const char* name;
    // Applies to names only: the modifier "on" is still found inside "gone".
    bool word;
    // Applies to the names and the modifier, and only to ASCII letters. '[' and '{', like '@' and
    // '`', differ by just the bit 0x20 that separates upper and lower case, so a fold that flipped
    // this bit in any byte would wrongly match "a[" with "A{".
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

// The month is the second number at the line's start: a number, a '/' directly after it, then
// another number. White space and one sign may precede each number, so "12/ 03" reads as month 3
// while "12 /03" reads as none. The overflow cases use 65539, which is 65536 + 3, and 4294967299,
// which is 2^32 + 3: either would pass as March if the value wrapped.
TEST(log_scanner, counts_only_lines_of_the_month) {
  struct case_ {
    const char* name;
    int month;
    std::string line;
    // Whether the name A gets this line's stamp; if not, it stays not found, because no other line
    // after the header could give it one.
    bool counts;
  } cases[] = {
      {"day then month", 3, "12/03/95 A on\n", true},
      {"month then day", 3, "03/12/95 A on\n", false},
      {"space before the slash reads no month", 3, "12 /03/95 A on\n", false},
      {"space after the slash", 3, "12/ 03/95 A on\n", true},
      {"leading white space and one digit", 3, "  12/3/95 A on\n", true},
      {"signs", 3, "-12/+3/95 A on\n", true},
      {"a negative month is not its number", 3, "12/-3/95 A on\n", false},
      {"a negative month compares as one", -3, "12/-3/95 A on\n", true},
      {"a sign alone is no number", 3, "12/+ 3/95 A on\n", false},
      {"tabs, line feed-like bytes and CRs skipped", 3,
       "\t\v\f12/\t\f\v3 A on\n", true},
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
    // A stamp is the first 14 characters, or the whole line with its line end when it is shorter:
    // "1/3 A on" and its line feed make 9 characters and are kept whole.
    std::string stamp =
        c.line.substr(0, std::min<std::size_t>(14, c.line.size()));
    EXPECT_EQ(got.results[0], c.counts ? stamp : nf);
  }
}

// The second line has J, the modifier and, within its stamp, both of the other names. As its month
// is 4 and not 3, it must give none of them a stamp, not even through the cut rule.
TEST(log_scanner, a_line_of_another_month_still_cuts_and_counts_for_none) {
  scan_input in;
  in.modifier = "/";
  in.names = {"J", "04/95", "12/04"};
  in.month_filter = true;
  in.month_to_check = 3;
  // Also guards against carrying a month over from an earlier line.
  in.log = header + "12/03/95 10:00 J\n12/04/95 10:00 J\nx/03 J\n";
  scan_outcome got = expect_scanners_agree(in);
  // J matches both dated lines, so "12/04/95 10:00" here would mean that the month test had been
  // passed over.
  EXPECT_EQ(got.results, (std::vector<std::string>{"12/03/95 10:00", nf, nf}));
}

// Each header line read replaces the first date until the third has been read, so a shorter file
// ends with its last line's text. The text is cut to 15 characters and keeps its line end if that
// fits. A log without any line leaves "(earlier)", the value held before the scan. Bytes that are
// all carriage returns make no line, but a lone zero byte makes one with empty text.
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
    // None of these logs has a fourth line with JOHN; the last case has JOHN in each of the three
    // header lines, which must not count.
    EXPECT_EQ(got.results[0], nf);
  }
}

// In auto the first line is already matched, and a stamp is the whole timestamp a line starts
// with: 15 characters for "Dec 23 10:50:17", 32 for the ISO form with fraction and zone. A line
// without a timestamp falls back to its first 14 characters. The first date comes from the first
// line with a time, or from the first line if no line has one.
TEST(log_scanner, auto_format_matches_every_line_and_keeps_whole_timestamps) {
  // Shared by the 1-line and 4-line cases. Under the dos rules the first three lines would be a
  // header and only dave could be found.
  const std::string syslog =
      "Dec 23 10:50:17 host sshd[1]: Accepted password for alice\n"
      "Dec 23 10:51:02 host sshd[2]: Accepted password for bob\n"
      "Dec 23 10:52:40 host sshd[3]: Accepted password for carol\n"
      "Dec 23 10:53:05 host sshd[4]: Accepted password for dave\n";
  struct case_ {
    const char* name;
    std::string log;
    std::vector<std::string> results;  // alice, bob, carol, dave
    std::string first_date;
  } cases[] = {
      {"a 1-line log",
       syslog.substr(0, syslog.find('\n') + 1),
       {"Dec 23 10:50:17", nf, nf, nf},
       "Dec 23 10:50:17"},
      {"a 4-line log",
       syslog,
       {"Dec 23 10:50:17", "Dec 23 10:51:02", "Dec 23 10:52:40",
        "Dec 23 10:53:05"},
       "Dec 23 10:50:17"},
      {"a 4-line log with a header: its lines are lines like the others",
       "Sysop log\n---\n01/03/95 00:00 opened alice Accepted\n"
       "12/03/95 10:00 bob Accepted\n",
       {"01/03/95 00:00", "12/03/95 10:00", nf, nf},
       // The first date is the first line with a time.
       "01/03/95 00:00"},
      {"a 1-line header alone",
       "01/03/95 00:00 opened\n",
       {nf, nf, nf, nf},
       "01/03/95 00:00"},
      {"ISO with a fraction and a zone, then with a space",
       "2026-12-23T11:16:00.123456+00:00 host sshd: Accepted alice\n"
       "2026-12-23 11:17:00 host sshd: Accepted bob\n"
       "2026/12/23 11:18 host sshd: Accepted carol\n",
       {"2026-12-23T11:16:00.123456+00:00", "2026-12-23 11:17:00",
        "2026/12/23 11:18", nf},
       "2026-12-23T11:16:00.123456+00:00"},
      {"no timestamp: the first 14 characters, a short line whole",
       "host sshd: Accepted alice\nAccepted bob\n",
       {"host sshd: Acc", "Accepted bob\n", nf, nf},
       "host sshd: Acc"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "Accepted";
    in.names = {"alice", "bob", "carol", "dave"};
    in.format = log_format::auto_detect;
    // No header is put in front, unlike in the dos tests: in auto its lines would be searched and
    // would supply the first date.
    in.log = c.log;
    scan_outcome got = expect_scanners_agree(in);
    EXPECT_EQ(got.results, c.results);
    EXPECT_EQ(got.first_date, c.first_date);
  }
}

// After the first name takes a line, the later ones are searched in the timestamp at its real
// width. "10:50:17" ends exactly at the 15th character and is found; "10:50:17 h" runs past it and
// is not.
TEST(log_scanner, auto_format_cuts_at_the_stamps_width) {
  struct case_ {
    const char* name;
    std::vector<std::string> names;
    std::string line;
    std::vector<std::string> results;
  } cases[] = {
      {"a 15-character stamp",
       {"alice", "23 10:50:1", "10:50:17", "10:50:17 h"},
       "Dec 23 10:50:17 host: alice\n",
       {"Dec 23 10:50:17", "Dec 23 10:50:17", "Dec 23 10:50:17", nf}},
      {"a 32-character stamp",
       {"alice", "+00:00", "123456", "+00:00 h"},
       "2026-12-23T11:16:00.123456+00:00 host: alice\n",
       {"2026-12-23T11:16:00.123456+00:00", "2026-12-23T11:16:00.123456+00:00",
        "2026-12-23T11:16:00.123456+00:00", nf}},
      {"a name within the stamp, first in the table",
       {"12-23", "alice"},
       "2026-12-23T11:16:00Z host: alice\n",
       {"2026-12-23T11:16:00Z", nf}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    // A ':' lies within each of these timestamps, so the modifier survives the cut and the result
    // depends on the name alone.
    in.modifier = ":";
    in.names = c.names;
    in.format = log_format::auto_detect;
    in.log = c.line;
    EXPECT_EQ(expect_scanners_agree(in).results, c.results);
  }
}

// The month comes from the timestamp in whatever form it has, be it a number or a name. "12/23/26
// 11:16" is no timestamp, since 23 is no month, so it is read the dos way, gives month 23 and does
// not count for 12. "2026-12-23" without a time is no timestamp either, and the dos way finds no
// '/' after its first number.
TEST(log_scanner, auto_format_reads_the_month_of_the_timestamp) {
  struct case_ {
    std::string line;
    std::string stamp;  // empty: the line does not count
  } cases[] = {
      {"2026-12-23T11:16:00Z A on\n", "2026-12-23T11:16:00Z"},
      {"2026-11-23T11:16:00Z A on\n", ""},
      {"2026/12/23 11:16 A on\n", "2026/12/23 11:16"},
      {"2026/11/23 11:16 A on\n", ""},
      {"Dec 23 11:16:00 A on\n", "Dec 23 11:16:00"},
      {"Nov 23 11:16:00 A on\n", ""},
      {"23/12/26 11:16 A on\n", "23/12/26 11:16"},
      {"23/11/26 11:16 A on\n", ""},
      // No timestamp: read as dos reads it.
      {"5/12 A on\n", "5/12 A on\n"},
      {"12/23/26 11:16 A on\n", ""},
      {"2026-12-23 A on\n", ""},
      {"x 23/12 A on\n", ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.line);
    scan_input in;
    in.modifier = "on";
    in.names = {"A"};
    in.month_filter = true;
    // December occurs in each form in the table, beside a November twin that must fail.
    in.month_to_check = 12;
    in.format = log_format::auto_detect;
    in.log = c.line;
    EXPECT_EQ(expect_scanners_agree(in).results[0],
              c.stamp.empty() ? nf : c.stamp);
  }
}

// The flag says that a month was read, not that it was the right one: "12/04/95" sets it although
// the filter asks for 3. Only lines that reach the month test can set it, so a date in the header,
// or in a line lacking the modifier or the name, leaves it false.
TEST(log_scanner, notes_whether_the_month_test_read_a_month) {
  struct case_ {
    const char* name;
    log_format format;
    std::string log;
    bool month_read;
  } cases[] = {
      {"dos: syslog lines", log_format::dos,
       header + "Dec 23 11:16:00 A on\nDec 24 11:16:00 A on\n", false},
      {"dos: a line of another month", log_format::dos,
       header + "12/04/95 A on\n", true},
      {"dos: a line of the month", log_format::dos, header + "12/03/95 A on\n",
       true},
      {"dos: a date in a line without the modifier", log_format::dos,
       header + "12/03/95 A off\n", false},
      {"dos: a date in a line without a name", log_format::dos,
       header + "12/03/95 B on\n", false},
      {"dos: a date in the header only", log_format::dos,
       "12/03/95 A on\n12/03/95 A on\n12/03/95 A on\n", false},
      {"auto: syslog lines of another month", log_format::auto_detect,
       "Nov 23 11:16:00 A on\n", true},
      {"auto: a first line of the month", log_format::auto_detect,
       "2026-03-01 10:00 A on\n", true},
      {"auto: no timestamp, no date", log_format::auto_detect,
       "host: A on\n2026-03-01 A on\n", false},
      {"auto: a line arriving in pieces", log_format::auto_detect,
       "x\nMar 23 11:16:00 A\r on\n", true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"A"};
    in.month_filter = true;
    in.month_to_check = 3;
    in.format = c.format;
    in.log = c.log;
    EXPECT_EQ(expect_scanners_agree(in).month_read, c.month_read);
  }
}

// The dos stamp is always 14 characters, so "2026-12-24T15:30:00Z" becomes "2026-12-24T15:" and
// "Dec 24 15:30:00" loses its last digit, while "24/12/26 15:30" fits exactly. The flag is set
// only by a line that gives an entry its stamp, and one such line anywhere in the log is enough.
TEST(log_scanner, notes_a_line_whose_timestamp_the_dos_stamp_cuts) {
  struct case_ {
    const char* name;
    log_format format;
    bool month_filter;
    std::string log;
    bool cut;
  } cases[] = {
      {"an ISO line", log_format::dos, false,
       header + "2026-12-24T15:30:00Z A on\n", true},
      {"an ISO line without seconds", log_format::dos, false,
       header + "2026-12-24 15:30 A on\n", true},
      {"a syslog line", log_format::dos, false,
       header + "Dec 24 15:30:00 host A on\n", true},
      {"a dos line", log_format::dos, false,
       header + "24/12/26 15:30 A on\n", false},
      {"a date alone", log_format::dos, false, header + "2026-12-24 A on\n",
       false},
      {"an ISO line without the modifier", log_format::dos, false,
       header + "2026-12-24T15:30:00Z A off\n", false},
      {"ISO lines in the header only", log_format::dos, false,
       "2026-12-24T15:30:00Z A on\n2026-12-24T15:30:00Z A on\n"
       "2026-12-24T15:30:00Z A on\n",
       false},
      {"an ISO line arriving in pieces", log_format::dos, false,
       header + "2026-12-24T15:30:00Z A\r on\n", true},
      {"an ISO line after a dos line", log_format::dos, false,
       header + "24/12/26 15:30 A on\n2026-12-24T15:31:00Z x A on\n", true},
      {"an ISO line whose month the dos test cannot read", log_format::dos,
       true, header + "2026-03-24T15:30:00Z A on\n", false},
      {"auto reads it whole", log_format::auto_detect, false,
       "2026-12-24T15:30:00Z A on\n", false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"A"};
    in.format = c.format;
    in.month_filter = c.month_filter;
    // Read only where the filter is on. The line there is of March, so it fails because the dos
    // test can read no month in it, not because the month differs.
    in.month_to_check = 3;
    in.log = c.log;
    EXPECT_EQ(expect_scanners_agree(in).timestamp_cut, c.cut);
  }
}

// A read error keeps what whole lines gave before it and adds one message. An unfinished line is
// given up, unlike at a normal end of file: after an error 5 bytes in, "Sysop" does not become the
// first date, though a log that simply ended there would give it.
TEST(log_scanner, read_error_ends_the_file_with_a_message) {
  std::string log = header + "12/03/95 10:00 JOHN on\n13/03/95 10:00 JOHN on\n";
  struct case_ {
    const char* name;
    // Offset in the log at which reading fails. With log.size() all bytes arrive and the read that
    // would have found the end fails, so the last line still counts.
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
    // The error message follows the "Reading" line, because the file was opened successfully
    // before the failure.
    EXPECT_EQ(got.output,
              "Reading /LOGS/f.log...\nError reading log_file: f.log\n");
    EXPECT_EQ(got.results[0], c.result);
    EXPECT_EQ(got.first_date, c.first_date);
  }
}

TEST(log_scanner, read_error_past_a_ctrl_z_is_past_the_end) {
  // At least three real blocks of lines, so the Ctrl-Z near the start and the failing read two
  // blocks in are far apart.
  std::string lines;
  while (lines.size() < 3 * scan_block_size) lines += "13/03/95 JOHN on\n";
  scan_input in;
  in.modifier = "on";
  in.names = {"JOHN"};
  // Reads fill whole blocks, so a scan with helpers really has read further by the time the Ctrl-Z
  // is found.
  in.read_chunk = scan_block_size;
  // The text after the short JOHN line either runs straight on from the Ctrl-Z or begins with a
  // line end first. JOHN stands in all the later lines, so reading any of them would replace the
  // expected stamp.
  for (const std::string& after : {std::string("\x1a"), "\x1a\n" + lines}) {
    SCOPED_TRACE(after.size());
    // Helpers find a Ctrl-Z only after the next blocks have been read.
    in.log = header + "1 JOHN on\n" + after + lines;
    // Far past the Ctrl-Z, which lies just after the header and one 10-byte line. The error must
    // not be reported, since the file has already ended there.
    in.fail_read_at = 2 * scan_block_size;
    scan_outcome got = run_reference_scan(in);
    // Checks the reference itself first; the comparisons below would otherwise pass if both scans
    // reported the error.
    EXPECT_EQ(got.output, "Reading /LOGS/f.log...\n");
    EXPECT_EQ(got.results[0], "1 JOHN on\n");
    for (reported_size said : sizes_said) {
      in.size_said = said;
      for (int helpers : {0, 3})
        EXPECT_EQ(describe(run_block_scan(in, scan_block_size, helpers)),
                  describe(got))
            << "helpers " << helpers << ", size said " << describe(said);
    }
    // Puts the field back for the next round, whose reference run reads the same input.
    in.size_said = reported_size::truth;
  }
}

// Guards the Ctrl-Z test in a block's unfinished last line: without it the
// file reads on past its end, into a read error or into later lines.
TEST(log_scanner,
     a_ctrl_z_in_the_unfinished_line_a_block_ends_with_ends_the_file) {
  std::string lines = header;
  // Stamps from 10/03 to 15/03, all for JOHN, so the last one before the Ctrl-Z line is 15/03.
  // With the three header lines this makes nine whole lines.
  for (int i = 0; i < 6; ++i)
    lines += "1" + std::to_string(i) + "/03/95 10:00 JOHN on\n";
  // The tenth line, unfinished: its Ctrl-Z ends the file.
  lines += "20/03/95 10:00 MARY on\x1a";
  struct case_ {
    const char* name;
    std::string after;
    // Offsets are counted from the start of the log: lines.size() is the first byte after the
    // Ctrl-Z, and npos means no read fails.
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
    // Assertions rather than expectations: if the reference is wrong, the hundreds of runs below
    // have nothing to be compared with.
    ASSERT_EQ(want.output, "Reading /LOGS/f.log...\n");
    ASSERT_EQ(want.results,
              (std::vector<std::string>{"15/03/95 10:00", "20/03/95 10:00"}));
    // Every block size, so that a block ends at the Ctrl-Z or just past it.
    for (reported_size said : sizes_said) {
      in.size_said = said;
      // Goes one past the log's length, so the last two sizes hold the whole log in one block,
      // exactly full and with a byte to spare.
      for (std::size_t size = 1; size <= in.log.size() + 1; ++size)
        for (int helpers : {0, 2})
          ASSERT_EQ(describe(run_block_scan(in, size, helpers)), describe(want))
              << "block " << size << ", helpers " << helpers << ", size said "
              << describe(said);
    }
  }
}

// A failed open prints its own message without a "Reading" line before it, and both the first date
// and the results keep the values they had before the scan.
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

// One search setup for the enumeration below. The work grows as a power of `longest`: over 9 bytes
// there are 66430 logs of up to 5 bytes but only 7381 of up to 4.
struct short_log_config {
  std::string modifier;
  std::vector<std::string> names;
  bool month_filter;
  std::size_t longest;  // every log up to this length
  // These two are last and have defaults, so that setups without them can leave them out of their
  // braces.
  bool word = false;
  bool ignore_case = false;
};

// Every log up to a few bytes long over the bytes that matter, each after
// `prefix`. In dos: the names' and the modifier's letters, a digit, '/',
// space, CR, LF, Ctrl-Z, zero. In auto, where the prefix begins a
// timestamp, the bytes that end it or go on with it.
void expect_agreement_on_every_short_log(const std::string& prefix,
                                         log_format format = log_format::dos,
                                         bool word_and_case = false) {
  // The s suffix is needed to keep the zero byte at the end, which would otherwise end the string:
  // 9 bytes for dos, 10 for auto.
  const std::string alphabet =
      format == log_format::dos ? "ab1/ \r\n\x1a\0"s : "a1./+Z\r\n\x1a\0"s;
  // The names contain one another and the modifier, so contained, overlapping and table-order
  // matches all turn up within a few bytes. The second setup has an empty modifier, and an empty
  // name in the middle of its table.
  std::vector<short_log_config> configs = {
      {"a", {"ba", "b", "1/", "a"}, false, 5},
      {"", {"a", "", "1"}, true, 4},
  };
  // ":0" and "0a" begin with bytes the timestamp prefixes end in, so these names can match across
  // the join of prefix and tail.
  if (format == log_format::auto_detect)
    configs = {{"a", {"1", "a", ":0", "0a"}, false, 4},
               {"", {"a", "", "1", "Z"}, true, 4}};
  // Replaces the setups chosen above whatever the format. The third one needs the month filter and
  // the case fold together: "1/1b" is of month 1, holds the modifier 'B' as 'b' and the name "1/".
  if (word_and_case)
    configs = {
        // The digit is a word byte, '/' and space are not; the capitals
        // match only in any case.
        {"", {"ab", "a", "B1", "", "1"}, false, 4, true, false},
        {"A", {"b", "Ba", "a"}, false, 4, true, true},
        {"B", {"A", "ab", "1/"}, true, 4, false, true},
    };
  // The kernel is switched per log; the best, the one the program uses, is
  // the last, left in place at the end.
  std::vector<std::string> kernels = search_kernels();
  std::reverse(kernels.begin(), kernels.end());
  for (const short_log_config& c : configs) {
    scan_input in;
    in.modifier = c.modifier;
    in.names = c.names;
    in.month_filter = c.month_filter;
    in.format = format;
    // In auto, the month of the prefixes' timestamps.
    in.month_to_check = format == log_format::dos ? 1 : 12;
    in.word = c.word;
    in.ignore_case = c.ignore_case;
    // Indexes into the alphabet, the fastest-changing first. It starts empty, so the first log is
    // the prefix alone.
    std::vector<std::size_t> digits;
    std::vector<std::string> logs;  // scanned again as lists of files
    int failures = 0;
    for (;;) {
      in.log = prefix;
      for (std::size_t d : digits) in.log += alphabet[d];
      // Kept for the runs over lists of files after the loop, which need all the logs of this
      // setup.
      logs.push_back(in.log);
      // With the lines a JSON report wants for every other log, so that
      // each block size sees both.
      in.json = logs.size() % 2 == 0;
      // Made once per log and compared with every kernel and block size, none of which may change
      // the outcome.
      scan_outcome want = run_reference_scan(in);
      // 64 holds each of these logs in one block, as the real size does,
      // without a megabyte to allocate for every run.
      for (const std::string& kernel : kernels) {
        // Set for each log and not just once per setup, so that all kernels see the same log while
        // its reference outcome is at hand.
        use_search_kernel(kernel);
        for (std::size_t size : {1, 3, 64}) {
          scan_outcome got = run_block_scan(in, size, 0);
          // Outcomes are compared directly, and turned into text only when they differ, since this
          // runs for each of the many thousand logs.
          if (!same_outcome(got, want)) {
            ADD_FAILURE() << "kernel " << kernel << ", block " << size << "\n"
                          << describe(in) << "\nwant " << describe(want)
                          << "\ngot  " << describe(got);
            // Five failures are enough to see a pattern; an error in a basic rule would otherwise
            // print a message for thousands of logs.
            if (++failures == 5) {
              // The early return skips the normal end of the loop, where the best kernel is the
              // one left set, so it has to be put back here.
              use_search_kernel(kernels.back());
              return;
            }
          }
        }
      }
      // The next string: count in base alphabet.size().
      std::size_t i = 0;
      // Adds one with carry: in base 9, {8, 0} becomes {0, 1}. The loop stops at the first digit
      // that does not wrap.
      while (i < digits.size() && ++digits[i] == alphabet.size())
        digits[i++] = 0;
      // All digits wrapped, or there were none: every log of this length is done. They are all
      // zero again, so one more digit gives the first log of the next length; after the last
      // length the enumeration ends.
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
      for (int helpers : {1, 6}) {
        // One helper runs without the report's lines and six run with them, so the reference has
        // to be made anew inside this loop.
        in.json = helpers == 6;
        scan_outcome want = run_reference_files_scan(part, in);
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
  // No prefix: most of these logs end within the first three lines, so this mainly covers the
  // first-date rule and the change from header to matched lines.
  expect_agreement_on_every_short_log("");
}

// The prefix uses up the three header lines, so all the enumerated bytes belong to lines that are
// matched.
TEST(log_scanner, agrees_with_the_reference_on_every_short_log_after_a_header) {
  expect_agreement_on_every_short_log("h\nh\nh\n");
}

// In auto, short logs alone, and after the start of each kind of
// timestamp: the bytes after it end the stamp at one width or another.
TEST(log_scanner, agrees_with_the_reference_on_every_short_auto_log) {
  expect_agreement_on_every_short_log("", log_format::auto_detect);
}

// The prefix stops before the last digit of the seconds. A tail of "1" completes a 19-character
// stamp, "1Z" one of 20, and other tails leave the time unfinished.
TEST(log_scanner, agrees_with_the_reference_on_every_short_iso_tail) {
  expect_agreement_on_every_short_log("2026-12-23T11:16:0",
                                      log_format::auto_detect);
}

TEST(log_scanner, agrees_with_the_reference_on_every_short_syslog_tail) {
  expect_agreement_on_every_short_log("x\nDec 23 11:16:0",
                                      log_format::auto_detect);
}

TEST(log_scanner, agrees_with_the_reference_on_every_short_log_with_w_and_i) {
  expect_agreement_on_every_short_log("h\nh\nh\n", log_format::dos, true);
}

namespace {

// `from` must not be empty, as size() - 1 would wrap round. The result refers into `from`; a
// caller passing a temporary list must copy the value within the same expression, as the ones
// below do.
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
  // Forms the month test has to read alike: one digit, a leading space or zero, a sign.
  static const std::vector<std::string> days = {"12", "1", " 3", "03", "+5"};
  // 65539 is 3 once cut to 16 bits, and "x" is no number at all.
  static const std::vector<std::string> months = {"03", "3",     " 3", "12",
                                                  "13", "65539", "x"};
  // Single letters and a space let tokens join into a name or modifier by chance: "N", " " and "o"
  // make the modifier "N o".
  static const std::vector<std::string> words = {
      "x", "logged", "off", "14400", "/", "N", "o", "S", " ", "SMITH"};
  // In auto, timestamps of every form, and some that just miss one.
  static const std::vector<std::string> timestamps = {
      "2026-12-23T11:16:00.123+01:00 ",
      "2026-03-01 10:52 ",
      "2026/03/01 10:52:07,5Z ",
      "Mar  1 10:52:07 ",
      "Dec 23 10:52:60 ",
      "2026-13-01T10:00 ",
      "2026-03-01T10:00:00. ",
      "2026-03-01T10:00:00+01 ",
      "Mar 32 10:52:07 ",
      "12/03/95 10:52 "};
  std::string line;
  // In auto 60% of the lines start with one of the timestamps, 32% with a dos date (80% of the
  // rest) and 8% with neither. In dos the first draw is skipped and 80% start with a date.
  if (in.format == log_format::auto_detect && chance(rng, 0.6))
    line = pick(rng, timestamps);
  else if (chance(rng, 0.8))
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
    // Only half of the tokens are followed by a space, so names and modifiers also run into their
    // neighbours.
    if (chance(rng, 0.5)) line += ' ';
  }
  // Cuts or pads the line to between 12 and 16 bytes, on both sides of the 14 characters of a dos
  // stamp and the 15 of the first date.
  if (chance(rng, 0.2))
    line.resize(std::uniform_int_distribution<std::size_t>(12, 16)(rng), '.');
  // A long run of filler at a random place can split a name or push it far behind the stamp; it
  // also makes a line that spans many small blocks.
  if (chance(rng, 0.03)) {
    std::string filler(10000, 'x');
    std::size_t at =
        std::uniform_int_distribution<std::size_t>(0, line.size())(rng);
    line.insert(at, filler);
  }
  // The carriage return is listed three times to make it the likeliest, and the suffix keeps the
  // zero byte.
  static const std::string specials = "\r\r\r\0\x1a"s;
  // 15% of the lines get one such byte, and 30% of those a second.
  int sprinkle = chance(rng, 0.15) ? 1 + chance(rng, 0.3) : 0;
  for (int i = 0; i < sprinkle; ++i) {
    // The upper bound leaves out the last entry, Ctrl-Z, four times in five. Kept this rare, it
    // does not end most logs after a few lines.
    char c = specials[std::uniform_int_distribution<std::size_t>(
        0, specials.size() - (chance(rng, 0.2) ? 1 : 2))(rng)];
    line.insert(std::uniform_int_distribution<std::size_t>(0, line.size())(rng),
                1, c);
  }
  double end = std::uniform_real_distribution<double>(0, 1)(rng);
  // 65% end in a line feed, 30% in a carriage return and line feed, and 5% in nothing, so that the
  // next line joins on.
  return line + (end < 0.65 ? "\n" : end < 0.95 ? "\r\n" : "");
}

scan_input random_scan_input(std::mt19937& rng,
                             log_format format = log_format::dos) {
  // "on" is listed twice to be picked more often. "52 " starts within the stamp "12/03/95 10:52"
  // and ends one byte past it, so it is found in the line but not in the cut stamp.
  static const std::vector<std::string> modifiers = {
      "on", "on", "", "o", "ON", "/", "logged on", "3/", "N o", "52 "};
  static const std::vector<std::string> pool = {
      "JOHN", "JOHN SMITH", "SMITH", "MARY",         "MARY JONES", "ON",
      "on",   "",           "03",    "3/9",          "12/0",       "1",
      "/",    " ",          "N ",    "JOHN SMITH X", "A",          "10:5"};
  scan_input in;
  in.format = format;
  in.modifier = pick(rng, modifiers);
  // From no names to 12, drawn with repeats, so empty tables and duplicate names occur as well.
  int count = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < count; ++i) in.names.push_back(pick(rng, pool));
  in.month_filter = chance(rng, 0.4);
  in.month_to_check = pick(rng, std::vector<int>{3, 12, 13, 1});
  int lines = std::uniform_int_distribution<int>(0, 40)(rng);
  // Comes after the format, names and modifier have been set, because random_line builds its lines
  // from them.
  for (int i = 0; i < lines; ++i) in.log += random_line(rng, in);
  // One log in ten fails at a random offset, from before the first byte to just after the last.
  if (chance(rng, 0.1))
    in.fail_read_at =
        std::uniform_int_distribution<std::size_t>(0, in.log.size())(rng);
  // Small chunks make reads return only part of a block; 4096 is listed twice, so half of the logs
  // are read in larger pieces.
  in.read_chunk = pick(rng, std::vector<std::size_t>{1, 5, 4096, 4096});
  return in;
}

// The same log with -w, -i or both, its letters in mixed case and word
// bytes ('_', a digit, a letter) or a byte past ASCII stuck to some names.
scan_input with_word_and_case(std::mt19937& rng, scan_input in) {
  // Two option bits, never both clear: 1 is whole words, 2 is any case, 3 is both.
  int options = std::uniform_int_distribution<int>(1, 3)(rng);
  in.word = options & 1;
  in.ignore_case = options & 2;
  // Flipping the bit 0x20 changes the case of an ASCII letter: 'A' is 0x41, 'a' is 0x61. The cast
  // to unsigned char is needed because isalpha is undefined for negative values.
  auto mix_case = [&](std::string& text) {
    for (char& c : text)
      if (std::isalpha(static_cast<unsigned char>(c)) && chance(rng, 0.3))
        c = static_cast<char>(c ^ 0x20);
  };
  mix_case(in.log);
  // The names and the modifier are mixed apart from the log, so many of their occurrences match
  // only when case is ignored.
  for (std::string& name : in.names) mix_case(name);
  mix_case(in.modifier);
  static const std::string stuck = "_7x\xe9";
  // Replaces spaces instead of inserting bytes, so the log keeps its length and a failing read
  // stays at the same place in it. "\xe9" is no word byte, so a name beside it is still a word.
  for (std::size_t at = 0; (at = in.log.find(' ', at)) != std::string::npos;
       ++at)
    if (chance(rng, 0.1))
      in.log[at] = stuck[std::uniform_int_distribution<std::size_t>(
          0, stuck.size() - 1)(rng)];
  return in;
}

}  // namespace

namespace {

void expect_agreement_on_random_logs(bool word_and_case) {
  // Ends on the best kernel, the one the program uses.
  std::vector<std::string> kernels = search_kernels();
  std::reverse(kernels.begin(), kernels.end());
  // The seeds past 300 read their logs in auto.
  for (unsigned seed = 1; seed <= 450; ++seed) {
    // Each seed starts its own generator, so the seed in a failure message is enough to build that
    // log again.
    std::mt19937 rng(seed);
    scan_input in = random_scan_input(
        rng, seed > 300 ? log_format::auto_detect : log_format::dos);
    in.json = seed % 2 == 0;
    if (word_and_case) in = with_word_and_case(rng, in);
    scan_outcome want = run_reference_scan(in);
    // Without helpers every size is run. With helpers there are just two small sizes, at which
    // even a short log is split into several blocks.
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
        // The first difference ends the whole test; the message has the input and both outcomes,
        // and the kernel is put back before returning.
        if (!same_outcome(got, want)) {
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
  // Seeds 1 and 2 make dos logs, 3 and 4 auto logs.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    scan_input in = random_scan_input(
        rng, seed > 2 ? log_format::auto_detect : log_format::dos);
    // Removes the read error random_scan_input may have set, which would end the scan before the
    // last line.
    in.fail_read_at = std::string::npos;
    in.read_chunk = scan_block_size;
    // A fixed table in place of the random one: JOHN comes first, so the last line goes to entry
    // 0, whose stamp is checked below.
    in.names = {"JOHN", "MARY", "SMITH", "03", "ON"};
    in.modifier = "on";
    in.month_to_check = 3;  // the last line's, where the filter is on
    in.log = header;
    // More than three real blocks, so that with three helpers several blocks can be in work at
    // once.
    while (in.log.size() < 3 * scan_block_size) {
      std::string line = random_line(rng, in);
      // A line with a Ctrl-Z is left out, as it would end the file there and the later blocks
      // would never count.
      if (line.find('\x1a') == std::string::npos) in.log += line;
    }
    // In auto the newest wins, not the last: this one is newer than all.
    const char* last = in.format == log_format::dos ? "01/03/95 00:00"
                                                    : "01/03/79 00:00";
    in.log += last + std::string(" the last JOHN on\n");
    for (bool json : {false, true}) {
      in.json = json;
      scan_outcome want = run_reference_scan(in);
      // Makes sure the expected stamp really comes from the last block. A scanner that let an
      // earlier block's result land after it would then differ.
      EXPECT_EQ(want.results[0], last);
      for (int helpers : {0, 1, 3})
        EXPECT_EQ(describe(run_block_scan(in, scan_block_size, helpers)),
                  describe(want))
            << "seed " << seed << ", helpers " << helpers << ", json " << json;
    }
  }
}

namespace {

// Where a report places an entry. Lines are counted from 1 at the start of the file, header
// included; `truncated` says that the line was longer than `text`.
struct seen {
  std::uint64_t line;
  std::string text;
  bool truncated = false;
};

// `want` per entry: its line and text, or nullopt for one not found.
void expect_sightings(const scan_outcome& got,
                      const std::vector<std::optional<seen>>& want,
                      const std::string& file) {
  // An assertion, because the loop below indexes the sightings by the positions in `want`.
  ASSERT_EQ(got.sightings.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const sighting& s = got.sightings[i];
    // An entry that was not found has the not-found text as its result and an empty file name; its
    // line and text are not looked at.
    if (!want[i]) {
      EXPECT_EQ(got.results[i], nf);
      EXPECT_EQ(s.file, "");
      continue;
    }
    EXPECT_EQ(s.file, file);
    EXPECT_EQ(s.line, want[i]->line);
    EXPECT_EQ(s.text, want[i]->text);
    EXPECT_EQ(s.text_truncated, want[i]->truncated);
  }
}

}  // namespace

TEST(log_scanner, gives_each_stamp_its_line_number_and_text) {
  const std::string long_text =
      "12/03/95 10:00 JOHN on " + std::string(5000, 'x');
  // The start "12/03/95 10:00 JOHN on " has 23 characters, so 4073 more make exactly the 4096 a
  // report keeps.
  const std::string just_fits =
      "12/03/95 10:00 JOHN on " + std::string(4073, 'x');
  struct case_ {
    const char* name;
    std::string modifier;
    std::vector<std::string> names;
    std::string log;
    std::vector<std::optional<seen>> want;
  } cases[] = {
      {"the last line of each entry, the header counted",
       "on",
       {"JOHN", "MARY", "EVE"},
       header + "12/03/95 10:00 JOHN on\n13/03/95 MARY on\n14/03/95 JOHN on\n",
       {seen{6, "14/03/95 JOHN on"}, seen{5, "13/03/95 MARY on"},
        std::nullopt}},
      {"carriage returns dropped, inside the line and at its end",
       "on",
       {"JOHN"},
       header + "\r\n12/03/95 10:00 JO\rHN o\r\rn\r\r\n",
       {seen{5, "12/03/95 10:00 JOHN on"}}},
      {"cut at a zero byte",
       "on",
       {"MARY"},
       header + "1 MARY on\0tail\r\nnext\n"s,
       {seen{4, "1 MARY on"}}},
      {"the text before a Ctrl-Z",
       "on",
       {"MARY"},
       header + "x\n1 MARY on\x1a" + "2 MARY on\n",
       {seen{5, "1 MARY on"}}},
      {"the last line, without line end",
       "on",
       {"MARY"},
       header + "1 MARY on",
       {seen{4, "1 MARY on"}}},
      {"a line longer than the most a report gives",
       "on",
       {"JOHN"},
       header + long_text + "\n",
       {seen{4, long_text.substr(0, 4096), true}}},
      {"a line of just the most, its dropped carriage returns not counted",
       "on",
       {"JOHN"},
       header + "\r" + just_fits.substr(0, 30) + "\r\r" + just_fits.substr(30) +
           "\r\n",
       {seen{4, just_fits}}},
      // A line's text is cut only past the most: one byte under it, just
      // it and one byte over it, as read whole and as carried in pieces.
      {"a line of one byte under the most",
       "on",
       {"JOHN"},
       header + just_fits.substr(1) + "\n",
       {seen{4, just_fits.substr(1)}}},
      {"a line of just the most",
       "on",
       {"JOHN"},
       header + just_fits + "\nx\n",
       {seen{4, just_fits}}},
      {"a line of one byte over the most",
       "on",
       {"JOHN"},
       header + just_fits + "y\n",
       {seen{4, just_fits, true}}},
      {"the cut rule shares the line with an entry within the stamp",
       "10:",
       {"JOHN", "03/95", "MARY"},
       header + "12/04/95 10:00 MARY\n12/03/95 10:01 JOHN x\n",
       {seen{5, "12/03/95 10:01 JOHN x"}, seen{5, "12/03/95 10:01 JOHN x"},
        seen{4, "12/04/95 10:00 MARY"}}},
      {"a line of another month gives no line",
       "on",
       {"JOHN"},
       header + "12/03/95 JOHN on\n12/04/95 JOHN on\n",
       {seen{4, "12/03/95 JOHN on"}}},
      {"a byte order mark is not a line's text",
       "on",
       {"JOHN"},
       "\xEF\xBB\xBF" + header + "1 JOHN on\n",
       {seen{4, "1 JOHN on"}}},
      {"the lines of a gzip log as it decompresses",
       "on",
       {"JOHN"},
       gzip_members({header + "x\n", "1 JOHN on\r\n2 JO", "HN on\n3\n"}),
       {seen{6, "2 JOHN on"}}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = c.modifier;
    in.names = c.names;
    // The case's name switches the filter on: a case with "month" in its name is scanned for month
    // 3, the others without a filter. Mind this when naming a new case.
    in.month_filter = std::string(c.name).find("month") != std::string::npos;
    in.month_to_check = 3;
    in.log = c.log;
    expect_sightings(expect_scanners_agree(in), c.want, "/logs/f.log");
  }
}

// Blocks too small to copy any text into: an empty line's copy was taken
// for no copy, and the line before it, carried in, kept the entry's text.
TEST(log_scanner, an_empty_line_after_a_carried_one_has_an_empty_text) {
  // Seven shifts move the empty line to every possible offset within a block of 2, 3 or 7 bytes.
  for (int pad = 0; pad < 7; ++pad) {
    SCOPED_TRACE("pad " + std::to_string(pad));
    scan_input in;
    in.names = {""};
    in.log = header + std::string(static_cast<std::size_t>(pad), 'x') +
             "b\r\n\r\n";
    expect_sightings(expect_scanners_agree(in), {seen{5, ""}}, "/logs/f.log");
  }
}

// A line longer than a block, with the stamp's line and the lines around it
// on the blocks' edges wherever the blocks fall.
TEST(log_scanner, numbers_lines_across_block_edges) {
  // Longer than a block of the real size, so at least one block edge falls inside each line that
  // contains it.
  std::string big(scan_block_size + 1000, 'y');
  scan_input in;
  in.modifier = "on";
  in.names = {"JOHN", "MARY"};
  in.json = true;
  // No divisor or multiple of the tiny block sizes, so the ends of reads and the ends of blocks
  // fall at different places.
  in.read_chunk = 5000;
  in.log = header + "x\n" + big + "\n1 JOHN on " + big + "\r\n" + big +
           " 2 MARY on\n" + big;
  // "1 JOHN on " has 10 characters, so 4086 of the filler bring the text to 4096.
  std::string john = "1 JOHN on " + big.substr(0, 4086);
  scan_outcome want = run_reference_scan(in);
  expect_sightings(want,
                   {seen{6, john, true}, seen{7, big.substr(0, 4096), true}},
                   "/logs/f.log");
  for (std::size_t size : {std::size_t{7}, std::size_t{4096}, scan_block_size})
    for (int helpers : {0, 3})
      EXPECT_EQ(describe(run_block_scan(in, size, helpers)), describe(want))
          << "block " << size << ", helpers " << helpers;
}

// Each file numbers its own lines; an entry seen in several files is
// seen where the last of them saw it.
TEST(log_scanner, an_entry_seen_in_several_files_is_seen_in_the_last) {
  scan_input in;
  in.modifier = "on";
  in.names = {"JOHN", "MARY"};
  in.json = true;
  // The third file is shorter than a header and the last one has MARY without the modifier, so
  // neither gives a sighting. JOHN is last seen in f3, a gzip file, and MARY in f0.
  std::vector<std::string> logs = {
      header + "1 JOHN on\n2 MARY on\n",
      header + "x\ny\n3 JOHN on\n",
      "h\n",
      gzip_members({header + "4 JOHN on\n"}),
      header + "5 MARY off\n",
  };
  scan_outcome want = run_reference_files_scan(logs, in);
  // Asserted before the entries are indexed below.
  ASSERT_EQ(want.sightings.size(), 2u);
  EXPECT_EQ(want.sightings[0].file, "/logs/f3.log");
  EXPECT_EQ(want.sightings[0].line, 4u);
  EXPECT_EQ(want.sightings[0].text, "4 JOHN on");
  EXPECT_EQ(want.sightings[1].file, "/logs/f0.log");
  EXPECT_EQ(want.sightings[1].line, 5u);
  for (std::size_t size : {std::size_t{3}, scan_block_size})
    for (int helpers : {0, 1, 4})
      EXPECT_EQ(describe(run_files_scan(logs, in, size, helpers)),
                describe(want))
          << "block " << size << ", helpers " << helpers;
}

// In auto the newest sighting by its time wins, whatever the order of the
// lines: within a block, across block edges (every block size), on helper
// threads and across files.
TEST(log_scanner, auto_format_the_newest_sighting_wins) {
  struct case_ {
    const char* name;
    std::string log;
    std::vector<std::string> results;  // alice, bob
  } cases[] = {
      {"out of order",
       "2026-12-23T11:00:00Z alice on\n2026-12-23T10:00:00Z alice on\n"
       "2026-12-23T09:00:00Z bob on\n",
       {"2026-12-23T11:00:00Z", "2026-12-23T09:00:00Z"}},
      {"zones: the same instant written twice, the later read wins",
       "2026-12-23T12:00:00+01:00 alice on\n2026-12-23T11:00:00Z alice on\n"
       "2026-12-23T10:59:59.999Z alice on\n",
       {"2026-12-23T11:00:00Z", nf}},
      {"continuation lines have the time of the line before",
       "2026-12-23T11:00:00Z start\n  at alice on (first)\n"
       "2026-12-23T10:00:00Z start\n  at alice on (second)\n  at bob on\n",
       {"  at alice on ", "  at bob on\n"}},
      {"a line before any timestamp has no time: older than any",
       "alice on, no time\n2026-12-23T10:00:00Z alice on\nbob on, no time\n",
       {"2026-12-23T10:00:00Z", "bob on, no tim"}},
      {"no time at all: the later read wins",
       "alice on, first\nalice on, second\n", {"alice on, seco", nf}},
      {"a date that does not exist gives no time, nor to what follows",
       "2026-12-23T10:00:00Z alice on\n2026-02-31T12:00:00Z alice on\n"
       "  alice on, continued\n",
       {"2026-12-23T10:00:00Z", nf}},
      {"a later entry sharing the stamp keeps its own newest",
       "2026-12-23T11:00:00Z bob on\n2026-12-23T10:00:00Z alice bob on\n",
       {"2026-12-23T10:00:00Z", "2026-12-23T11:00:00Z"}},
      {"syslog, ISO and DOS forms compared by their instants",
       "Mar 14 10:00:00 alice on\n2026-03-14 09:00:00 alice on\n"
       "14/03/26 09:30 alice on\n",
       {"Mar 14 10:00:00", nf}},
      {"zero bytes are dropped, at a line's start and in its middle",
       "2026-12-23T10:00:00Z alice on\n"s + "\0\0\0"s +
           "2026-12-23T11:00:00Z al\0ice o\0n\n"s,
       {"2026-12-23T11:00:00Z", nf}},
      {"carriage returns inside a line",
       "2026-12-23T1\r1:00:00Z alice on\n2026-12-23T10:00:00Z alice on\r\n",
       {"2026-12-23T11:00:00Z", nf}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"alice", "bob"};
    in.format = log_format::auto_detect;
    in.log = c.log;
    EXPECT_EQ(expect_scanners_agree(in).results, c.results);
  }
}

namespace {

// A log of lines at shuffled times, many of them continuation lines or
// runs of zero bytes, so that block edges fall before, after and inside
// the lines that pass a time on.
std::string shuffled_log(std::mt19937& rng, std::size_t lines) {
  static const std::vector<std::string> names = {"alice", "bob", "carol"};
  std::string log;
  for (std::size_t i = 0; i < lines; ++i) {
    int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    int minute = std::uniform_int_distribution<int>(0, 59)(rng);
    if (kind < 5) {
      // 10 + minute % 50 stays within 10 and 59, so the minutes always have two digits and the
      // time is well formed.
      log += "2026-12-23T10:" + std::to_string(10 + minute % 50) + ":00Z ";
    } else if (kind == 5) {
      log += "Dec 23 09:" + std::to_string(10 + minute % 50) + ":00 ";
    } else if (kind == 6) {
      // Runs of up to nine zero bytes can fill a whole block of the smaller sizes, which then
      // holds nothing but dropped bytes.
      log += std::string(std::uniform_int_distribution<std::size_t>(1, 9)(rng),
                         '\0');
    } else {
      log += "    at ";
    }
    if (chance(rng, 0.7)) log += pick(rng, names) + " ";
    if (chance(rng, 0.7)) log += "on ";
    // The running number makes lines that are otherwise alike differ in their text, so a wrong
    // choice between equal times shows in the report's lines.
    log += std::to_string(i) + "\n";
  }
  return log;
}

}  // namespace

TEST(log_scanner, auto_format_the_newest_wins_at_every_block_size) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    scan_input in;
    in.modifier = "on";
    in.names = {"alice", "bob", "carol"};
    in.format = log_format::auto_detect;
    in.log = shuffled_log(rng, 40);
    // Seeds 3 and 6 also filter by December, the month of all the times in these logs.
    in.month_filter = seed % 3 == 0;
    in.month_to_check = 12;
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_scanners_agree(in);
  }
  // Large blocks on helper threads, the real size.
  std::mt19937 rng(99);
  scan_input in;
  in.modifier = "on";
  in.names = {"alice", "bob", "carol"};
  in.format = log_format::auto_detect;
  in.read_chunk = scan_block_size;
  // Too long for all the tiny block sizes, so it is compared only at the real one.
  in.log = shuffled_log(rng, 60000);
  for (bool json : {false, true}) {
    in.json = json;
    scan_outcome want = run_reference_scan(in);
    for (int helpers : {0, 1, 3})
      EXPECT_EQ(describe(run_block_scan(in, scan_block_size, helpers)),
                describe(want))
          << "helpers " << helpers << ", json " << json;
  }
}

// Auto lines with dos stamps mostly take a short way to their time (the
// year whose zone table was used last, a day of one offset); the others,
// a year changing, a day the clocks change, a date that does not exist,
// take the long one, and both must give the reference's times, under a zone
// with daylight saving.
TEST(log_scanner, auto_format_dos_stamps_of_any_year_and_offset) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may make the pointer from getenv invalid.
  std::string before = old != nullptr ? old : "";
  // One hour ahead of UTC, two in summer, changing on the last Sundays of March and October. The
  // setting holds for the whole process, so nothing between here and its restoring may return
  // early.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 29/03/26 and 25/10/26 are the days the clocks change: on the first 02:30 does not exist, on
  // the second it comes twice. 29/02/26 and 31/04/26 are no dates, while 29/02/24 is one.
  const std::vector<std::string> days = {
      "28/03/26", "29/03/26", "25/10/26", "26/10/26", "15/06/95",
      "31/12/79", "01/01/80", "29/02/24", "29/02/26", "31/04/26"};
  const std::vector<std::string> times = {"01:59", "02:30", "03:00", "12:00",
                                          "23:59"};
  const std::vector<std::string> names = {"alice", "bob", "carol"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    scan_input in;
    in.modifier = "on";
    in.names = names;
    in.format = log_format::auto_detect;
    for (int i = 0; i < 80; ++i) {
      // Runs of one day, as a log mostly has, and continuation lines.
      std::string day = pick(rng, days);
      for (int k = std::uniform_int_distribution<int>(1, 4)(rng); k > 0; --k)
        in.log += (chance(rng, 0.2) ? "    at " : day + " " + pick(rng, times) +
                                                     " ") +
                  pick(rng, names) + " on " + std::to_string(i) + "\n";
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_scanners_agree(in);
  }
  // A variable that was not set before must be removed again, as an empty TZ is not the same as
  // none. tzset then makes the C library take up the change.
  if (old != nullptr)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// A matched line is cut to its stamp for the later entries: in auto, lines
// with dos stamps hand it on to the names within it by their time, beside
// lines of other stamps and lines without one.
TEST(log_scanner, auto_format_shares_a_dos_stamp_with_the_names_within_it) {
  const std::vector<std::string> days = {"03/01/95", "12/03/95", "25/12/95",
                                         "03/03/95"};
  const std::vector<std::string> times = {"01:03", "12:00", "03:12"};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    scan_input in;
    // A '/' is part of every dos stamp but not of the ISO one, so after the cut only lines with
    // dos stamps can still serve the later names.
    in.modifier = "/";
    // "03/", "12" and "/95 0" occur within the stamps, the three people's names only behind them;
    // mixing both kinds in the table makes one line serve several entries.
    in.names = {"alice", "03/", "12", "bob", "/95 0", "carol"};
    in.format = log_format::auto_detect;
    for (int i = 0; i < 200; ++i) {
      // Four fifths start with a dos stamp, a tenth with an ISO time and a tenth are continuation
      // lines, which take their time from the line before.
      double kind = std::uniform_real_distribution<double>(0, 1)(rng);
      std::string start = kind < 0.8 ? pick(rng, days) + " " + pick(rng, times)
                          : kind < 0.9 ? "1995-03-12T01:03:00.5"
                                       : "    at";
      in.log +=
          start + " " + pick(rng, in.names) + " / " + std::to_string(i) + "\n";
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_scanners_agree(in);
  }
}

// The same report whatever order the files come in, whatever their
// modification times (a syslog stamp's year comes from them) and whether
// they are read as streams.
TEST(log_scanner, auto_format_files_in_any_order_give_the_same_report) {
  std::mt19937 rng(7);
  std::vector<std::string> logs;
  for (int i = 0; i < 4; ++i) logs.push_back(shuffled_log(rng, 30));
  // 2026-12-24T00:00:00Z: the syslog lines are of this year's December.
  const std::int64_t modified = std::int64_t{1798070400} * 1000000000;
  scan_input in;
  in.modifier = "on";
  in.names = {"alice", "bob", "carol", "dave"};
  in.format = log_format::auto_detect;
  in.modified.assign(logs.size(), modified);
  // Must start sorted: next_permutation then goes through all 24 orders and ends the loop when it
  // is back at this one.
  std::vector<std::size_t> order = {0, 1, 2, 3};
  // One expected report for files and one for streams, indexed by `streams`, because the year of a
  // syslog line differs between the two.
  std::string first[2];
  do {
    std::vector<std::string> shuffled;
    for (std::size_t i : order) shuffled.push_back(logs[i]);
    for (bool streams : {false, true}) {
      in.as_streams = streams;
      scan_outcome want = run_reference_files_scan(shuffled, in);
      for (std::size_t size : {std::size_t{3}, scan_block_size})
        for (int helpers : {0, 2})
          EXPECT_EQ(describe(run_files_scan(shuffled, in, size, helpers)),
                    describe(want));
      // A stream's syslog year is the run's start's (March 2026): its
      // December lines are of 2025 there.
      std::string key = want.first_date;
      for (const std::string& r : want.results) key += "|" + r;
      // The first order sets the report that the others must repeat. A key is never empty, since
      // each result adds a '|' to it.
      if (first[streams].empty()) first[streams] = key;
      EXPECT_EQ(key, first[streams]);
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// --since and --until: only lines of a time within [since, until) count;
// a line without a time counts for neither.
TEST(log_scanner, auto_format_since_and_until_bound_the_times) {
  // Turns the text of a bound into a time. A text that cannot be read fails the test and is named
  // in the message.
  auto at = [](const char* text) {
    line_time t;
    EXPECT_TRUE(read_time_value(text, 0, t)) << text;
    return t;
  };
  const std::string log =
      "alice on, no time\n"
      "2026-12-01T00:00:00Z alice on\n"
      "  alice bob on, continued\n"
      "2026-12-02T00:00:00Z bob on\n"
      "2026-12-03T00:00:00Z alice on\n";
  // For `until` 2 December only the first timed line and its continuation are left. The
  // continuation has the same time and is read later, so alice gets "  alice bob on"; those 14
  // characters still hold bob and the modifier, so bob gets them too.
  struct case_ {
    const char* name;
    // A null pointer leaves that bound unset.
    const char* since;
    const char* until;
    std::vector<std::string> results;
  } cases[] = {
      {"since, inclusive", "2026-12-03T00:00:00Z", nullptr,
       {"2026-12-03T00:00:00Z", nf}},
      {"until, exclusive", nullptr, "2026-12-02T00:00:00Z",
       {"  alice bob on", "  alice bob on"}},
      {"both", "2026-12-01T00:00:00Z", "2026-12-03T00:00:00Z",
       {"  alice bob on", "2026-12-02T00:00:00Z"}},
      {"nothing between", "2026-12-01T00:00:01Z", "2026-12-02T00:00:00Z",
       {nf, nf}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    scan_input in;
    in.modifier = "on";
    in.names = {"alice", "bob"};
    in.format = log_format::auto_detect;
    in.log = log;
    // Set only when given, so the one-sided cases test one bound without the other.
    if (c.since) in.since = at(c.since);
    if (c.until) in.until = at(c.until);
    EXPECT_EQ(expect_scanners_agree(in).results, c.results);
  }
}
