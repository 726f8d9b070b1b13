/*
 * Checks how a log pattern becomes a log path, a set of opened logs and a thread count. Tests that
 * need a platform fill a fake_platform with files, search results, directories and failures, then
 * call open_log_set with a fresh run_state and entry_table. They judge the call by its return
 * value, the state left in run_state or the table, and the output and events the fake recorded.
 * The fake must be filled before the call, since searches are looked up by the pattern text and
 * files by the path the search gives.
 */
#include "log_set.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"

TEST(log_set, cuts_the_log_path_at_the_last_separator) {
  struct case_ {
    const char* pattern;
    // With drives off only '/' separates, so a backslash pattern without one gives ".". With
    // drives on both separators count, and a colon in second place with no separator after it
    // keeps the whole pattern: "D:*.LOG" stays as it is, while "C:\\*.LOG" is cut at index 2 to
    // "C:".
    bool windows;
    const char* path;
  } cases[] = {
      {"logs/*.log", false, "logs"},
      {"/var/log/app/*.log", false, "/var/log/app"},
      {"/*.log", false, "/*.log"},  // a first-character separator is kept
      {"*.log", false, "."},        // a bare pattern: the current directory
      {"auth.log", false, "."},
      {"a//b", false, "a/"},
      {"logs/", false, "logs"},
      {"", false, "."},
      {"C:*.LOG", false, "."},  // no drives: the colon is part of a name
      {"C:\\LOGS\\*.LOG", false, "."},
      {"C:\\LOGS\\*.LOG", true, "C:\\LOGS"},
      {"C:\\*.LOG", true, "C:"},
      {"\\*.LOG", true, "\\*.LOG"},
      {"/*.LOG", true, "/*.LOG"},
      {"D:*.LOG", true, "D:*.LOG"},
      {"1:*.LOG", true,
       "1:*.LOG"},  // DOS takes any first character for a drive
      {"*.LOG", true, "."},
      {"C:/LOGS/*.LOG", true, "C:/LOGS"},
      {"LOGS/*.LOG", true, "LOGS"},
      {"C:\\LOGS/NODE\\*.LOG", true, "C:\\LOGS/NODE"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.windows ? " (drives)" : ""));
    fake_platform p;
    p.drives = c.windows;
    p.sep = c.windows ? '\\' : '/';
    EXPECT_EQ(cut_log_path(c.pattern, p), c.path);
  }
}

TEST(log_set, scans_every_match_from_where_it_was_found) {
  fake_platform p;
  p.files["/s/logs/a.log"] = "1\n2\n3 first a\n";
  p.files["/s/logs/b.log"] = "1\n2\n3 first b\n";
  // The middle match has no entry in files, so its open fails between two that succeed. This shows
  // that one missing log does not stop those after it.
  p.searches["logs/*.log"] = {{"a.log", "/s/logs/a.log"},
                              {"gone.log", "/s/logs/gone.log"},
                              {"b.log", "/s/logs/b.log"}};
  run_state rs;
  auto table = std::make_unique<entry_table>();
  // The log path cannot be entered: the files are read all the same.
  EXPECT_EQ(open_log_set(p, rs, *table, "logs/*.log", "LOGS/*.LOG"), 3);
  EXPECT_EQ(p.output,
            "Log path: [LOGS]\n"
            "Error changing path to: [LOGS]\n"
            "Reading LOGS/a.log...\n"
            "Cannot open log_file: gone.log\n"
            "Reading LOGS/b.log...\n"
            "Finished reading. Parsing results.\n");
  EXPECT_EQ(rs.log_path, "LOGS");
  // first_date holds the third line of a log, line end included, and each log read replaces it, so
  // the last one's remains.
  EXPECT_EQ(rs.first_date, "3 first b\n");
}

// Opened and read on the scan's threads, the failures are still listed in
// file order, each with the words of the thread that saw it.
TEST(log_set, lists_the_logs_that_failed_in_file_order) {
  fake_platform p;
  std::vector<found_file> found;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i) + ".log";
    std::string path = "/s/logs/" + name;
    found.push_back({name, path});
    // Sizes differ from log to log so that threads finish at different times. The shortest text is
    // 6 + 3000 + 1 = 3007 bytes, so the read failure set at 2000 falls inside every file.
    p.files[path] = "1\n2\n3\n" + std::string(3000 * (i % 5 + 1), 'x') + "\n";
    if (i % 7 == 3) p.fail_open.insert(path);
    if (i % 7 == 5) p.fail_read_at[path] = 2000;
    // 20 % 7 is 6, so this log has neither of the other two failures and can only be reported as
    // not found.
    if (i == 20) p.files.erase(path);
  }
  p.searches["logs/*.log"] = found;
  p.directories = {"logs"};
  run_state rs;
  rs.options.threads = 4;
  auto table = std::make_unique<entry_table>();
  // All 40 matches are counted although 12 fail: six refused on opening, five while being read and
  // one missing.
  EXPECT_EQ(open_log_set(p, rs, *table, "logs/*.log", "LOGS/*.LOG"), 40);
  std::vector<std::string> want, got;
  for (int i = 0; i < 40; ++i) {
    std::string file = "logs/f" + std::to_string(i) + ".log";
    if (i == 20)
      want.push_back(file + " open No such file or directory");
    else if (i % 7 == 3)
      want.push_back(file + " open Permission denied");
    else if (i % 7 == 5)
      want.push_back(file + " read Input/output error");
  }
  // opened tells the two kinds apart: a log that failed after opening is a read error, otherwise
  // an open error.
  for (const log_failure& f : rs.logs_failed)
    got.push_back(f.file + (f.opened ? " read " : " open ") + f.reason);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(rs.directory_failed);
}

TEST(log_set, notes_a_log_path_that_cannot_be_entered) {
  fake_platform p;
  run_state rs;
  auto table = std::make_unique<entry_table>();
  EXPECT_EQ(open_log_set(p, rs, *table, "nodir/*.log", "NODIR/*.LOG"), 0);
  EXPECT_TRUE(rs.directory_failed);
  // A directory that fails is kept apart from the logs: it sets its own flag and adds no entry to
  // the list.
  EXPECT_TRUE(rs.logs_failed.empty());
}

TEST(log_set, no_match_reads_nothing) {
  fake_platform p;
  run_state rs;
  auto table = std::make_unique<entry_table>();
  p.directories = {"."};
  EXPECT_EQ(open_log_set(p, rs, *table, "*.log", "*.LOG"), 0);
  EXPECT_EQ(p.output, "Log path: [.]\nFinished reading. Parsing results.\n");
  EXPECT_EQ(rs.first_date, "");
}

// A bare pattern once printed "Error changing path" and paused a second
// before every run in the current directory.
TEST(log_set, bare_pattern_enters_the_current_directory_without_a_pause) {
  fake_platform p;
  p.directories = {"."};
  p.files["/s/auth.log"] = "1\n2\n3 first\n";
  p.searches["auth.log"] = {{"auth.log", "/s/auth.log"}};
  run_state rs;
  auto table = std::make_unique<entry_table>();
  EXPECT_EQ(open_log_set(p, rs, *table, "auth.log", "AUTH.LOG"), 1);
  EXPECT_EQ(p.output,
            "Log path: [.]\n"
            "Reading ./auth.log...\n"
            "Finished reading. Parsing results.\n");
  EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "pause"), 0);
  EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "chdir ."), 1);
}

// An asked count of 0 means none was given: the variable decides then, and the processor count if
// that is unset too. A count asked for is held to 64, as 200 shows.
TEST(log_set, thread_option_wins_over_the_variable) {
  struct case_ {
    int asked;
    const char* setting;
    int processors;
    int threads;
  } cases[] = {
      {3, "8", 15, 3},   {3, nullptr, 15, 3}, {1, "20", 4, 1},
      {200, "2", 4, 64}, {0, "8", 15, 8},     {0, nullptr, 6, 6},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " over " +
                 (c.setting ? c.setting : "(unset)"));
    EXPECT_EQ(scan_thread_count(c.setting, c.processors, c.asked), c.threads);
  }
}

// A JSON report names each log as the run opened it: the pattern's
// directory as typed, or its drive, with the name found; "-" for standard
// input.
TEST(log_set, names_each_sighting_by_the_log_as_typed) {
  struct case_ {
    const char* typed;
    bool windows;
    const char* name;   // the one log the search finds
    const char* found;  // its path, "-" for standard input
    const char* file;
  } cases[] = {
      {"logs/*.log", false, "a.log", "/s/logs/a.log", "logs/a.log"},
      {"./logs//*.log", false, "a.log", "/s/logs/a.log", "./logs//a.log"},
      {"*.log", false, "a.log", "/s/a.log", "a.log"},
      {"C:*.LOG", true, "A.LOG", "C:\\S\\A.LOG", "C:A.LOG"},
      {"C:\\S\\*.LOG", true, "A.LOG", "C:\\S\\A.LOG", "C:\\S\\A.LOG"},
      {"-", false, "-", "-", "-"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.typed);
    fake_platform p;
    p.drives = c.windows;
    p.sep = c.windows ? '\\' : '/';
    p.directories = {"."};
    // Three header lines come first, so JOHN's line is the fourth. MARY's line lacks the modifier
    // "on" and must leave her sighting empty.
    p.files[c.found] = "h\nh\nh\n1 JOHN on\n2 MARY off\n";
    p.searches[c.typed] = {{c.name, c.found}};
    run_state rs;
    rs.options.json = true;
    rs.modifier = "on";
    auto table = std::make_unique<entry_table>();
    table->entry_names[0] = "JOHN";
    table->entry_names[1] = "MARY";
    table->entry_count = 2;
    EXPECT_EQ(open_log_set(p, rs, *table, c.typed, c.typed), 1);
    // Stops the test here on a wrong size, because the checks below index both elements.
    ASSERT_EQ(table->entry_sightings.size(), 2u);
    EXPECT_EQ(table->entry_sightings[0].file, c.file);
    EXPECT_EQ(table->entry_sightings[0].line, 4u);
    EXPECT_EQ(table->entry_sightings[0].text, "1 JOHN on");
    EXPECT_EQ(table->entry_sightings[1].file, "");
  }
}

// A FIFO named alone waits for its writer: whoever watches on a terminal is
// told so, right after the log path; a script's output stays as it was.
TEST(log_set, a_fifo_without_a_writer_is_said_to_wait_on_a_terminal) {
  struct case_ {
    const char* name;
    const char* typed;
    bool terminal;
    bool quiet;
    bool said;
  } cases[] = {
      {"on a terminal", "live", true, false, true},
      {"standard error not a terminal", "live", false, false, false},
      {"quiet", "live", true, true, false},
      {"standard input", "-", true, false, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.directories = {"."};
    p.terminal_width = c.terminal ? 80 : 0;
    // Standard input is made to lack a writer as well, so its case shows that the message is
    // withheld there even though a wait takes place.
    for (const char* path : {"/start/live", "-"}) {
      p.files[path] = "1\n2\n3 first\n";
      p.writerless.insert(path);
    }
    p.fifos = {"live"};
    run_state rs;
    rs.options.quiet = c.quiet;
    auto table = std::make_unique<entry_table>();
    EXPECT_EQ(open_log_set(p, rs, *table, c.typed, c.typed), 1);
    std::string waiting = "Waiting for a writer on ./live...\n";
    std::string want =
        "Log path: [.]\n" + (c.said ? waiting : "") + "Reading ./live...\n";
    // The std::string makes this compare the text; two const char pointers would be compared by
    // address.
    if (c.typed == std::string("-"))
      want = "Log path: [.]\nReading standard input...\n";
    EXPECT_EQ(p.output,
              c.quiet ? "" : want + "Finished reading. Parsing results.\n");
    // Said before the wait, never after it.
    auto said = std::find(p.events.begin(), p.events.end(), "print " + waiting);
    // Matches by prefix, as rfind from position 0 can only find the text at the very start of the
    // event.
    auto wait = std::find_if(p.events.begin(), p.events.end(),
                             [](const std::string& e) {
                               return e.rfind("wait for a writer", 0) == 0;
                             });
    // The wait must occur in every case, told or not; without it the order check below would
    // compare against the end of the events.
    ASSERT_NE(wait, p.events.end());
    EXPECT_EQ(said != p.events.end(), c.said);
    EXPECT_TRUE(!c.said || said < wait);
  }
}
