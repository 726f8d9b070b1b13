/*
 * Tests the merging of JSON reports from several hosts, from the reader up to a whole run. The
 * helpers below build report text by hand, which read_report_text parses directly in the first
 * tests. later_sighting is then checked alone, as the rule that picks between two sightings of one
 * name. The remaining tests put reports into a fake_platform, call run_driver with a command line,
 * and compare the exit status, the console output and the files written.
 */
#include "report_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_platform.h"
#include "run_driver.h"

namespace {

// The start of the expected console output. The version is joined in from the macro when
// compiling, so a new version number does not break the comparison.
const std::string banner = "Quorvel (V.2). (version " QUORVEL_VERSION
                           ", last sightings of names in logs)\n";

// The options of a run that gives none.
const std::string dos_options =
    "\"options\":{\"log_format\":\"dos\",\"word\":false,"
    "\"ignore_case\":false,\"order\":\"time\",\"since\":null,"
    "\"until\":null},";

// A report as a host writes one: its entries' JSON already formed.
std::string report(const std::string& entries,
                   const std::string& first_date = "null",
                   const std::string& first_date_file = "null",
                   const std::string& host = "\"h\"",
                   const std::string& modifier = "on",
                   const std::string& month = "null") {
  // The arguments are pasted in as they are. Apart from modifier, which gets its quotes here, each
  // must already be JSON: a host is passed with its quotes, and a month as 8, null or, to provoke
  // a refusal, a quoted "8". Every report claims one log read, which the merged totals below rely
  // on.
  return "{\"quorvel_report\":1,\"log_file\":\"*.log\",\"modifier\":\"" +
         modifier + "\",\"month\":" + month + "," + dos_options +
         "\"host\":" + host + ",\"logs_read\":1,\"first_date\":" + first_date +
         ",\"first_time\":null,\"first_date_file\":" + first_date_file +
         ",\"first_date_file_time\":null,\"entries\":[" + entries + "]}\n";
}

std::string found(const std::string& name, const std::string& stamp,
                  const std::string& file, int line) {
  // Nothing is escaped, so the arguments must not hold quotes or backslashes. Both times are null,
  // and the text is built from the stamp and the name: ANN at 01/02/95 10:00 gives "01/02/95 10:00
  // ANN on".
  return "{\"name\":\"" + name + "\",\"found\":true,\"stamp\":\"" + stamp +
         "\",\"time\":null,\"file\":\"" + file +
         "\",\"file_time\":null,\"line\":" + std::to_string(line) +
         ",\"text\":\"" + stamp + " " + name +
         " on\",\"text_truncated\":false}";
}

// A found entry with a time as given.
std::string time_entry(const std::string& time) {
  // The time is not checked here, so that malformed ones reach the reader; the other members stay
  // the same from case to case.
  return "{\"name\":\"ANN\",\"found\":true,\"stamp\":\"s\",\"time\":\"" + time +
         "\",\"file\":\"a\",\"file_time\":null,\"line\":1,\"text\":\"t\","
         "\"text_truncated\":false}";
}

std::string missing(const std::string& name) {
  // A name not found has no stamp, file or line at all, rather than null ones.
  return "{\"name\":\"" + name + "\",\"found\":false}";
}

}  // namespace

// Covers the three kinds of entry: one found by the report's own host, one missing, and one that
// names another host, as a merged report does. The third also has a name and a text given as
// base64 under "bytes": 6Q== is the single byte E9 and /w== is FF, neither of which is valid UTF-8
// by itself.
TEST(report_merge, reads_a_report_back) {
  read_report r;
  ASSERT_TRUE(read_report_text(
      report(found("ANN", "01/02/95 10:00", "logs/a.log", 4) + "," +
                 missing("BOB") +
                 ",{\"name\":{\"bytes\":\"6Q==\"},\"found\":true,\"stamp\":"
                 "\"s\",\"time\":\"2026-12-23T11:16:00.120Z\",\"file\":\"b\","
                 "\"file_time\":\"2026-12-24T00:00:00.000000001Z\","
                 "\"host\":\"other\",\"line\":9,"
                 "\"text\":{\"bytes\":\"/w==\"},\"text_truncated\":true}",
             "\"01/02/95 00:00 \"", "\"logs/a.log\"", "\"web1\"", "on", "8"),
      r));
  EXPECT_EQ(r.modifier, "on");
  // The month is null or a number in the JSON; reading it back gives a flag and the number apart.
  EXPECT_TRUE(r.month_filter);
  EXPECT_EQ(r.month, 8);
  EXPECT_EQ(r.host, "web1");
  EXPECT_EQ(r.logs_read, 1);
  EXPECT_EQ(r.first_date, "01/02/95 00:00 ");
  EXPECT_EQ(r.first_date_file, "logs/a.log");
  // The names, sightings and stamps run in parallel: index i in each belongs to entry i of the
  // report, missing names included.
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
  // The fraction comes back with the three digits it was written with, its final zero included.
  EXPECT_EQ(utc_text(r.sightings[2].time), "2026-12-23T11:16:00.120Z");
  EXPECT_TRUE(r.sightings[2].has_file_time);
  // File times count nanoseconds, so the remainder after whole seconds is the ninth digit of the
  // fraction, 1 here.
  EXPECT_EQ(r.sightings[2].file_time % 1000000000, 1);
  EXPECT_FALSE(has_time(r.sightings[0].time));
  EXPECT_FALSE(r.sightings[0].has_file_time) << "a stream's";
  EXPECT_FALSE(r.has_logs_failed) << "a report made before the list";
}

// Taken with the test above, the table sets the bounds for a time: a T between date and time, a
// final Z and no other zone, a date that exists in the calendar, and a fraction, if there is one,
// of one to nine digits. Text after the closing brace, such as a second report, is refused as
// well.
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
      {"no options",
       "{\"quorvel_report\":1,\"modifier\":\"on\",\"month\":"
       "null,\"logs_read\":0,\"first_date\":null,\"first_time\""
       ":null,\"entries\":[]}"},
      {"a time with a space", report(time_entry("2026-12-23 11:16:00Z"))},
      {"a time with a zone", report(time_entry("2026-12-23T11:16:00+01:00"))},
      {"a date that does not exist",
       report(time_entry("2026-02-31T11:16:00Z"))},
      {"a fraction of ten digits",
       report(time_entry("2026-12-23T11:16:00.1234567890Z"))},
      {"a fraction without digits",
       report(time_entry("2026-12-23T11:16:00.Z"))},
      {"two documents", report(good) + report(good)},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    read_report r;
    // Each case reads into a fresh read_report, so nothing left by one can affect the next.
    EXPECT_FALSE(read_report_text(c.text, r));
  }
}

// The keys are tried in turn: the sighting's time, the log's time (not in name order), the log's
// name, its path, then the line. A missing time ranks below any time, and a stream below a file.
// With x/b.log against y/a.log the name decides, b over a, although the whole path would say the
// opposite. When everything is equal the first argument wins.
TEST(report_merge, the_later_time_then_the_later_log_then_line_wins) {
  fake_platform p;
  // Stands for an absent time in the table. As the smallest 64-bit value it lies below every real
  // one.
  constexpr std::int64_t none = INT64_MIN;
  struct side {
    std::int64_t time;       ///< seconds, or none
    std::int64_t file_time;  ///< seconds, or none (a stream)
    const char* file;
    std::uint64_t line;
  };
  struct case_ {
    const char* name;
    // Later and before are the order of reading, not of time: later is the sighting that was read
    // second, and wins says whether it replaces the other.
    side later, before;
    file_order order;
    bool wins;
  } cases[] = {
      {"the later time",
       {20, 1, "a.log", 1},
       {10, 9, "b.log", 9},
       file_order::time,
       true},
      {"the earlier time",
       {10, 9, "b.log", 9},
       {20, 1, "a.log", 1},
       file_order::time,
       false},
      {"a time over none",
       {10, 1, "a.log", 1},
       {none, 9, "b.log", 9},
       file_order::time,
       true},
      {"none under a time",
       {none, 9, "b.log", 9},
       {10, 1, "a.log", 1},
       file_order::time,
       false},
      {"equal times: the newer log",
       {10, 9, "a.log", 1},
       {10, 1, "b.log", 9},
       file_order::time,
       true},
      {"equal times: the older log",
       {10, 1, "b.log", 9},
       {10, 9, "a.log", 1},
       file_order::time,
       false},
      {"a stream before a file",
       {none, none, "-", 9},
       {none, 1, "a.log", 1},
       file_order::time,
       false},
      {"name order leaves the log's time out",
       {none, 1, "b.log", 1},
       {none, 9, "a.log", 9},
       file_order::name,
       true},
      {"equal log times: by name",
       {none, 5, "b.log", 1},
       {none, 5, "a.log", 9},
       file_order::time,
       true},
      {"the name before the path",
       {none, 5, "x/b.log", 1},
       {none, 5, "y/a.log", 1},
       file_order::time,
       true},
      {"then the path",
       {none, 5, "y/a.log", 1},
       {none, 5, "x/a.log", 1},
       file_order::name,
       true},
      {"then the line",
       {none, 5, "a.log", 4},
       {none, 5, "a.log", 5},
       file_order::time,
       false},
      {"a tie: the one read later",
       {none, 5, "a.log", 4},
       {none, 5, "a.log", 4},
       file_order::time,
       true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [](const side& s) {
      sighting out;
      out.time.seconds = s.time;
      out.has_file_time = s.file_time != none;
      // Log times are in nanoseconds while the table has seconds. An absent time must not be
      // multiplied, since the smallest 64-bit value would overflow; has_file_time carries its
      // absence instead.
      out.file_time = out.has_file_time ? s.file_time * 1000000000 : 0;
      out.file = s.file;
      out.line = s.line;
      return out;
    };
    run_options o;
    o.format = log_format::auto_detect;
    o.order = c.order;
    EXPECT_EQ(later_sighting(make(c.later), make(c.before), o, p), c.wins);
  }
}

// ANN is found on both hosts and web2's sighting wins, BOB is found on web1 alone, and CID on
// neither. Each found entry must name the host it came from, not hub, where the merge is run.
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
  // The search maps the pattern as typed to names and full paths. The reports are then listed by
  // the pattern's directory and the found name, r/1.json, not by the full path /r/1.json.
  p.searches["r/*.json"] = {{"1.json", "/r/1.json"}, {"2.json", "/r/2.json"}};
  p.directories = {"/start"};
  ASSERT_EQ(run_driver(p, {"--merge", "--json", "--host=hub", "u.cfg",
                           "r/*.json", "out.json"}),
            0);
  // Two reports of one log each make logs_read 2. The first date and its file come from the second
  // report, and merged_from lists the sources in the order they were read.
  EXPECT_EQ(p.files["out.json"],
            "{\"quorvel_report\":1,\"log_file\":\"r/*.json\",\"modifier\":"
            "\"on\",\"month\":null," +
                dos_options +
                "\"host\":\"hub\",\"logs_read\":2,"
                "\"logs_failed\":[],\"directory_failed\":null,"
                "\"first_date\":\"03/02/95 00:00 \",\"first_time\":null,"
                "\"first_date_file\":\"b.log\",\"first_date_file_time\":null,"
                "\"merged_from\":[\"r/1.json\",\"r/2.json\"],"
                "\"entries\":[{\"name\":\"ANN\",\"found\":true,\"stamp\":"
                "\"03/02/95 10:00\",\"time\":null,\"file\":\"b.log\","
                "\"file_time\":null,\"host\":\"web2\","
                "\"line\":4,\"text\":\"03/02/95 10:00 ANN on\","
                "\"text_truncated\":false},{\"name\":\"BOB\",\"found\":true,"
                "\"stamp\":\"02/02/95 11:00\",\"time\":null,\"file\":"
                "\"a.log\",\"file_time\":null,\"host\":"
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
  // The run is given the same host and configuration as the first merge, so that any difference
  // between the two results comes from the input.
  ASSERT_EQ(run_driver(p, {"--merge", "--json", "--host=hub", "u.cfg",
                           "m/all.json", "again.json"}),
            0);
  std::string again = p.files["again.json"];
  std::string once = p.files["out.json"];
  // Cuts the member from its key through the closing bracket and the comma after it, which is what
  // the 2 stands for. It needs a report with a merged_from member and no bracket in the paths
  // listed there.
  auto without_sources = [](std::string s) {
    std::size_t at = s.find("\"merged_from\":");
    return s.erase(at, s.find(']', at) + 2 - at);
  };
  std::string typed = "\"log_file\":\"m/all.json\"";
  // The pattern typed is meant to differ between the runs, so it is set to the first one before
  // comparing. The rest must be equal, including the count of 2 logs, which the merged report
  // carries on, and the hosts web1 and web2.
  again.replace(again.find(typed), typed.size(), "\"log_file\":\"r/*.json\"");
  EXPECT_EQ(without_sources(again), without_sources(once));

  // Text, from a report on standard input.
  p.files["-"] = p.files["/r/2.json"];
  // Here "-" takes the place of the pattern, and the fake platform keeps standard input under that
  // name. Only web2's report is read, so BOB, which web1 alone had found, is now missing.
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
  // The old all.json has both a later stamp and a later log name than 1.json. If it were merged
  // its sighting would be expected to win, so finding 02/02/95 in the result shows that it was
  // left out.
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

std::string with_word(std::string report) {
  std::string dos = "\"word\":false";
  // Only the first match is changed, the one among the options. If the default options stopped
  // containing this text, find would give npos and replace would throw, so the case cannot pass
  // unnoticed with an unchanged report.
  return report.replace(report.find(dos), dos.size(), "\"word\":true");
}

// A merge needs the same modifier, the same names in the same order, the same month or none, and
// the same options. One report that differs stops the whole merge, even after another has been
// accepted.
TEST(report_merge, refuses_a_report_of_another_configuration) {
  std::string entries = missing("ANN") + "," + missing("BOB");
  struct case_ {
    const char* name;
    std::string report;
    // Holds the month argument, if there is one. It goes at the end of the command line and also
    // into the first report, which therefore agrees with the merge in every case.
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
      {"other options (-w)", with_word(report(entries)), {}},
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
    // The status is 2 and the message names r/2.json, so it was the second report that was refused
    // and not the first.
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
