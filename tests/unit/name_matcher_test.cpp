#include "name_matcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>

#include "each_kernel.h"
#include "random_text.h"
#include "scan_compare.h"

// With every state on a full row, with none but the start's, and in
// between, the automaton finds what a plain search of every name finds,
// one text at a time and two side by side.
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
      for (int t = 0; t < 20; ++t) {
        // Up to two of the 64-byte windows the start state is passed in.
        std::string text = random_text(rng, "aabcd      ", t % 2 ? 30 : 140);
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
