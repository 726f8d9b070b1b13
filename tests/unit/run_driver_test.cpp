/*
 * Runs the whole program through run_driver against a fake platform and checks the exit code, the
 * console text, the files left behind and, in places, the order of platform calls. A run opens
 * cfg_file, refuses or prepares out_file, reads the names, searches for logs, enters their
 * directory, scans them, echoes the results and puts the finished report in place. Exit code 1
 * stands for a wrong command line and 2 for a run that failed. Many tests share one pattern: a
 * table of cases, a fresh platform for each, one injected fault, and a comparison with the earlier
 * out_file.
 */
#include "run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "command_line.h"
#include "fake_platform.h"
#include "report_writer.h"

// What a JSON report of a run without options says of them.
#define dos_options                                     \
  "\"options\":{\"log_format\":\"dos\",\"word\":false," \
  "\"ignore_case\":false,\"order\":\"time\",\"since\":null,\"until\":null},"

namespace {

// Opens the messages of a run that is not quiet, and even of a quiet one that ends in help, the
// version or an invalid option. A quiet command line that is merely too short gets the usage text
// without it.
const std::string banner = "Quorvel (V.2). (version " QUORVEL_VERSION
                           ", last sightings of names in logs)\n";

}  // namespace

// The leading number is taken as a signed 8-bit value. A positive one is the month itself, zero or
// no number means the current month, and a negative one counts back from it; a result below 1
// becomes 12 however far below it is. So 255 is -1 and gives 3 in month 4, while -3 in month 2
// reaches -1 and gives 12, not 11. Nothing limits the top: 13 and 127 stay as they are.
TEST(run_driver, works_out_the_month_filter) {
  struct case_ {
    const char* arg;
    int today;
    int month;
  } cases[] = {
      {"3", 7, 3},    {"12", 7, 12},
      {"13", 7, 13},  {"127", 7, 127},
      {"0", 7, 7},    {"abc", 7, 7},
      {"", 5, 5},     {"-1", 3, 2},
      {"-1", 1, 12},  {"-3", 2, 12},
      {"-11", 12, 1}, {"256", 4, 4},
      {"255", 4, 3},  {"-255", 9, 1},
      {"257", 9, 1},  {"128", 6, 12},
      {"+5", 1, 5},   {" \t\n5x", 1, 5},
      {"--5", 6, 6},  {"- 5", 6, 6},
      {"0003", 1, 3}, {"99999999999999999999997", 9, 6},  // 253 modulo 256: -3
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string("'") + c.arg + "' in month " +
                 std::to_string(c.today));
    run_state rs;
    work_out_month(c.arg, c.today, rs);
    EXPECT_TRUE(rs.month_filter);
    EXPECT_EQ(rs.month_to_check, c.month);
  }
}

// Three arguments are the least a run needs. With fewer it must stop before it creates a file,
// which the empty file table proves.
TEST(run_driver, short_command_line_gives_usage) {
  for (std::size_t n : {0, 1, 2}) {
    fake_platform p;
    std::vector<std::string> args(n, "x");
    EXPECT_EQ(run_driver(p, args), 1);
    EXPECT_EQ(p.output,
              banner + "Usage:\nQUORVEL cfg_file log_file out_file {month}\n");
    EXPECT_TRUE(p.files.empty());
  }
}

// Help and version win over wrong options and missing names, wherever they stand among the
// arguments. The form /? counts only when it stands alone: with x beside it, the two are taken as
// too few names for a run. Version adds nothing to the banner, which already carries the number.
TEST(run_driver, help_and_version_exit_0_whatever_else_stands) {
  const std::string usage =
      "Usage:\nQUORVEL cfg_file log_file out_file {month}\n";
  const std::string help =
      usage +
      "Quote log_file so that the shell does not expand it; the manual page "
      "quorvel(1) tells more.\n" +
      option_help();
  struct case_ {
    std::vector<std::string> args;
    int code;
    std::string output;
  } cases[] = {
      {{"--help"}, 0, help},
      {{"-h"}, 0, help},
      {{"/?"}, 0, help},
      {{"--version"}, 0, ""},
      {{"--help", "x"}, 0, help},
      {{"c", "l", "o", "--help"}, 0, help},
      {{"-q", "--help"}, 0, help},  // the help is printed whole, banner too
      {{"--version", "x"}, 0, ""},
      {{"-q", "c", "l", "o", "--version"}, 0, ""},
      {{"--help", "--version"}, 0, help},
      // Asking for help with a wrong option gets the help.
      {{"--bogus", "--help"}, 0, help},
      {{"--threads=0", "--version"}, 0, ""},
      {{"-H"}, 1, "Invalid option: -H\n" + usage},
      {{"help"}, 1, usage},
      {{"/?", "x"}, 1, usage},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.args[0] + " and " + std::to_string(c.args.size() - 1) +
                 " more");
    fake_platform p;
    EXPECT_EQ(run_driver(p, c.args), c.code);
    EXPECT_EQ(p.output, banner + c.output);
    EXPECT_TRUE(p.files.empty());
  }
}

TEST(run_driver, invalid_option_gives_usage_and_exit_1_with_nothing_opened) {
  const std::string usage =
      "Usage:\nQUORVEL cfg_file log_file out_file {month}\n";
  struct case_ {
    std::vector<std::string> args;
    // The argument as the message repeats it: the first wrong one, whole, even if just one letter
    // in a group is at fault, as in -qjmany. A value given as a separate argument is left out, so
    // -j many shows -j.
    const char* shown;
  } cases[] = {
      {{"-x", "c", "l", "o"}, "-x"},
      {{"c", "l", "o", "--3"}, "--3"},
      {{"-q", "c", "l", "o", "--threads=0"}, "--threads=0"},
      {{"-j", "many", "c", "l", "o"}, "-j"},
      {{"-qjmany", "c", "l", "o"}, "-qjmany"},
      {{"c", "l", "o", "--order=size"}, "--order=size"},
      {{"--quiet=yes", "c", "l", "o"}, "--quiet=yes"},
      {{"c", "l", "o", "--threads"}, "--threads"},
      {{"--bogus", "c", "-x"}, "--bogus"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.shown);
    fake_platform p;
    p.files["c"] = "m\n";
    EXPECT_EQ(run_driver(p, c.args), 1);
    EXPECT_EQ(p.output, banner + "Invalid option: " + c.shown + "\n" + usage);
    EXPECT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.events.size(), 3u);  // three prints, nothing else
  }
}

// Quiet drops the banner, progress, echo and summary but keeps warnings about input that the run
// survives. A file that was found but cannot be opened is one of these, so the code stays 0. The
// option works before or after the names and joined with another letter, as in -qj3.
TEST(run_driver, quiet_prints_only_problems_and_warnings) {
  struct case_ {
    std::vector<std::string> args;
  } cases[] = {
      {{"-q", "users.cfg", "logs/*.log", "out.txt", "2"}},
      {{"users.cfg", "logs/*.log", "out.txt", "2", "--quiet"}},
      {{"-qj3", "users.cfg", "logs/*.log", "out.txt", "2"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fake_platform p;
    // The first line is the modifier and each later one a name. The last is cut to 39 characters,
    // ending in "characte"; being longer than the 30-column field, it has its result directly
    // behind it in the report.
    p.files["users.cfg"] =
        "on\nANN\nA name longer than thirty-nine characters, cut\n";
    p.files["/logs/a.log"] =
        "h\nh\n01/02/95 00:00 open\n02/02/95 10:00 ANN on\n";
    // b.log is in the search result but not in files, so opening it fails.
    p.searches["logs/*.log"] = {{"a.log", "/logs/a.log"},
                                {"b.log", "/logs/b.log"}};
    p.directories = {"logs", "/start"};
    EXPECT_EQ(run_driver(p, c.args), 0);
    EXPECT_EQ(p.output,
              "Config entry is longer than 39 characters, using its first 39: "
              "A name longer than thirty-nine characte\n"
              "Cannot open log_file: b.log\n");
    EXPECT_EQ(p.files["out.txt"],
              "Quorvel created this file, based on the logfile: LOGS/*.LOG\n"
              "First date in logfile: 01/02/95 00:00 \n\n"
              "ANN                           02/02/95 10:00\n"
              "A name longer than thirty-nine characte"
              "Not Found\n"
              "\n\n--- Quorvel\n");
  }
}

// Quiet must not leave a user with just an exit code: the reason is printed, without the banner.
TEST(run_driver, quiet_still_says_why_a_run_failed) {
  fake_platform p;
  EXPECT_EQ(run_driver(p, {"-q", "missing.cfg", "l", "o"}), 2);
  EXPECT_EQ(p.output, "Cannot open cfg_file: missing.cfg\n");
  fake_platform short_line;
  EXPECT_EQ(run_driver(short_line, {"-q", "c"}), 1);
  EXPECT_EQ(short_line.output,
            "Usage:\nQUORVEL cfg_file log_file out_file {month}\n");
}

// Only the last part of the path counts: a*b/report.txt has its star in a directory and is
// accepted, and a?b/ has an empty last part. Where the separator is a backslash, that splits the
// path too, so A*B\REPORT.TXT passes while C:R*.TXT, with a drive but no directory, is refused.
TEST(run_driver, out_file_named_with_a_wildcard_is_refused) {
  struct case_ {
    const char* out_file;
    bool windows;
    bool refused;
  } cases[] = {
      {"r?.txt", false, true},
      {"logs/*.log", false, true},  // log_file and out_file swapped
      {"a*b/report.txt", false, false},
      {"a?b/", false, false},
      {"LOGS\\*.LOG", true, true},
      {"LOGS/R?.TXT", true, true},
      {"C:R*.TXT", true, true},
      {"A*B\\REPORT.TXT", true, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.out_file);
    fake_platform p;
    p.drives = c.windows;
    p.sep = c.windows ? '\\' : '/';
    p.files["c"] = "m\n";
    int code = run_driver(p, {"c", "x", c.out_file});
    EXPECT_EQ(code, c.refused ? 2 : 0);
    if (c.refused) {
      EXPECT_EQ(p.output,
                banner + "Cannot open out_file: " + c.out_file + "\n");
      EXPECT_EQ(p.files.size(), 1u);
    }
    EXPECT_TRUE(p.open_files.empty());
  }
}

// A fifth argument silences the message even though 4 is a month that would fit it. With -1 the 4
// in the text is worked out: the fake's month is 5, and one less is 4.
TEST(run_driver, month_message_only_with_exactly_four_arguments) {
  struct case_ {
    std::vector<std::string> args;
    bool message;
  } cases[] = {
      {{"c", "l", "o"}, false},
      {{"c", "l", "o", "-1"}, true},
      {{"c", "l", "o", "4", "extra"}, false},
  };
  for (const case_& c : cases) {
    fake_platform p;
    p.month = 5;
    p.files["c"] = "m\n";
    EXPECT_EQ(run_driver(p, c.args), 0);
    EXPECT_EQ(p.output.find("Only checking month #4\n") != std::string::npos,
              c.message);
  }
}

TEST(run_driver, full_run_in_order) {
  fake_platform p;
  p.files["users.cfg"] = "on\nANN\n";
  // The first date is taken from the third line, its first 15 characters with the trailing space;
  // a result takes 14, so ANN's ends with the time.
  p.files["/logs/a.log"] = "h\nh\n01/02/95 00:00 open\n02/02/95 10:00 ANN on\n";
  p.searches["logs/*.log"] = {{"a.log", "/logs/a.log"}};
  p.directories = {"logs", "/start"};
  EXPECT_EQ(run_driver(p, {"users.cfg", "logs/*.log", "out.txt"}), 0);
  EXPECT_EQ(p.output, banner +
                          "Modifier is [on]\n"
                          "1 config entries read from USERS.CFG\n"
                          "Log path: [LOGS]\n"
                          "Reading LOGS/a.log...\n"
                          "Finished reading. Parsing results.\n"
                          "ANN                           02/02/95 10:00\n"
                          "Done. 1 logfiles read.  0 files closed.\n");
  EXPECT_EQ(p.files["out.txt"],
            "Quorvel created this file, based on the logfile: LOGS/*.LOG\n"
            "First date in logfile: 01/02/95 00:00 \n\n"
            "ANN                           02/02/95 10:00\n"
            "\n\n--- Quorvel\n");
  // The search runs before the log path is entered; the run ends where it
  // started.
  std::vector<std::string> moves;
  // Prints are left out, since the console text is compared above; what stays is the order of the
  // other platform calls the fake records.
  for (const std::string& e : p.events)
    if (e.rfind("print", 0) != 0) moves.push_back(e);
  // The report goes to a temporary, made while no interruption can come,
  // synced and renamed over out.txt once complete.
  EXPECT_EQ(moves, (std::vector<std::string>{
                       "hold interruptions", "create .quorvel-tmp",
                       "release interruptions", "find logs/*.log", "chdir logs",
                       "sync", "replace out.txt", "chdir /start"}));
  EXPECT_FALSE(p.files.count(".quorvel-tmp"));
}

// cfg_file is opened before out_file is looked at, so a missing config cannot cost an earlier
// report. The names are read only after both, hence the second run fails without a line about
// them.
TEST(run_driver, files_that_cannot_be_opened_end_the_run_with_code_2) {
  {
    fake_platform p;  // no config: the report is not touched
    p.files["out"] = "precious";
    EXPECT_EQ(run_driver(p, {"missing.cfg", "l", "out"}), 2);
    EXPECT_EQ(p.output, banner + "Cannot open cfg_file: missing.cfg\n");
    EXPECT_EQ(p.files["out"], "precious");
  }
  {
    fake_platform p;
    p.files["c"] = "m\n";
    // out does not exist here, so the failure is reported as one of opening. If it existed, the
    // run would have to read it first, and the same failure would end in a refusal to overwrite.
    p.fail_open = {"out"};
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), 2);
    EXPECT_EQ(p.output, banner + "Cannot open out_file: out\n");
  }
}

// Before out_file may be replaced, its head must match the report header as a whole. An empty file
// passes, having nothing to lose, while one that ends partway through the header is refused.
TEST(run_driver, never_overwrites_a_file_that_is_not_a_report) {
  const std::string report =
      "Quorvel created this file, based on the logfile: X\nold\n";
  const std::string not_a_report =
      "Will not overwrite out_file: out (it is not a report file)\n";
  // A read error is not an empty file: what cannot be read is refused, and
  // the message says why it could not be checked, report or not.
  const std::string unreadable =
      "Will not overwrite out_file: out (cannot read it to check: "
      "Input/output error)\n";
  const std::string unopenable =
      "Will not overwrite out_file: out (cannot read it to check: "
      "Permission denied)\n";
  struct case_ {
    const char* name;
    std::string content;
    const std::string* refusal;  // nullptr: overwritten
    // The offset at which reading out_file fails; the default means no failure. With 10 the read
    // breaks off inside the header, so even a true report is refused.
    std::size_t fail_read_at = std::string::npos;
    bool fail_open = false;
  } cases[] = {
      {"the config itself", "m\nA\n", &not_a_report},
      {"a log", "header\n", &not_a_report},
      {"a file shorter than the header", "Quorvel created this file",
       &not_a_report},
      {"an earlier report", report, nullptr},
      {"an empty file", "", nullptr},
      {"a file whose head cannot be read", "header\n", &unreadable, 0},
      {"a report whose head cannot be read whole", report, &unreadable, 10},
      {"a report that cannot be opened", report, &unopenable, std::string::npos,
       true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["c"] = "m\nA\n";
    p.files["out"] = c.content;
    if (c.fail_read_at != std::string::npos)
      p.fail_read_at["out"] = c.fail_read_at;
    if (c.fail_open) p.fail_open.insert("out");
    int code = run_driver(p, {"c", "l", "out"});
    if (c.refusal == nullptr) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(p.files["out"].rfind("Quorvel created this file", 0), 0u);
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(p.files["out"], c.content);
      EXPECT_EQ(p.output, banner + *c.refusal);
    }
    EXPECT_TRUE(p.open_files.empty());
  }
}

TEST(run_driver, config_read_error_ends_the_run_with_code_2) {
  fake_platform p;
  p.files["cfg"] = "mod\nA\nB\n";
  // The first 6 bytes hold mod and A with their line ends, so the error comes just as B is due.
  // The names read so far must not be used as if they were the whole list.
  p.fail_read_at["cfg"] = 6;
  EXPECT_EQ(run_driver(p, {"cfg", "l", "out"}), 2);
  EXPECT_NE(p.output.find("Error reading cfg_file: cfg\n"), std::string::npos);
  EXPECT_EQ(p.output.find("Done."), std::string::npos);
  EXPECT_TRUE(p.open_files.empty());
}

// The echo and the summary still appear, with the error between them, so the user gets the results
// although the file could not be written; the exit code is 2 all the same. The message shows the
// name in capitals.
TEST(run_driver, report_write_error_is_reported_and_exits_2) {
  fake_platform p;
  p.files["c"] = "m\nA\n";
  p.directories = {"/start"};
  p.fail_write = true;
  EXPECT_EQ(run_driver(p, {"c", "l", "out.txt"}), 2);
  EXPECT_NE(p.output.find("A                             Not Found\n"
                          "Cannot write out_file: OUT.TXT\n"
                          "Done. 0 logfiles read.  0 files closed.\n"),
            std::string::npos);
}

// The summary counts the files that were tried: b.log cannot be opened, yet the total is 2, and
// the run still exits 0.
TEST(run_driver, summary_counts_files_that_failed_to_open) {
  fake_platform p;
  p.files["c"] = "m\n";
  p.files["/l/a.log"] = "";
  p.searches["/l/*.log"] = {{"a.log", "/l/a.log"}, {"b.log", "/l/b.log"}};
  p.directories = {"/l"};
  EXPECT_EQ(run_driver(p, {"c", "/l/*.log", "o"}), 0);
  EXPECT_NE(p.output.find("Cannot open log_file: b.log\n"), std::string::npos);
  EXPECT_NE(p.output.find("Done. 2 logfiles read.  0 files closed.\n"),
            std::string::npos);
}

// Every way a run can fail after out_file was opened must leave an earlier
// report byte for byte as it was, and no temporary behind.
TEST(run_driver, a_failed_run_keeps_the_earlier_report) {
  const std::string old =
      "Quorvel created this file, based on the logfile: OLD\nold lines\n";
  struct case_ {
    const char* name;
    void (*fail)(fake_platform&);
    const char* message;
  } cases[] = {
      {"config read error", [](fake_platform& p) { p.fail_read_at["c"] = 3; },
       "Error reading cfg_file: c\n"},
      {"write error", [](fake_platform& p) { p.fail_write = true; },
       "Cannot write out_file: OUT\n"},
      {"sync error", [](fake_platform& p) { p.fail_sync = true; },
       "Cannot write out_file: OUT\n"},
      {"close error", [](fake_platform& p) { p.fail_close = true; },
       "Cannot write out_file: OUT\n"},
      {"rename error", [](fake_platform& p) { p.fail_replace = true; },
       "Cannot write out_file: OUT\n"},
      {"out of memory while scanning",
       [](fake_platform& p) { p.throw_read_at["/s/a.log"] = 0; },
       "Error scanning log files, stopping: out of memory\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["c"] = "m\nA\n";
    p.files["out"] = old;
    p.files["/s/a.log"] = "h\nh\nh\n";
    p.searches["l"] = {{"a.log", "/s/a.log"}};
    // Applied last, after the files and the search exist, so the run gets as far as the fault. At
    // offset 3 the config breaks off between A and its line end.
    c.fail(p);
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), 2);
    EXPECT_NE(p.output.find(c.message), std::string::npos);
    EXPECT_EQ(p.files["out"], old);
    EXPECT_EQ(p.files.size(), 3u);  // the temporary is gone
    EXPECT_NE(
        std::find(p.events.begin(), p.events.end(), "remove .quorvel-tmp"),
        p.events.end());
    EXPECT_TRUE(p.open_files.empty());
  }
}

// No temporary beside out_file, or not even its full name (the handle is
// then kept open from the start): the same report, written in place.
void without_a_temporary(fake_platform& p, bool full_name) {
  // The two flags are set opposite to each other, so each pass has one cause for writing in place:
  // a temporary that fails, or a full name that cannot be had.
  p.fail_temporary = full_name;
  p.no_full_name = !full_name;
}

TEST(run_driver, writes_in_place_where_no_temporary_can_be_made) {
  for (bool full_name : {true, false}) {
    SCOPED_TRACE(full_name ? "full name known" : "no full name");
    fake_platform p;
    p.files["c"] = "m\nA\n";
    p.files["out"] = "Quorvel created this file, based on the logfile: OLD\n";
    without_a_temporary(p, full_name);
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), 0);
    EXPECT_EQ(p.files["out"],
              "Quorvel created this file, based on the logfile: L\n"
              "First date in logfile: \n\n"
              "A                             Not Found\n"
              "\n\n--- Quorvel\n");
    EXPECT_EQ(p.files.size(), 2u);
    // The fake lists here changes made to files while interruptions were not held; emptying and
    // writing out_file in place must add none.
    EXPECT_EQ(p.unheld_changes, std::vector<std::string>{});
    EXPECT_TRUE(p.open_files.empty());
  }
}

// Without a temporary the report waits in memory: a run that fails before
// its end leaves the earlier report whole instead of emptied, and one that
// reads out_file as a log still finds it empty.
TEST(run_driver, without_a_temporary_a_failed_run_keeps_the_earlier_report) {
  // The last line would count as a sighting of A, and the third as the first date, if the scan
  // read this text.
  const std::string old =
      "Quorvel created this file, based on the logfile: OLD\n"
      "First date in logfile: 09/09/99 09:09\n"
      "09/09/99 09:09 third\n"
      "09/09/99 09:09 A on\n";
  struct case_ {
    const char* name;
    void (*fail)(fake_platform&);
    int code;
    const char* message;
  } cases[] = {
      {"config read error", [](fake_platform& p) { p.fail_read_at["c"] = 3; },
       2, "Error reading cfg_file: c\n"},
      {"out of memory while scanning",
       [](fake_platform& p) { p.throw_read_at["/s/a.log"] = 0; }, 2,
       "Error scanning log files, stopping: out of memory\n"},
      {"listing failed",
       [](fake_platform& p) { p.failed_listings.insert("l"); }, 2,
       "Error reading log path: .\n"},
      {"no failure: out_file found as a log reads as empty",
       [](fake_platform&) {}, 0, "Reading ./out...\n"},
  };
  for (bool full_name : {true, false})
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(full_name ? "full name known" : "no full name");
    fake_platform p;
    p.files["c"] = "on\nA\n";
    p.files["out"] = old;
    p.files["/s/a.log"] = "h\nh\nh\n";
    // One index for two paths makes them the same file to the run. The earlier report is still in
    // place during the scan, so the run has to recognise the file by this index and treat it as
    // empty.
    p.file_index["out"] = p.file_index["/s/out"] = 7;
    p.files["/s/out"] = old;
    p.searches["l"] = {{"a.log", "/s/a.log"}, {"out", "/s/out"}};
    without_a_temporary(p, full_name);
    c.fail(p);
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), c.code);
    EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
    if (c.code != 0) {
      EXPECT_EQ(p.files["out"], old);
    } else {
      // Found by the pattern, the earlier report gave A nothing.
      EXPECT_NE(p.output.find("A                             Not Found\n"),
                std::string::npos);
      EXPECT_EQ(p.files["out"].rfind(report_header, 0), 0u);
    }
    EXPECT_TRUE(p.open_files.empty());
  }
}

// A failed run leaves a missing out_file missing, though the run made it
// empty at the start so that a pattern naming it would find it.
// An interruption must find out_file either as it was or noted for
// removal: it is made, and emptied to be written in place, only while an
// interruption waits.
TEST(run_driver, out_file_is_made_or_emptied_only_while_interruptions_wait) {
  struct case_ {
    const char* name;
    bool earlier;
    bool temporary;
    bool full_name;
  } cases[] = {
      {"a new out_file, through a temporary", false, true, true},
      {"a new out_file, in place", false, false, true},
      {"an earlier report, in place", true, false, true},
      {"a new out_file, kept open", false, false, false},
      {"an earlier report, kept open", true, false, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["c"] = "m\nA\n";
    if (c.earlier) p.files["out"] = std::string(report_header) + "OLD\n";
    p.fail_temporary = !c.temporary;
    // The last two cases set both flags, which covers a run that has neither a full name nor a
    // temporary; the helper above sets just one of them.
    p.no_full_name = !c.full_name;
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), 0);
    EXPECT_EQ(p.files["out"].rfind(report_header, 0), 0u);
    EXPECT_EQ(p.unheld_changes, std::vector<std::string>{});
    EXPECT_FALSE(p.interruptions_held);
    // Written in place, the report is kept as the interruptions are let go.
    auto kept = std::find_if(p.events.begin(), p.events.end(),
                             [](const std::string& e) {
                               return e.rfind("keep", 0) == 0;
                             });
    EXPECT_EQ(kept != p.events.end(), !c.temporary);
  }
}

// Unlike the tests that begin with an earlier report, none of these cases sets out, so whatever
// stands under that name at the end was made by the run. The faults range from reading the config
// to the final rename, and two of them strike while out_file is written in place, where there is
// no temporary to throw away.
TEST(run_driver, a_failed_run_removes_the_out_file_it_created) {
  struct case_ {
    const char* name;
    void (*fail)(fake_platform&);
    const char* message;
  } cases[] = {
      {"config read error", [](fake_platform& p) { p.fail_read_at["c"] = 3; },
       "Error reading cfg_file: c\n"},
      {"write error", [](fake_platform& p) { p.fail_write = true; },
       "Cannot write out_file: OUT\n"},
      {"rename error", [](fake_platform& p) { p.fail_replace = true; },
       "Cannot write out_file: OUT\n"},
      {"out of memory while scanning",
       [](fake_platform& p) { p.throw_read_at["/s/a.log"] = 0; },
       "Error scanning log files, stopping: out of memory\n"},
      {"listing failed",
       [](fake_platform& p) { p.failed_listings.insert("l"); },
       "Error reading log path: .\n"},
      {"write error without a temporary",
       [](fake_platform& p) {
         // Both faults are needed: the first forces writing in place, the second makes that write
         // fail.
         p.fail_temporary = true;
         p.fail_write = true;
       },
       "Cannot write out_file: OUT\n"},
      {"write error without its full name",
       [](fake_platform& p) {
         p.no_full_name = true;
         p.fail_write = true;
       },
       "Cannot write out_file: OUT\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["c"] = "m\nA\n";
    p.files["/s/a.log"] = "h\nh\nh\n";
    p.searches["l"] = {{"a.log", "/s/a.log"}};
    c.fail(p);
    EXPECT_EQ(run_driver(p, {"c", "l", "out"}), 2);
    EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
    EXPECT_FALSE(p.files.count("out"));
    EXPECT_FALSE(p.files.count(".quorvel-tmp"));
    EXPECT_TRUE(p.open_files.empty());
  }
}

// The search has a result, yet it is not used once the listing is marked as failed: no log is
// read, the directory is not entered, and the console ends at the error, without echo or summary.
TEST(run_driver, a_log_path_that_cannot_be_listed_scans_nothing) {
  fake_platform p;
  p.files["c"] = "m\nA\n";
  p.files["/s/logs/a.log"] = "h\nh\nh\n";
  p.searches["logs/*.log"] = {{"a.log", "/s/logs/a.log"}};
  p.failed_listings = {"logs/*.log"};
  p.directories = {"logs", "/start"};
  EXPECT_EQ(run_driver(p, {"c", "logs/*.log", "out"}), 2);
  EXPECT_EQ(p.output, banner +
                          "Modifier is [m]\n"
                          "1 config entries read from C\n"
                          "Log path: [LOGS]\n"
                          "Error reading log path: LOGS\n");
  std::vector<std::string> moves;
  for (const std::string& e : p.events)
    if (e.rfind("print", 0) != 0) moves.push_back(e);
  // Both the temporary and the empty out_file made at the start are removed, in that order. The
  // return to /start comes last even though logs was never entered.
  EXPECT_EQ(moves, (std::vector<std::string>{
                       "hold interruptions", "create .quorvel-tmp",
                       "release interruptions", "find logs/*.log", "sync",
                       "remove .quorvel-tmp", "remove out", "chdir /start"}));
}

// The original emptied out_file before it read anything; an earlier report
// that the pattern finds, or that is also cfg_file, must still read empty.
TEST(run_driver, out_file_reads_as_emptied) {
  const std::string old =
      "Quorvel created this file, based on the logfile: OLD\n"
      "First date in logfile: 09/09/99 09:09\n"
      "09/09/99 09:09 third\n"
      "09/09/99 09:09 ANN on\n";
  {
    SCOPED_TRACE("a log that is out_file through a link");
    fake_platform p;
    p.files["c"] = "on\nANN\n";
    // The ANN line has no time, so the 14 characters taken from it run into the name, giving "ANN
    // o" in the echo.
    p.files["/s/logs/a.log"] = "h\nh\n01/02/95 00:00 open\n02/02/95 ANN on\n";
    p.files["/s/logs/out.log"] = old;
    p.files["report"] = old;
    p.file_index["report"] = p.file_index["/s/logs/out.log"] = 7;
    p.searches["logs/*.log"] = {{"a.log", "/s/logs/a.log"},
                                {"out.log", "/s/logs/out.log"}};
    p.directories = {"logs", "/start"};
    EXPECT_EQ(run_driver(p, {"c", "logs/*.log", "report"}), 0);
    // out.log is announced and counted among the 2 logs although it gives nothing: ANN's result
    // and the first date both come from a.log.
    EXPECT_EQ(p.output, banner +
                            "Modifier is [on]\n"
                            "1 config entries read from C\n"
                            "Log path: [LOGS]\n"
                            "Reading LOGS/a.log...\n"
                            "Reading LOGS/out.log...\n"
                            "Finished reading. Parsing results.\n"
                            "ANN                           02/02/95 ANN o\n"
                            "Done. 2 logfiles read.  0 files closed.\n");
    EXPECT_NE(p.files["report"].find("First date in logfile: 01/02/95 00:00 "),
              std::string::npos);
  }
  {
    SCOPED_TRACE("cfg_file is out_file");
    fake_platform p;
    // It has to be a report already, or the check before overwriting would refuse the run. Read as
    // empty, it then yields a blank modifier and no names.
    p.files["out"] = old;
    EXPECT_EQ(run_driver(p, {"out", "l", "out"}), 0);
    EXPECT_NE(p.output.find("Modifier is []\n0 config entries read from OUT\n"),
              std::string::npos);
    // Two line ends follow the date and two precede the closing line, hence four in a row when no
    // entry stands between them.
    EXPECT_EQ(p.files["out"],
              "Quorvel created this file, based on the logfile: L\n"
              "First date in logfile: \n\n\n\n--- Quorvel\n");
  }
}

// Through a temporary, or held in memory where none can be made.
TEST(run_driver, json_run_writes_one_document_and_echoes_as_the_text_run) {
  for (bool no_temporary : {false, true}) {
    SCOPED_TRACE(no_temporary ? "in place" : "through a temporary");
    fake_platform p;
    p.fail_temporary = no_temporary;
    p.files["users.cfg"] = "on\nBOB\n";
    p.files["/logs/a.log"] =
        "h\nh\n01/02/95 00:00 open\n02/02/95 10:00 ANN on\n";
    p.searches["logs/*.log"] = {{"a.log", "/logs/a.log"}};
    p.directories = {"logs", "/start"};
    EXPECT_EQ(run_driver(p, {"--json", "users.cfg", "logs/*.log", "out.txt"}),
              0);
    // JSON keeps the pattern and the path as typed, while the console below shows them in
    // capitals. The document ends in one line end, and values that are missing are null rather
    // than empty strings.
    EXPECT_EQ(
        p.files["out.txt"],
        "{\"quorvel_report\":1,\"log_file\":\"logs/*.log\","
        "\"modifier\":\"on\",\"month\":null," dos_options
        "\"host\":\"testhost\",\"logs_read\":1,"
        "\"logs_failed\":[],\"directory_failed\":null,"
        "\"first_date\":\"01/02/95 00:00 \",\"first_time\":null,"
        "\"first_date_file\":\"logs/"
        "a.log\",\"first_date_file_time\":\"2026-03-15T12:00:00.000000000Z\","
        "\"entries\":["
        "{\"name\":\"BOB\",\"found\":false}]}\n");
    EXPECT_EQ(p.output, banner +
                            "Modifier is [on]\n"
                            "1 config entries read from USERS.CFG\n"
                            "Log path: [LOGS]\n"
                            "Reading LOGS/a.log...\n"
                            "Finished reading. Parsing results.\n"
                            "BOB                           Not Found\n"
                            "Done. 1 logfiles read.  0 files closed.\n");
    EXPECT_EQ(p.files.size(), 3u);  // no temporary left
  }
}

// Either form of report replaces either form; nothing else is replaced.
TEST(run_driver, a_json_report_counts_as_a_report_for_both_forms) {
  const std::string text_report =
      "Quorvel created this file, based on the logfile: X\nold\n";
  const std::string json_report =
      "{\"quorvel_report\":1,\"log_file\":\"x\",\"entries\":[]}\n";
  struct case_ {
    const char* name;
    std::string content;
    bool json;
    bool overwritten;
  } cases[] = {
      {"a text report by a JSON one", text_report, true, true},
      {"a JSON report by a JSON one", json_report, true, true},
      {"a JSON report by a text one", json_report, false, true},
      {"a later version's JSON report", "{\"quorvel_report\":2}", false, true},
      {"an empty file by a JSON one", "", true, true},
      {"the config by a JSON one", "m\nA\n", true, false},
      {"other JSON", "{\"report\":1}\n", true, false},
      {"the mark cut short", "{\"quorvel_repor", true, false},
      {"the mark with a space", "{ \"quorvel_report\":1}", false, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["c"] = "m\nA\n";
    p.files["out"] = c.content;
    std::vector<std::string> args = {"c", "l", "out"};
    if (c.json) args.insert(args.begin(), "--json");
    int code = run_driver(p, args);
    if (c.overwritten) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(p.files["out"].rfind(c.json ? "{\"quorvel_report\":1,"
                                            : "Quorvel created this file",
                                     0),
                0u);
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(p.files["out"], c.content);
      EXPECT_NE(p.output.find("Will not overwrite out_file: out (it is not a "
                              "report file)\n"),
                std::string::npos);
    }
  }
}

// With - the report takes standard output, so the messages move to error output and a reader of
// the report gets nothing else. There is no file to check, to build through a temporary or to
// rename.
TEST(run_driver, dash_out_file_is_standard_output_and_messages_go_beside) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    fake_platform p;
    p.files["c"] = "on\nBOB\n";
    p.files["-"] = "precious";  // a file of that name is never touched
    p.directories = {".", "/start"};
    std::vector<std::string> args = {"c", "l", "-"};
    if (json) args.insert(args.begin(), "--json");
    EXPECT_EQ(run_driver(p, args), 0);
    EXPECT_EQ(p.output, "");
    EXPECT_EQ(p.error_output, banner +
                                  "Modifier is [on]\n"
                                  "1 config entries read from C\n"
                                  "Log path: [.]\n"
                                  "Finished reading. Parsing results.\n"
                                  "BOB                           Not Found\n"
                                  "Done. 0 logfiles read.  0 files closed.\n");
    // The fake collects what is written to standard output through a handle under this name. No
    // log was found, so the date fields are null in JSON and the date is empty in text.
    EXPECT_EQ(p.files["<standard output>"],
              json ? "{\"quorvel_report\":1,\"log_file\":\"l\","
                     "\"modifier\":\"on\",\"month\":null," dos_options
                     "\"host\":\"testhost\",\"logs_read\":0,"
                     "\"logs_failed\":[],\"directory_failed\":null,"
                     "\"first_date\":null,\"first_time\":null,"
                     "\"first_date_file\":null,\"first_date_file_time\":null,"
                     "\"entries\":["
                     "{\"name\":\"BOB\",\"found\":false}]}\n"
                   : "Quorvel created this file, based on the logfile: L\n"
                     "First date in logfile: \n\n"
                     "BOB                           Not Found\n"
                     "\n\n--- Quorvel\n");
    EXPECT_EQ(p.files["-"], "precious");
    for (const std::string& e : p.events)
      EXPECT_EQ(e.rfind("create", 0), std::string::npos) << e;
    EXPECT_TRUE(p.open_files.empty());
  }
}

// The name is shown as the dash, and the summary follows as it does for a file; the exit code is
// what tells a script that the report is incomplete.
TEST(run_driver, dash_out_file_write_error_fails_the_run) {
  fake_platform p;
  p.files["c"] = "m\nA\n";
  p.directories = {".", "/start"};
  p.fail_write = true;
  EXPECT_EQ(run_driver(p, {"c", "l", "-"}), 2);
  EXPECT_NE(p.error_output.find("Cannot write out_file: -\n"
                                "Done. 0 logfiles read.  0 files closed.\n"),
            std::string::npos);
  EXPECT_EQ(p.output, "");
}

// Only a run that writes its report there gives standard output up.
TEST(run_driver, dash_out_file_without_a_run_prints_as_usual) {
  // One set for each of three ways to end without a report: help, a wrong option and too few
  // names. The dash is present in all three, so its presence alone must not move the messages.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help", "c", "l", "-"},
        std::vector<std::string>{"--bad", "c", "l", "-"},
        std::vector<std::string>{"c", "-"}}) {
    SCOPED_TRACE(args[0]);
    fake_platform p;
    run_driver(p, args);
    EXPECT_EQ(p.output.rfind(banner, 0), 0u);
    EXPECT_EQ(p.error_output, "");
  }
}

// Written in place, a report that cannot be written whole (a full disk) or
// an earlier one that cannot be read back first leave the earlier report
// byte for byte, text or JSON.
TEST(run_driver, in_place_a_failed_write_puts_the_earlier_report_back) {
  const std::string old = std::string(report_header) +
                          "OLD\nFirst date in logfile: 09/09/99\n\n"
                          "A                             09/09/99 09:09\n"
                          "\n\n--- Quorvel\n";
  struct case_ {
    const char* name;
    bool json;
    // 40 more than the earlier report needs, so the old text fits when it is put back. The new one
    // does not: each of the 50 names fills 30 columns plus Not Found and a line end, 40
    // characters, so the text form has 2000 characters of entries alone.
    std::size_t room;        // the most out_file can hold
    // 60 lies past the first line, so the head check passes and the failure comes as the whole
    // earlier report is read to be kept.
    std::size_t unreadable;  // where reading out_file fails
  } cases[] = {
      {"text, the disk full", false, old.size() + 40, std::string::npos},
      {"JSON, the disk full", true, old.size() + 40, std::string::npos},
      {"the earlier report cannot be read back", false, std::string::npos, 60},
  };
  for (bool full_name : {true, false})
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(full_name ? "full name known" : "no full name");
    fake_platform p;
    std::string names = "m\n";
    for (int i = 0; i < 50; ++i) names += "NAME " + std::to_string(i) + "\n";
    p.files["c"] = names;
    p.files["out"] = old;
    without_a_temporary(p, full_name);
    if (c.room != std::string::npos) p.fail_write_past["out"] = c.room;
    if (c.unreadable != std::string::npos) p.fail_read_at["out"] = c.unreadable;
    std::vector<std::string> args = {"c", "l", "out"};
    if (c.json) args.insert(args.begin(), "--json");
    EXPECT_EQ(run_driver(p, args), 2);
    // Kept open, out_file is read before the run: it cannot begin.
    const char* message = !full_name && c.unreadable != std::string::npos
                              ? "Cannot open out_file: out\n"
                              : "Cannot write out_file: OUT\n";
    EXPECT_NE(p.output.find(message), std::string::npos) << p.output;
    // By now part of the new report may have been written over it, so equality shows that the
    // earlier text is back in full, with nothing left behind its end.
    EXPECT_EQ(p.files["out"], old);
    EXPECT_EQ(p.unheld_changes, std::vector<std::string>{});
    EXPECT_TRUE(p.open_files.empty());
  }
}
