/*
 * Checks how a file_list is ordered, without touching a disk: lists are filled through add_file
 * with made-up times, put through sort_files, and read back by sorted position. A small table has
 * known answers, random lists are compared with std::sort, and the last test looks at the list's
 * own storage after a sort.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> names(const file_list& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < file_count(list); ++i)
    out.push_back(std::string(name_at(list, i)));
  return out;
}

file_list listed() {
  file_list list;
  list.directory = "/d/";
  add_file(list, "b.log", 30);
  add_file(list, "a.log", 30);
  add_file(list, "c.log", 10);
  add_file(list, "B.log", 20);
  add_file(list, "a.lo", 30);
  return list;
}

}  // namespace

TEST(platform, sorts_files_by_name_or_by_time_then_name) {
  struct case_ {
    file_order order;
    std::vector<std::string> want;
  } cases[] = {
      {file_order::name, {"B.log", "a.lo", "a.log", "b.log", "c.log"}},
      {file_order::time, {"c.log", "B.log", "a.lo", "a.log", "b.log"}},
      {file_order::usual, {"c.log", "B.log", "a.lo", "a.log", "b.log"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    file_list list = listed();
    sort_files(list, c.order);
    EXPECT_EQ(names(list), c.want);
    EXPECT_EQ(file_at(list, 1).path, "/d/" + c.want[1]);
  }
}

// Thousands of files, their times before and after 1970, far apart and a
// nanosecond apart, many of them shared: the order is that of (time, name).
TEST(platform, sorts_many_files_by_time_as_by_time_then_name) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    file_list list;
    std::vector<std::pair<std::int64_t, std::string>> want;
    std::size_t count = 1 + rng() % 3000;
    std::int64_t base = static_cast<std::int64_t>(rng());
    for (std::size_t i = 0; i < count; ++i) {
      std::int64_t t = 0;
      // The last case shifts 0, 1 or 2 by at most 61 bits, so its largest value, 2 to the 62nd,
      // still fits; case 3 gives the last four nanoseconds before 1970.
      switch (rng() % 5) {
        case 0:
          t = static_cast<std::int64_t>(rng());
          break;
        case 1:
          t = base + static_cast<std::int64_t>(rng() % 8);
          break;
        case 2:
          t = base - static_cast<std::int64_t>(rng() % 100000);
          break;
        case 3:
          t = -static_cast<std::int64_t>(rng() % 4) - 1;
          break;
        default:
          t = static_cast<std::int64_t>(rng() % 3) << (rng() % 62);
          break;
      }
      // The index i keeps the names distinct, so the pairs in want never tie and only one order is
      // right.
      std::string name = std::to_string(rng() % 1000000) + "." +
                         std::to_string(i) + (rng() % 2 ? ".log" : "");
      add_file(list, name, t);
      want.push_back({t, name});
    }
    std::sort(want.begin(), want.end());
    sort_files(list, file_order::time);
    ASSERT_EQ(file_count(list), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(name_at(list, i), want[i].second) << i;
  }
}

// The sort goes through an index: the names stay where they were added,
// once, and the times, needed only to sort, are let go.
TEST(platform, sorting_copies_no_name) {
  file_list list = listed();
  std::string before = list.names;
  sort_files(list, file_order::time);
  EXPECT_EQ(list.names, before);
  EXPECT_EQ(list.order.size(), 5u);
  EXPECT_TRUE(list.times.empty());
  // An empty vector may still hold its buffer; a capacity of 0 shows that the memory went too.
  EXPECT_EQ(list.times.capacity(), 0u);
}
