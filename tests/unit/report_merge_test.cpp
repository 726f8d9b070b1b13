#include "report_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_platform.h"
#include "run_driver.h"

namespace {

const std::string banner = "Quorvel (V.2). (version " QUORVEL_VERSION
                           ", last sightings of names in logs)\n";

// A report as a host writes one: its entries' JSON already formed.
std::string report(const std::string& entries,
                   const std::string& first_date = "null",
                   const std::string& first_date_file = "null",
                   const std::string& host = "\"h\"",
                   const std::string& modifier = "on",
                   const std::string& month = "null") {
  return "{\"quorvel_report\":1,\"log_file\":\"*.log\",\"modifier\":\"" +
         modifier + "\",\"month\":" + month + ",\"host\":" + host +
         ",\"logs_read\":1,\"first_date\":" + first_date +
         ",\"first_date_file\":" + first_date_file + ",\"entries\":[" +
         entries + "]}\n";
}

std::string found(const std::string& name, const std::string& stamp,
                  const std::string& file, int line) {
  return "{\"name\":\"" + name + "\",\"found\":true,\"stamp\":\"" + stamp +
         "\",\"file\":\"" + file + "\",\"line\":" + std::to_string(line) +
         ",\"text\":\"" + stamp + " " + name +
         " on\",\"text_truncated\":false}";
}

std::string missing(const std::string& name) {
  return "{\"name\":\"" + name + "\",\"found\":false}";
}

}  // namespace

TEST(report_merge, reads_a_report_back) {
  read_report r;
  ASSERT_TRUE(read_report_text(
      report(found("ANN", "01/02/95 10:00", "logs/a.log", 4) + "," +
                 missing("BOB") +
                 ",{\"name\":{\"bytes\":\"6Q==\"},\"found\":true,\"stamp\":"
                 "\"s\",\"file\":\"b\",\"host\":\"other\",\"line\":9,"
                 "\"text\":{\"bytes\":\"/w==\"},\"text_truncated\":true}",
             "\"01/02/95 00:00 \"", "\"logs/a.log\"", "\"web1\"", "on", "8"),
      r));
  EXPECT_EQ(r.modifier, "on");
  EXPECT_TRUE(r.month_filter);
  EXPECT_EQ(r.month, 8);
  EXPECT_EQ(r.host, "web1");
  EXPECT_EQ(r.logs_read, 1);
  EXPECT_EQ(r.first_date, "01/02/95 00:00 ");
  EXPECT_EQ(r.first_date_file, "logs/a.log");
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.names[2], "\xe9");
  EXPECT_EQ(r.sightings[0].line, 4u);
  EXPECT_EQ(r.sightings[0].host, "web1") << "a host's own sighting";
  EXPECT_EQ(r.stamps[0], "01/02/95 10:00");
  EXPECT_EQ(r.sightings[1].line, 0u);
  EXPECT_EQ(r.stamps[1], "Not Found");
  EXPECT_EQ(r.sightings[2].host, "other") << "a merged report's sighting";
  EXPECT_EQ(r.sightings[2].text, "\xff");
  EXPECT_TRUE(r.sightings[2].text_truncated);
  EXPECT_FALSE(r.has_logs_failed) << "a report made before the list";
}

TEST(report_merge, refuses_what_this_program_would_not_have_written) {
  std::string good = found("ANN", "s", "a.log", 4);
  struct case_ {
    const char* name;
    std::string text;
  } cases[] = {
      {"a text report",
       "Quorvel created this file, based on the logfile: *.LOG\n"},
      {"empty", ""},
      {"not an object", "[1]\n"},
      {"another version",
       "{\"quorvel_report\":2,\"modifier\":\"on\",\"month\":null,"
       "\"logs_read\":0,\"first_date\":null,\"entries\":[]}"},
      {"no entries",
       "{\"quorvel_report\":1,\"modifier\":\"on\",\"month\":null,"
       "\"logs_read\":0,\"first_date\":null}"},
      {"a month that is not a number",
       report(good, "null", "null", "\"h\"", "on", "\"8\"")},
      {"a found entry without its line",
       report("{\"name\":\"ANN\",\"found\":true,\"stamp\":\"s\",\"file\":"
              "\"a\",\"text\":\"t\",\"text_truncated\":false}")},
      {"line 0", report(found("ANN", "s", "a.log", 0))},
      {"found as a string", report("{\"name\":\"ANN\",\"found\":\"yes\"}")},
      {"a name that is a number", report("{\"name\":1,\"found\":false}")},
      {"cut short", report(good).substr(0, 60)},
      {"two documents", report(good) + report(good)},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    read_report r;
    EXPECT_FALSE(read_report_text(c.text, r));
  }
}

TEST(report_merge, the_later_log_then_the_later_line_wins) {
  fake_platform p;
  struct case_ {
    const char* later_file;
    std::uint64_t later_line;
    const char* earlier_file;
    std::uint64_t earlier_line;
    bool wins;
  } cases[] = {
      {"b.log", 1, "a.log", 9, true},
      {"a.log", 9, "b.log", 1, false},
      {"a.log", 5, "a.log", 4, true},
      {"a.log", 4, "a.log", 5, false},
      {"a.log", 4, "a.log", 4, true},  // a tie: the report read later
      // The name in the directory comes first, then the whole path.
      {"x/b.log", 1, "y/a.log", 1, true},
      {"y/a.log", 1, "x/a.log", 1, true},
      {"x/a.log", 1, "y/a.log", 1, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.later_file) + " over " + c.earlier_file);
    sighting later, earlier;
    later.file = c.later_file;
    later.line = c.later_line;
    earlier.file = c.earlier_file;
    earlier.line = c.earlier_line;
    EXPECT_EQ(later_sighting(later, earlier, file_order::name, p), c.wins);
  }
}

TEST(report_merge, merges_as_one_run_and_names_each_sightings_host) {
  fake_platform p;
  p.files["u.cfg"] = "on\nANN\nBOB\nCID\n";
  p.files["/r/1.json"] = report(
      found("ANN", "02/02/95 10:00", "a.log", 4) + "," +
          found("BOB", "02/02/95 11:00", "a.log", 5) + "," + missing("CID"),
      "\"01/02/95 00:00 \"", "\"a.log\"", "\"web1\"");
  p.files["/r/2.json"] = report(found("ANN", "03/02/95 10:00", "b.log", 4) +
                                    "," + missing("BOB") + "," + missing("CID"),
                                "\"03/02/95 00:00 \"", "\"b.log\"", "\"web2\"");
  p.searches["r/*.json"] = {{"1.json", "/r/1.json"}, {"2.json", "/r/2.json"}};
  p.directories = {"/start"};
  ASSERT_EQ(run_driver(p, {"--merge", "--json", "--host=hub", "u.cfg",
                           "r/*.json", "out.json"}),
            0);
  EXPECT_EQ(p.files["out.json"],
            "{\"quorvel_report\":1,\"log_file\":\"r/*.json\",\"modifier\":"
            "\"on\",\"month\":null,\"host\":\"hub\",\"logs_read\":2,"
            "\"first_date\":\"03/02/95 00:00 \",\"first_date_file\":"
            "\"b.log\",\"merged_from\":[\"r/1.json\",\"r/2.json\"],"
            "\"entries\":[{\"name\":\"ANN\",\"found\":true,\"stamp\":"
            "\"03/02/95 10:00\",\"file\":\"b.log\",\"host\":\"web2\","
            "\"line\":4,\"text\":\"03/02/95 10:00 ANN on\","
            "\"text_truncated\":false},{\"name\":\"BOB\",\"found\":true,"
            "\"stamp\":\"02/02/95 11:00\",\"file\":\"a.log\",\"host\":"
            "\"web1\",\"line\":5,\"text\":\"02/02/95 11:00 BOB on\","
            "\"text_truncated\":false},{\"name\":\"CID\",\"found\":false}]}"
            "\n");
  EXPECT_EQ(p.output, banner +
                          "Modifier is [on]\n"
                          "3 config entries read from U.CFG\n"
                          "Reading R/1.json...\n"
                          "Reading R/2.json...\n"
                          "Finished reading. Parsing results.\n"
                          "ANN                           03/02/95 10:00\n"
                          "BOB                           02/02/95 11:00\n"
                          "CID                           Not Found\n"
                          "Done. 2 reports merged.\n");

  // The merged report merges again to the same answer, its hosts kept.
  p.files["/m/all.json"] = p.files["out.json"];
  p.searches["m/all.json"] = {{"all.json", "/m/all.json"}};
  ASSERT_EQ(run_driver(p, {"--merge", "--json", "--host=hub", "u.cfg",
                           "m/all.json", "again.json"}),
            0);
  std::string again = p.files["again.json"];
  std::string once = p.files["out.json"];
  auto without_sources = [](std::string s) {
    std::size_t at = s.find("\"merged_from\":");
    return s.erase(at, s.find(']', at) + 2 - at);
  };
  std::string typed = "\"log_file\":\"m/all.json\"";
  again.replace(again.find(typed), typed.size(), "\"log_file\":\"r/*.json\"");
  EXPECT_EQ(without_sources(again), without_sources(once));

  // Text, from a report on standard input.
  p.files["-"] = p.files["/r/2.json"];
  ASSERT_EQ(run_driver(p, {"--merge", "-q", "u.cfg", "-", "out.txt"}), 0);
  EXPECT_EQ(p.files["out.txt"],
            "Quorvel created this file, based on the logfile: -\n"
            "First date in logfile: 03/02/95 00:00 \n\n"
            "ANN                           03/02/95 10:00\n"
            "BOB                           Not Found\n"
            "CID                           Not Found\n"
            "\n\n--- Quorvel\n");
}

// A merge into a file among the reports: that file is the report being
// written, not one to merge (a run reads such a log as empty).
TEST(report_merge, leaves_out_the_out_file_where_the_pattern_selects_it) {
  fake_platform p;
  p.files["u.cfg"] = "on\nANN\n";
  p.files["/r/1.json"] = report(found("ANN", "02/02/95 10:00", "a.log", 4));
  p.files["/r/all.json"] = report(found("ANN", "09/02/95 10:00", "z.log", 4));
  p.searches["/r/*.json"] = {{"1.json", "/r/1.json"},
                             {"all.json", "/r/all.json"}};
  p.directories = {"/start", "/r"};
  ASSERT_EQ(
      run_driver(p, {"--merge", "-q", "u.cfg", "/r/*.json", "/r/all.json"}), 0);
  EXPECT_NE(p.files["/r/all.json"].find("02/02/95 10:00"), std::string::npos)
      << p.files["/r/all.json"];
}

TEST(report_merge, refuses_a_report_of_another_configuration) {
  std::string entries = missing("ANN") + "," + missing("BOB");
  struct case_ {
    const char* name;
    std::string report;
    std::vector<std::string> args;
  } cases[] = {
      {"another modifier", report(entries, "null", "null", "\"h\"", "off"), {}},
      {"names in another order",
       report(missing("BOB") + "," + missing("ANN")),
       {}},
      {"a name fewer", report(missing("ANN")), {}},
      {"a month", report(entries, "null", "null", "\"h\"", "on", "8"), {}},
      {"no month where the merge has one", report(entries), {"8"}},
      {"another month",
       report(entries, "null", "null", "\"h\"", "on", "7"),
       {"8"}},
      {"a text report",
       "Quorvel created this file, based on the logfile: *.LOG\n"
       "First date in logfile: \n\nANN                           Not Found\n"
       "BOB                           Not Found\n\n\n--- Quorvel\n",
       {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fake_platform p;
    p.files["u.cfg"] = "on\nANN\nBOB\n";
    // The first report agrees with the merge; the second does not.
    p.files["/r/1.json"] = report(entries, "null", "null", "\"h\"", "on",
                                  c.args.empty() ? "null" : c.args[0]);
    p.files["/r/2.json"] = c.report;
    p.files["out.txt"] = "Quorvel created this file, based on the logfile: X\n";
    p.searches["r/*.json"] = {{"1.json", "/r/1.json"}, {"2.json", "/r/2.json"}};
    p.directories = {"/start"};
    std::vector<std::string> args = {"--merge", "u.cfg", "r/*.json", "out.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_driver(p, args), 2);
    EXPECT_NE(p.output.find("Not a report of this configuration: r/2.json\n"),
              std::string::npos)
        << p.output;
    EXPECT_EQ(p.output.find("Done."), std::string::npos);
    EXPECT_EQ(p.files["out.txt"],
              "Quorvel created this file, based on the logfile: X\n")
        << "out_file is left as it was";
  }
}
