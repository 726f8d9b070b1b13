/*
 * Checks the text report byte for byte, both in the file it is written to and in the lines echoed
 * to the console. Each test fills a table, passes an open handle of a fake platform to
 * write_report and compares what the fake collected. The handle must be closed on return, and the
 * result tells whether writing and closing both worked.
 */
#include "report_writer.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

TEST(report_writer, writes_the_report_and_echoes_the_entry_lines) {
  fake_platform p;
  run_state rs;
  rs.first_date = "01/08/95 00:0\n";  // a short third line keeps its end
  auto table = std::make_unique<entry_table>();
  const std::string n30(30, 'x');
  const std::string n35(35, 'y');
  std::pair<std::string, std::string> entries[] = {
      {"JOHN SMITH", "12/08/95 07:55"},
      {"", "Not Found"},
      {n30, "Not Found"},
      {n35, "Not Found"},
      {"SHORT", "1/8 ok\n"},  // a short matching line keeps its line end
  };
  for (auto& [name, result] : entries) {
    table->entry_names[table->entry_count] = name;
    // The increment stands on the second store so that name and result share one slot; moved up a
    // line, it would part them.
    table->entry_results[table->entry_count++] = result;
  }
  int out = p.open_file("report", open_mode::write);
  ASSERT_TRUE(write_report(p, out, "LOGS/*.LOG", rs, *table));

  // A name is padded to 30 columns but not cut: JOHN SMITH gets 20 spaces, 30 letters get none,
  // and 35 push the result five columns right.
  const std::string entry_lines =
      "JOHN SMITH                    12/08/95 07:55\n"
      "                              Not Found\n" +
      n30 + "Not Found\n" + n35 + "Not Found\n" +
      "SHORT                         1/8 ok\n\n";
  EXPECT_EQ(p.files["report"],
            "Quorvel created this file, based on the logfile: LOGS/*.LOG\n"
            "First date in logfile: 01/08/95 00:0\n\n\n" +
                entry_lines + "\n\n--- Quorvel\n");
  EXPECT_EQ(p.output, entry_lines);
  EXPECT_TRUE(p.open_files.empty());
}

TEST(report_writer, no_entries_no_echo) {
  fake_platform p;
  run_state rs;
  auto table = std::make_unique<entry_table>();
  ASSERT_TRUE(
      write_report(p, p.open_file("r", open_mode::write), "X", rs, *table));
  EXPECT_EQ(p.files["r"],
            "Quorvel created this file, based on the logfile: X\n"
            "First date in logfile: \n\n\n\n--- Quorvel\n");
  EXPECT_EQ(p.output, "");
}

TEST(report_writer, failed_write_or_close_is_reported_after_the_echo) {
  // Only one of the two fails in each pass, so neither hides the other.
  for (bool close_fails : {false, true}) {
    fake_platform p;
    p.fail_write = !close_fails;
    p.fail_close = close_fails;
    run_state rs;
    auto table = std::make_unique<entry_table>();
    table->entry_names[0] = "A";
    table->entry_results[0] = "Not Found";
    table->entry_count = 1;
    EXPECT_FALSE(
        write_report(p, p.open_file("r", open_mode::write), "X", rs, *table));
    EXPECT_EQ(p.output, "A                             Not Found\n");
  }
}
