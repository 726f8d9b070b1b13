/*
 * Feeds lists of words to read_command_line and checks the options, positional arguments and
 * refused option that come back, then checks the text of option_help. Most tests are tables: a row
 * gives the words and the fields expected from them, and one loop parses each row and compares
 * field by field. Fields a row leaves out take the defaults in its struct, so a short row also
 * checks that the parser left those settings alone. The comparisons are EXPECTs, so one failing
 * row does not hide the rows after it.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using words = std::vector<std::string>;

// Brackets show where each word begins and ends, which matters when a word holds a blank or is
// empty: {"--threads= 4"} gives "[--threads= 4]", while {"--threads", "4"} gives "[--threads][4]".
// No words give an empty text.
std::string joined(const words& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

}  // namespace

// The main table: the forms of -q, -j and --order, where options may stand, what ends them, help
// and version, and how unknown options and bad values are reported.
TEST(command_line, reads_options_and_positional_arguments) {
  // The three plain words many rows share; a row that expects cl back shows that the options
  // around them were taken out and the order was kept.
  const words cl = {"c", "l", "o"};
  // Rows are filled by position, so the order of these fields is part of the table: a field put in
  // the middle would shift the values of every row that reaches past it. A row that expects an
  // invalid option has to spell out all the fields before it.
  struct case_ {
    words args;
    // What is left once options and their values are taken out, in the order given. A refused
    // value still counts as used up: {"-j", "many", "c"} leaves only "c".
    words positional;
    bool quiet = false;
    // 0 stands both for no thread count given and for one that was refused, as after
    // "--threads=0"; only the invalid field tells the two apart. A number too large for an int is
    // not refused but becomes INT_MAX.
    int threads = 0;
    // A refused order, such as "--order=TIME" with its capitals, leaves this at usual.
    file_order order = file_order::usual;
    // Independent of the invalid field: a row can expect both, as {"--bogus", "--help"} does.
    bool help = false;
    bool version = false;
    // The word as typed, or empty when nothing was refused. A bundle is reported whole, so "-qx"
    // gives "-qx" and not "-x". When the value stands in a word of its own, only the option is
    // named: "-j", "many" gives "-j", but "-jmany" gives "-jmany".
    std::string invalid = "";
  } cases[] = {
      {{}, {}},
      {cl, cl},
      {{"c", "l", "o", "4", "extra"}, {"c", "l", "o", "4", "extra"}},
      // Every form of each option.
      {{"-q", "c", "l", "o"}, cl, true},
      {{"--quiet", "c", "l", "o"}, cl, true},
      {{"-j", "4", "c", "l", "o"}, cl, false, 4},
      {{"-j4", "c", "l", "o"}, cl, false, 4},
      {{"--threads=4", "c", "l", "o"}, cl, false, 4},
      {{"--threads", "4", "c", "l", "o"}, cl, false, 4},
      {{"-j", "007", "c"}, {"c"}, false, 7},
      {{"-j", "1000", "c"}, {"c"}, false, 1000},  // the scan caps it
      {{"-j", "99999999999999999999999", "c"}, {"c"}, false, INT_MAX},
      {{"--order=time", "c"}, {"c"}, false, 0, file_order::time},
      {{"--order=name", "c"}, {"c"}, false, 0, file_order::name},
      {{"--order", "name", "c"}, {"c"}, false, 0, file_order::name},
      {{"-j", "2", "-j3", "c"}, {"c"}, false, 3},  // the last one counts
      // Bundles.
      {{"-qj4", "c"}, {"c"}, true, 4},
      {{"-qj", "4", "c"}, {"c"}, true, 4},
      {{"-qq", "c"}, {"c"}, true},
      // A "--" word is an option wherever it stands.
      {{"c", "l", "o", "--quiet"}, cl, true},
      {{"c", "--threads=2", "l", "o"}, cl, false, 2},
      {{"c", "l", "o", "--threads", "5"}, cl, false, 5},
      {{"c", "l", "o", "--order=name", "6"},
       {"c", "l", "o", "6"},
       false,
       0,
       file_order::name},
      // A single '-' only before cfg_file: after it, a month and names.
      {{"c", "l", "o", "-1"}, {"c", "l", "o", "-1"}},
      {{"c", "-q", "o"}, {"c", "-q", "o"}},
      {{"c", "-h"}, {"c", "-h"}},
      {{"-q", "c", "l", "o", "-12"}, {"c", "l", "o", "-12"}, true},
      // "-" alone is always an argument.
      {{"-", "l", "o"}, {"-", "l", "o"}},
      {{"-q", "-", "l", "o"}, {"-", "l", "o"}, true},
      {{"c", "-", "o", "-"}, {"c", "-", "o", "-"}},
      // "--" ends the options.
      {{"--"}, {}},
      {{"--", "-x", "l", "o"}, {"-x", "l", "o"}},
      {{"-q", "--", "-q", "l", "o"}, {"-q", "l", "o"}, true},
      {{"c", "l", "o", "--", "--quiet"}, {"c", "l", "o", "--quiet"}},
      {{"--", "--"}, {"--"}},
      {{"c", "--", "-1", "o"}, {"c", "-1", "o"}},
      // Help and version, wherever they stand among the options.
      {{"--help"}, {}, false, 0, file_order::usual, true},
      {{"-h"}, {}, false, 0, file_order::usual, true},
      {{"/?"}, {}, false, 0, file_order::usual, true},
      {{"--help", "x"}, {"x"}, false, 0, file_order::usual, true},
      {{"c", "l", "o", "--help"}, cl, false, 0, file_order::usual, true},
      {{"-qh"}, {}, true, 0, file_order::usual, true},
      {{"--version"}, {}, false, 0, file_order::usual, false, true},
      {{"x", "--version"}, {"x"}, false, 0, file_order::usual, false, true},
      // "/?" is help only alone; elsewhere a name.
      {{"/?", "x"}, {"/?", "x"}},
      {{"c", "l", "/?"}, {"c", "l", "/?"}},
      // Unknown options.
      {{"-x", "c"}, {"c"}, false, 0, file_order::usual, false, false, "-x"},
      {{"-H"}, {}, false, 0, file_order::usual, false, false, "-H"},
      {{"-qx"}, {}, true, 0, file_order::usual, false, false, "-qx"},
      {{"-1", "l", "o"},
       {"l", "o"},
       false,
       0,
       file_order::usual,
       false,
       false,
       "-1"},
      {{"c", "l", "o", "--3"},
       cl,
       false,
       0,
       file_order::usual,
       false,
       false,
       "--3"},
      {{"--bogus"}, {}, false, 0, file_order::usual, false, false, "--bogus"},
      {{"--qu"}, {}, false, 0, file_order::usual, false, false, "--qu"},
      {{"---quiet"}, {}, false, 0, file_order::usual, false, false, "---quiet"},
      {{"--=4"}, {}, false, 0, file_order::usual, false, false, "--=4"},
      // Bad values, and values that are missing or not wanted.
      {{"--threads=0"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads=0"},
      {{"--threads="},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads="},
      {{"--threads=-1"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads=-1"},
      {{"--threads=+4"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads=+4"},
      {{"--threads=4x"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads=4x"},
      {{"--threads= 4"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads= 4"},
      {{"-j", "many", "c"},
       {"c"},
       false,
       0,
       file_order::usual,
       false,
       false,
       "-j"},
      {{"-jmany"}, {}, false, 0, file_order::usual, false, false, "-jmany"},
      {{"-j0"}, {}, false, 0, file_order::usual, false, false, "-j0"},
      {{"-jq"}, {}, false, 0, file_order::usual, false, false, "-jq"},
      {{"--order=size"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--order=size"},
      {{"--order=TIME"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--order=TIME"},
      {{"--order="}, {}, false, 0, file_order::usual, false, false, "--order="},
      {{"--quiet=yes"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--quiet=yes"},
      {{"--quiet="}, {}, false, 0, file_order::usual, false, false, "--quiet="},
      {{"--help=me"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--help=me"},
      {{"--version=2"},
       {},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--version=2"},
      {{"c", "l", "o", "--threads"},
       cl,
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads"},
      {{"-j"}, {}, false, 0, file_order::usual, false, false, "-j"},
      {{"-qj"}, {}, true, 0, file_order::usual, false, false, "-qj"},
      {{"--order"}, {}, false, 0, file_order::usual, false, false, "--order"},
      // A value missing from its own argument is the next one, whatever it
      // is, as GNU programs take it.
      {{"--threads", "--quiet", "c"},
       {"c"},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--threads"},
      {{"-j", "--", "-x"}, {}, false, 0, file_order::usual, false, false, "-j"},
      {{"--order", "-", "c"},
       {"c"},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--order"},
      // The first invalid option is the one reported; help is still seen.
      {{"--bogus", "-x", "c"},
       {"c"},
       false,
       0,
       file_order::usual,
       false,
       false,
       "--bogus"},
      {{"--bogus", "--help"},
       {},
       false,
       0,
       file_order::usual,
       true,
       false,
       "--bogus"},
  };
  for (const case_& c : cases) {
    // The rows have no names, so their words identify them in a failure message.
    SCOPED_TRACE(joined(c.args));
    command_line got = read_command_line(c.args);
    // Compares number, order and text of the words, so an option left among them or an argument
    // swallowed as a value shows up here.
    EXPECT_EQ(got.positional, c.positional);
    // Letters of a bundle take effect from left to right up to the bad one: "-qx" and "-qj" are
    // both refused, yet quiet is expected to be true.
    EXPECT_EQ(got.options.quiet, c.quiet);
    // Also shows where a value was taken from: "-qj4" finds it within the bundle, "-qj", "4" in
    // the next word, and both give 4.
    EXPECT_EQ(got.options.threads, c.threads);
    EXPECT_EQ(got.options.order, c.order);
    EXPECT_EQ(got.help, c.help);
    EXPECT_EQ(got.version, c.version);
    // Checked for good rows too, where it must be empty; otherwise a parser that read the values
    // correctly but also complained would pass.
    EXPECT_EQ(got.invalid_option, c.invalid);
  }
}

// The same kind of table for the options that choose how lines are matched and reported.
// Positional arguments are not compared here; the table above covers them.
TEST(command_line, reads_the_matching_and_report_options) {
  struct case_ {
    words args;
    // dos is both the default and what remains after a refused value, as with
    // "--log-format=syslog". The row that gives auto and then dos expects dos again, so the later
    // of two formats counts.
    log_format format = log_format::dos;
    bool word = false;
    bool ignore_case = false;
    bool json = false;
    // A value after '=' is part of what is reported, even when it is empty: "--log-format=" comes
    // back with its '='.
    std::string invalid = "";
  } cases[] = {
      {{"c"}},
      {{"--log-format=auto", "c"}, log_format::auto_detect},
      {{"--log-format", "auto", "c"}, log_format::auto_detect},
      {{"--log-format=auto", "--log-format=dos", "c"}},
      {{"-w", "c"}, log_format::dos, true},
      {{"--word", "c"}, log_format::dos, true},
      {{"-i", "c"}, log_format::dos, false, true},
      {{"--ignore-case", "c"}, log_format::dos, false, true},
      {{"-wiq", "c"}, log_format::dos, true, true},
      {{"c", "l", "o", "--json"}, log_format::dos, false, false, true},
      {{"--log-format=syslog", "c"},
       log_format::dos,
       false,
       false,
       false,
       "--log-format=syslog"},
      {{"--log-format=", "c"},
       log_format::dos,
       false,
       false,
       false,
       "--log-format="},
      {{"--json=yes", "c"}, log_format::dos, false, false, false, "--json=yes"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(joined(c.args));
    command_line cl = read_command_line(c.args);
    EXPECT_EQ(cl.options.format, c.format);
    // "-wiq" must set word and ignore_case together, which shows that these letters can be bundled
    // with -q.
    EXPECT_EQ(cl.options.word, c.word);
    EXPECT_EQ(cl.options.ignore_case, c.ignore_case);
    // The row that sets this has --json after three positional arguments, while "--json=yes" must
    // leave it false, because the option takes no value.
    EXPECT_EQ(cl.options.json, c.json);
    EXPECT_EQ(cl.invalid_option, c.invalid);
  }
}

// Uses single calls instead of a table, since host needs two fields checked: its text and whether
// it was given at all.
TEST(command_line, reads_merge_and_host) {
  // The words are already split, so the blank in "web 1" belongs to the host name and must not end
  // it. The pattern "r*.json" is handed on as an ordinary argument.
  command_line cl =
      read_command_line({"--merge", "--host=web 1", "c", "r*.json", "o"});
  EXPECT_TRUE(cl.options.merge);
  // host_given is what separates an empty host name from none, because host is an empty string in
  // both cases.
  EXPECT_TRUE(cl.options.host_given);
  EXPECT_EQ(cl.options.host, "web 1");
  EXPECT_EQ(cl.positional.size(), 3u);
  // cl is replaced as a whole, so the checks below see only this call; merge, true a moment ago,
  // must be false again. The empty word is taken as the value of --host and does not become an
  // argument.
  cl = read_command_line({"--host", "", "c"});
  EXPECT_TRUE(cl.options.host_given) << "an empty name is a name";
  EXPECT_EQ(cl.options.host, "");
  EXPECT_FALSE(cl.options.merge);
  // --merge takes no value, so the whole word is refused.
  EXPECT_EQ(read_command_line({"--merge=yes", "c"}).invalid_option,
            "--merge=yes");
  // With no word after it, --host has no value and is refused, unlike the empty word above.
  EXPECT_EQ(read_command_line({"c", "--host"}).invalid_option, "--host");
}

// --since and --until need --log-format=auto, wherever it stands; a bad
// value, or either without auto, is an invalid option as typed.
TEST(command_line, reads_since_and_until) {
  // All four fields are compared in each row, so a row also shows what happens to the text of an
  // option that is refused.
  struct case_ {
    words args;
    // A value that can be read is kept even when the option is refused for want of auto:
    // "--since=2026-12-01" alone still leaves "2026-12-01" here. A value that cannot be read, such
    // as the 31st of February, leaves this empty.
    std::string since;
    std::string until;
    // Follows the way the option was typed: "--until=-1h" is reported with its value, but
    // "--until", "today" only as "--until".
    std::string invalid;
  } cases[] = {
      {{"--log-format=auto", "--since=2026-12-01", "c"}, "2026-12-01", "", ""},
      {{"--since", "-7d", "--log-format=auto", "c"}, "-7d", "", ""},
      {{"c", "l", "o", "--until=today", "--log-format=auto"},
       "",
       "today",
       ""},
      {{"--log-format=auto", "--since=yesterday", "--until=2026-12-01 08:00",
        "c"},
       "yesterday",
       "2026-12-01 08:00",
       ""},
      {{"--since=2026-12-01", "c"}, "2026-12-01", "", "--since=2026-12-01"},
      {{"c", "--until", "today"}, "", "today", "--until"},
      {{"--log-format=auto", "--log-format=dos", "--until=-1h", "c"},
       "",
       "-1h",
       "--until=-1h"},
      {{"--log-format=auto", "--since=2026-02-31", "c"},
       "",
       "",
       "--since=2026-02-31"},
      {{"--log-format=auto", "--since=Nov", "c"}, "", "", "--since=Nov"},
      {{"--log-format=auto", "--until=", "c"}, "", "", "--until="},
      {{"--log-format=auto", "--until=-7y", "c"}, "", "", "--until=-7y"},
      {{"--log-format=auto", "--since"}, "", "", "--since"},
      // The first invalid option is the one told.
      {{"--bad", "--since=today", "c"}, "today", "", "--bad"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(joined(c.args));
    command_line cl = read_command_line(c.args);
    // The text is compared as typed: "-7d" stays "-7d" and is not turned into a date at this
    // stage.
    EXPECT_EQ(cl.since, c.since);
    EXPECT_EQ(cl.until, c.until);
    // In the last row --since lacks auto as well, but "--bad" comes first among the words and must
    // not be replaced by the later complaint.
    EXPECT_EQ(cl.invalid_option, c.invalid);
  }
}

// Checks that the help names the options and keeps its layout. The forms are listed by hand, so a
// new option is covered only once its form is added here.
TEST(command_line, help_lists_every_option) {
  std::string help = option_help();
  // The blank at the end of each form makes the option's name end there, so a longer name that
  // starts the same way does not match. The last form starts with a line end because "--" has to
  // open its own line to count.
  for (const char* form :
       {"-q, --quiet ", "-j, --threads=N ", "--order=time|name ",
        "--log-format=dos|auto ", "-w, --word ", "-i, --ignore-case ",
        "--since=TIME ", "--until=TIME ", "--json ", "--strict ",
        "--no-progress ", "--merge ", "--host=NAME ", "-h, --help ",
        "--version ", "\n  -- "}) {
    SCOPED_TRACE(form);
    EXPECT_NE(help.find(form), std::string::npos);
  }
  // Each option on one line that fits a terminal 80 columns wide.
  std::size_t start = 0;
  // Walks the text line by line: start is the first byte of a line and end its line end, so end -
  // start is the width without the line end. The limit is strict, so 79 characters pass and 80
  // fail.
  for (std::size_t end; (end = help.find('\n', start)) != help.npos;
       start = end + 1)
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  // start now stands just after the last line end, which is the end of the text only if the help
  // finishes with one. Otherwise a last line without a line end would have gone unmeasured.
  EXPECT_EQ(start, help.size());
}
