/*
 * Runs configuration files held in memory through read_config on the fake platform and checks the
 * modifier, the entry names and the printed messages. The helper read does the work for most
 * tests: it sets up the file, opens it, calls read_config and copies the result out. It also
 * checks on each call that the entries start as "Not Found" and that the file was closed, so those
 * two rules hold for the failure cases too. Only the trimming of blanks is tested directly,
 * without a file.
 */
#include "config_reader.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace {

// What one call of read leaves behind, owned by the test after the platform and the table are
// gone.
struct config_result {
  bool ok = false;
  std::string output;
  run_state rs;
  std::vector<std::string> names;
};

// Each call makes its own platform, so files and output never carry over from one case to the
// next. fail_at is the offset given to the platform for a read error; npos means no error.
config_result read(const std::string& bytes,
                   std::size_t fail_at = std::string::npos) {
  fake_platform p;
  p.files["cfg"] = bytes;
  if (fail_at != std::string::npos) p.fail_read_at["cfg"] = fail_at;
  // The table lives only as long as this call, which is why the names are copied into strings
  // below.
  auto table = std::make_unique<entry_table>();
  config_result r;
  // The open file is handed over, and closing it is left to read_config. The name "CFG" differs
  // from the path "cfg" on purpose of the check: messages must show the name passed in.
  r.ok =
      read_config(p, p.open_file("cfg", open_mode::read), "CFG", r.rs, *table);
  r.output = p.output;
  for (int i = 0; i < table->entry_count; ++i) {
    r.names.push_back(table->entry_names[i]);
    EXPECT_EQ(table->entry_results[i], "Not Found");
  }
  // Runs whether or not read_config succeeded, so a read error must not leave the file open.
  EXPECT_TRUE(p.open_files.empty()) << "the config must be closed";
  return r;
}

// Numbers start at 0: lines(1000, "N") runs from N0 to N999.
std::string lines(int n, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(config_reader, trims_only_trailing_white_space) {
  struct case_ {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},           {" \t\n\v\f\r", ""}, {"  a b  \n", "  a b"},
      {"a\x01", "a\x01"}, {"a\xa0", "a\xa0"},
  };
  for (const case_& c : cases) {
    // Trimming changes the string in place, so it works on a copy and the row stays as written for
    // the comparison.
    std::string text = c.text;
    trim_trailing_space(text);
    EXPECT_EQ(text, c.trimmed);
  }
}

TEST(config_reader, reads_modifier_and_entries) {
  // 39 and 40 are the longest name and modifier kept whole; a single character more would bring a
  // cut and a message.
  std::string n39(39, 'n');
  std::string m40(40, 'm');
  struct case_ {
    const char* name;
    // A std::string, so that a row can hold a zero byte; that row gives its length, 6, because the
    // text would otherwise end at the zero.
    std::string bytes;
    std::string modifier;
    std::vector<std::string> names;
  } cases[] = {
      {"empty file", "", "", {}},
      {"comments only", ";a\n;b\n", "", {}},
      {"comments anywhere", ";x\nmod\n;y\nA\n;z\nB\n", "mod", {"A", "B"}},
      {"spaces before ; make no comment", "mod\n ;A\n", "mod", {" ;A"}},
      {"blank line before the modifier is the modifier",
       "\nlogged on\nA\n",
       "",
       {"logged on", "A"}},
      {"modifier keeps leading spaces", "  on  \n", "  on", {}},
      {"blank entry line is an empty name",
       "m\nA\n   \nB",
       "m",
       {"A", "", "B"}},
      {"CR LF and lone CR", "m\r\nA\rB\r\n", "m", {"AB"}},
      {"Ctrl-Z ends the file",
       "m\nA\nB\x1a"
       "C\n",
       "m",
       {"A", "B"}},
      {"Ctrl-Z after the last line end adds nothing", "m\nA\n\x1a", "m", {"A"}},
      {"zero byte ends the text of a line",
       std::string("m\nA\0B\n", 6),
       "m",
       {"A"}},
      {"a line of exactly 199 characters is one entry",
       "m\n" + std::string(199, 'x') + "\nB\n",
       "m",
       {std::string(39, 'x'), "B"}},
      {"limits held exactly", m40 + "\n" + n39 + "\n", m40, {n39}},
      {"trailing spaces do not count against the limit",
       m40 + "    \n" + n39 + "   \n",
       m40,
       {n39}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    config_result r = read(c.bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rs.modifier, c.modifier);
    // In the row with 199 characters the name is cut to 39, and the 160 left over must not turn up
    // as an entry before "B".
    EXPECT_EQ(r.names, c.names);
  }
}

TEST(config_reader, prints_what_it_read) {
  // The comment line is neither the modifier nor counted: four lines give one modifier and 2
  // entries.
  config_result r = read(";c\nlogged on\nA\nB\n");
  EXPECT_EQ(r.output,
            "Modifier is [logged on]\n"
            "2 config entries read from CFG\n");
  EXPECT_EQ(read("").output,
            "Modifier is []\n0 config entries read from CFG\n");
}

TEST(config_reader, cuts_over_long_texts_with_a_message) {
  std::string long_name = std::string(45, 'n') + "  ";
  // The last line has 39 letters, three blanks and a "b", 43 characters in all. The "b" lies past
  // the limit, so the line counts as too long although the name kept is just its letters.
  config_result r = read(std::string(250, 'm') + "\nok\n" + long_name + "\n" +
                         std::string(39, 'a') + "   b\n");
  EXPECT_EQ(r.rs.modifier, std::string(40, 'm'));
  EXPECT_EQ(r.names, (std::vector<std::string>{"ok", std::string(39, 'n'),
                                               std::string(39, 'a')}));
  // Compares the whole output, so the order matters too: the warning comes before the modifier is
  // shown, and the count comes last.
  EXPECT_EQ(
      r.output,
      "Modifier is longer than 40 characters, using its first 40.\n"
      "Modifier is [" +
          std::string(40, 'm') +
          "]\n"
          "Config entry is longer than 39 characters, using its first 39: " +
          std::string(39, 'n') + "\n" +
          "Config entry is longer than 39 characters, using its first "
          "39: " +
          std::string(39, 'a') + "\n" + "3 config entries read from CFG\n");
}

// Where the cut falls inside blanks, the bytes kept are the line's own,
// blanks and all: never trimmed back and padded with zero bytes.
TEST(config_reader, a_cut_inside_blanks_keeps_the_blanks) {
  std::string blanks(40, ' ');
  // The first two lines end in "X", so their blanks are not trailing and the cut falls among them.
  // The other two end in white space, are trimmed to three letters and need no cut.
  config_result r = read("logged" + blanks + "X\nJOHN" + blanks + "X\n" +
                         "ANN" + blanks + "\n" + "BOB\t" + blanks + "\t\n");
  // 6 letters and 34 blanks make the 40 characters kept; for the name below, 4 and 35 make 39.
  std::string modifier = "logged" + std::string(34, ' ');
  std::string john = "JOHN" + std::string(35, ' ');
  EXPECT_EQ(r.rs.modifier, modifier);
  EXPECT_EQ(r.names, (std::vector<std::string>{john, "ANN", "BOB"}));
  EXPECT_EQ(
      r.output,
      "Modifier is longer than 40 characters, using its first 40.\n"
      "Modifier is [" +
          modifier +
          "]\n"
          "Config entry is longer than 39 characters, using its first 39: " +
          john + "\n3 config entries read from CFG\n");
}

TEST(config_reader, stops_at_the_thousandth_entry) {
  const std::string too_many =
      "Too many config entries, ignoring rest. Limit is: 1000\n";
  struct case_ {
    const char* name;
    std::string rest;
    // Anything after the 1000th entry brings the message, even a comment that would not have
    // become an entry.
    bool message;
  } cases[] = {
      {"exactly 1000", "", false},
      {"1000 then a comment", ";c\n", true},
      {"1001", "X\n", true},
      {"1000 then many", lines(50, "Y"), true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    config_result r = read("m\n" + lines(1000, "N") + c.rest);
    // An ASSERT, because back() on the next line needs a list that is not empty.
    ASSERT_EQ(r.names.size(), 1000u);
    EXPECT_EQ(r.names.back(), "N999");
    EXPECT_EQ(r.output.find(too_many) != std::string::npos, c.message);
    // The first and last places are the same only if the message appears at most once; 50 lines
    // too many must not bring 50 messages. When it is absent, both are npos.
    EXPECT_EQ(r.output.find(too_many), r.output.rfind(too_many));
  }
}

TEST(config_reader, read_error_is_not_an_end_of_file) {
  // Taking a failed read for the end would run with half a name list.
  for (std::size_t at : {0, 1, 5}) {
    SCOPED_TRACE(at);
    // Offset 0 fails before anything is read, 1 inside the modifier, and 5 after the "A" but
    // before its line end.
    config_result r = read("mod\nA\nB\n", at);
    EXPECT_FALSE(r.ok);
    // The closing count must not appear either, since it would present a partial list as the whole
    // one.
    EXPECT_EQ(r.output.find("config entries read"), std::string::npos);
  }
}
