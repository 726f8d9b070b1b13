#include "log_set.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

TEST(log_set, cuts_the_log_path_at_the_last_separator) {
  struct case_ {
    const char* pattern;
    char sep;
    const char* path;
  } cases[] = {
      {"logs/*.log", '/', "logs"},
      {"/var/log/app/*.log", '/', "/var/log/app"},
      {"/*.log", '/', "/*.log"},  // a first-character separator is kept
      {"*.log", '/', "*.log"},
      {"a//b", '/', "a/"},
      {"logs/", '/', "logs"},
      {"C:\\LOGS\\*.LOG", '\\', "C:\\LOGS"},
      {"C:\\*.LOG", '\\', "C:"},
      {"\\*.LOG", '\\', "\\*.LOG"},
      {"D:*.LOG", '\\', "D:*.LOG"},
      {"C:/LOGS/*.LOG", '\\', "C:/LOGS/*.LOG"},
      {"", '/', ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(cut_log_path(c.pattern, c.sep), c.path);
  }
}

TEST(log_set, scans_every_match_from_where_it_was_found) {
  fake_platform p;
  p.files["/s/logs/a.log"] = "1\n2\n3 first a\n";
  p.files["/s/logs/b.log"] = "1\n2\n3 first b\n";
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
  EXPECT_EQ(rs.first_date, "3 first b\n");
}

TEST(log_set, no_match_reads_nothing) {
  fake_platform p;
  run_state rs;
  auto table = std::make_unique<entry_table>();
  EXPECT_EQ(open_log_set(p, rs, *table, "*.log", "*.LOG"), 0);
  EXPECT_EQ(p.output,
            "Log path: [*.LOG]\n"
            "Error changing path to: [*.LOG]\n"
            "Finished reading. Parsing results.\n");
  EXPECT_EQ(rs.first_date, "");
}
