#include "name_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "each_kernel.h"
#include "random_text.h"
#include "scan_compare.h"

// With every state on a full row, with none but the start's, and in
// between, the automaton finds what a plain search of every name finds,
// one text at a time and several side by side.
static void check_against_a_search_of_every_name() {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    auto table = std::make_unique<entry_table>();
    // Often one name, listed once or more, among empty ones.
    table->entry_count = std::uniform_int_distribution<int>(0, 20)(rng);
    if (seed % 3 == 0) table->entry_count = std::min(table->entry_count, 3);
    for (int i = 0; i < table->entry_count; ++i)
      table->entry_names[i] = random_text(rng, seed % 3 ? "aab c" : "a", 2);
    for (std::size_t budget :
         {default_dense_budget, std::size_t{0}, std::size_t{64}}) {
      name_matcher m = make_name_matcher(*table, {}, budget);
      // The text before, with what it gave, for the two-line search.
      std::string before;
      int before_lowest = no_entry;
      for (int i = table->entry_count; i-- > 0;)
        if (table->entry_names[i].empty()) before_lowest = i;
      std::vector<std::pair<std::string, int>> recent;
      for (int t = 0; t < 20; ++t) {
        // Up to two of the 64-byte windows the start state is passed in;
        // sparse texts jump over whole windows to a name just past one.
        std::string text =
            t % 4 == 3 ? random_text(rng, "abc" + std::string(60, ' '), 140)
                       : random_text(rng, "aabcd      ", t % 2 ? 30 : 140);
        int want_lowest = no_entry;
        std::set<int> want_all;
        for (int i = 0; i < table->entry_count; ++i) {
          if (text.find(table->entry_names[i]) == std::string::npos) continue;
          want_lowest = std::min(want_lowest, i);
          want_all.insert(i);
        }
        int lowest = m.lowest[0];
        word_carry carry;
        run_names(m, 0, text.data(), text.data() + text.size(), lowest, carry);
        std::set<int> all;
        for_each_entry_in(m, text, [&](int e) { all.insert(e); });
        ASSERT_EQ(lowest, want_lowest)
            << "seed " << seed << ", budget " << budget << ", text " << text;
        ASSERT_EQ(lowest_entry_in(m, text.data(), text.data() + text.size()),
                  want_lowest)
            << "seed " << seed << ", budget " << budget << ", text " << text;
        ASSERT_EQ(all, want_all)
            << "seed " << seed << ", budget " << budget << ", text " << text;
        // Either text may end first.
        const char* begins[2] = {before.data(), text.data()};
        const char* ends[2] = {before.data() + before.size(),
                               text.data() + text.size()};
        int pair[2];
        lowest_entries_in(m, begins, ends, pair);
        ASSERT_EQ(pair[0], before_lowest)
            << "seed " << seed << ", budget " << budget << ", texts " << before
            << " and " << text;
        ASSERT_EQ(pair[1], want_lowest)
            << "seed " << seed << ", budget " << budget << ", texts " << before
            << " and " << text;
        before = text;
        before_lowest = want_lowest;
        // The latest texts side by side, as many as fill a few groups and
        // what is left of one.
        recent.push_back({text, want_lowest});
        constexpr std::size_t most = 2 * group_width + 1;
        if (recent.size() > most) recent.erase(recent.begin());
        const char* group_begins[most];
        const char* group_ends[most];
        int group[most];
        for (std::size_t i = 0; i < recent.size(); ++i) {
          group_begins[i] = recent[i].first.data();
          group_ends[i] = group_begins[i] + recent[i].first.size();
        }
        lowest_entries_in(m, group_begins, group_ends, group, recent.size());
        for (std::size_t i = 0; i < recent.size(); ++i)
          ASSERT_EQ(group[i], recent[i].second)
              << "seed " << seed << ", budget " << budget << ", text "
              << recent[i].first << " of " << recent.size();
      }
    }
  }
}

TEST(name_matcher, finds_what_a_search_of_every_name_finds) {
  on_each_search_kernel([] { check_against_a_search_of_every_name(); });
}

// Long names over most byte values need more rows than the budget holds;
// the states beyond it still give what the reference gives.
TEST(name_matcher, a_config_too_large_for_full_rows_scans_the_same) {
  std::mt19937 rng(7);
  std::string bytes;
  for (int c = 1; c < 256; ++c)
    if (c != '\n' && c != '\r' && c != 26) bytes += static_cast<char>(c);
  scan_input in;
  in.modifier = "on";
  for (int i = 0; i < max_entries; ++i) {
    std::string name = random_text(rng, bytes, max_name_length);
    in.names.push_back(name.empty() ? "x" : name);
  }
  auto table = std::make_unique<entry_table>();
  table->entry_count = max_entries;
  for (int i = 0; i < max_entries; ++i) table->entry_names[i] = in.names[i];
  name_matcher m = make_name_matcher(*table);
  ASSERT_LT(m.dense_count, m.state_count);

  in.log = "a\nb\nc\n";
  for (int i = 0; i < 300; ++i) {
    std::string line = random_text(rng, bytes, 30);
    const std::string& name =
        in.names[std::uniform_int_distribution<int>(0, max_entries - 1)(rng)];
    // Part of a name as often as a whole one: the deep states get used.
    line += i % 2 ? name : name.substr(0, name.size() / 2);
    line += i % 3 ? " on\n" : "\n";
    in.log += line;
  }
  scan_outcome want = run_reference_scan(in);
  on_each_search_kernel([&] {
    EXPECT_EQ(describe(run_block_scan(in, 1 << 20, 0)), describe(want));
    EXPECT_EQ(describe(run_block_scan(in, 7, 0)), describe(want));
  });
}

namespace {

std::string small(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

bool word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The plain search of one name under the rules.
bool holds(std::string text, std::string name, name_rules rules) {
  if (rules.ignore_case) {
    text = small(text);
    name = small(name);
  }
  if (!rules.whole_words) return text.find(name) != std::string::npos;
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + 1)) {
    std::size_t end = at + name.size();
    if ((at == 0 || !word_byte(text[at - 1])) &&
        (end == text.size() || !word_byte(text[end])))
      return true;
  }
  return false;
}

}  // namespace

// Whole texts, two side by side, and texts in random pieces whose word
// test reaches back into earlier pieces and waits for the next one.
// The letters at either end of the alphabet stand first, in the middle and
// last in the tables: a fold that stops short of 'Z' or starts past 'A'
// leaves them apart.
TEST(name_matcher, folds_case_and_finds_whole_words_whole_and_in_pieces) {
  const name_rules all_rules[] = {{true, false}, {false, true}, {true, true}};
  const char* name_bytes[] = {"aAb_ 1", "aA", "zZa_ 1", "aAzZ", "a_1 zZ"};
  const char* text_bytes[] = {"aAbB_1 c\xe9   ", "aAbB_1 c\xe9   ",
                              "zZ{`aA_1 \xfa  ", "aAzZ@[_1 \xda  ",
                              "aA_1 @[`{\xe9 zZ"};
  for (unsigned seed = 1; seed <= 500; ++seed) {
    std::mt19937 rng(seed);
    auto table = std::make_unique<entry_table>();
    table->entry_count = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < table->entry_count; ++i)
      table->entry_names[i] =
          random_text(rng, name_bytes[seed % 5], seed % 2 ? 3 : 6);
    for (name_rules rules : all_rules) {
      for (std::size_t budget : {default_dense_budget, std::size_t{0}}) {
        name_matcher m = make_name_matcher(*table, rules, budget);
        std::string before;
        int before_lowest = no_entry;
        for (int i = table->entry_count; i-- > 0;)
          if (holds(before, table->entry_names[i], rules)) before_lowest = i;
        for (int t = 0; t < 12; ++t) {
          std::string text =
              random_text(rng, text_bytes[seed % 5], t % 2 ? 20 : 100);
          int want = no_entry;
          std::set<int> want_all;
          for (int i = 0; i < table->entry_count; ++i)
            if (holds(text, table->entry_names[i], rules)) {
              want = std::min(want, i);
              want_all.insert(i);
            }
          std::string trace = "seed " + std::to_string(seed) + ", case " +
                              std::to_string(rules.ignore_case) + ", words " +
                              std::to_string(rules.whole_words) + ", budget " +
                              std::to_string(budget) + ", text " + text;
          const char* b = text.data();
          const char* e = b + text.size();
          ASSERT_EQ(lowest_entry_in(m, b, e), want) << trace;
          std::set<int> all;
          for_each_entry_in(m, text, [&](int entry) { all.insert(entry); });
          ASSERT_EQ(all, want_all) << trace;
          const char* begins[2] = {before.data(), b};
          const char* ends[2] = {before.data() + before.size(), e};
          int pair[2];
          lowest_entries_in(m, begins, ends, pair);
          ASSERT_EQ(pair[0], before_lowest) << trace;
          ASSERT_EQ(pair[1], want) << trace;
          before = text;
          before_lowest = want;
          // In pieces of 0 to 5 bytes, as blocks and dropped carriage
          // returns cut a line.
          word_carry carry;
          int lowest = m.lowest[0];
          std::uint32_t state = 0;
          for (const char* p = b; p < e;) {
            const char* q =
                p + std::min<std::ptrdiff_t>(
                        e - p, std::uniform_int_distribution<int>(0, 5)(rng));
            state = run_names(m, state, p, q, lowest, carry);
            p = q;
          }
          ASSERT_EQ(std::min(lowest, carry.waiting), want) << trace;
        }
      }
    }
  }
}
