/*
 * Pins the exact wording of the progress line that progress_text makes from a set of figures, and
 * which parts it gives up for a narrow width.
 */
#include "progress.h"

#include <gtest/gtest.h>

// In the first row 3.1 of 10.4 is 29.8 %, cut to 29, and the 7.3 GiB left at 2.9 GiB/s take 2.5 s,
// shown as 0:03. An unknown total or a rate of 0 leaves out the time left. The fourth row caps the
// bytes shown at the total, but its rate counts all 3000.
TEST(progress, tells_the_bytes_the_logs_the_rate_and_the_time_left) {
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  struct case_ {
    progress_figures f;
    const char* text;
  } cases[] = {
      {{gib * 31 / 10, gib * 104 / 10, true, 1204, 10490, 1.07},
       "quorvel: 3.1 GiB of 10.4 GiB (29 %), 1 204 of 10 490 logs, "
       "2.9 GiB/s, 0:03 left"},
      {{0, 2048, true, 0, 1, 1.0},
       "quorvel: 0 B of 2.0 KiB (0 %), 0 of 1 log, 0 B/s"},
      {{900 << 10, 0, false, 0, 1, 2.0},
       "quorvel: 900.0 KiB, 0 of 1 log, 450.0 KiB/s"},
      // A decoder that starts a gzip file over reads some of it twice.
      {{3000, 2000, true, 1, 2, 1.0},
       "quorvel: 2.0 KiB of 2.0 KiB (100 %), 1 of 2 logs, 2.9 KiB/s, 0:00 "
       "left"},
      {{1 << 20, std::uint64_t{8000} << 20, true, 1000000, 1234567, 1.0},
       "quorvel: 1.0 MiB of 7.8 GiB (0 %), 1 000 000 of 1 234 567 logs, "
       "1.0 MiB/s, 2:13:19 left"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progress_text(c.f), c.text);
  }
}

TEST(progress, a_narrow_terminal_loses_the_rate_then_the_logs) {
  progress_figures f{std::uint64_t{683} << 20,
                     std::uint64_t{1000} << 20,
                     true,
                     69142,
                     106025,
                     9.5};
  // These are 86 characters: without the rate 74, which fits 79, and without the logs as well 50,
  // which fits 60.
  std::string full = progress_text(f);
  EXPECT_EQ(full,
            "quorvel: 683.0 MiB of 1000.0 MiB (68 %), 69 142 of 106 025 logs, "
            "71.9 MiB/s, 0:05 left");
  EXPECT_EQ(progress_text(f, full.size()), full);
  EXPECT_EQ(progress_text(f, 79),
            "quorvel: 683.0 MiB of 1000.0 MiB (68 %), 69 142 of 106 025 logs, "
            "0:05 left");
  EXPECT_EQ(progress_text(f, 60),
            "quorvel: 683.0 MiB of 1000.0 MiB (68 %), 0:05 left");
  // Even the shortest form is too long for 20, so it is cut off there.
  EXPECT_EQ(progress_text(f, 20), "quorvel: 683.0 MiB o");
}
