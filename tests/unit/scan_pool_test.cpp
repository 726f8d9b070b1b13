#include "scan_pool.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "log_set.h"
#include "scan_compare.h"

namespace {

// A run over several files held in memory: /logs/f000.log and on.
struct files_run {
  scan_input in;
  std::vector<std::string> logs;
};

const reported_size sizes_said[] = {reported_size::truth, reported_size::zero,
                                    reported_size::half, reported_size::twice};

// threads 0: the reference, one file after the other. `said` is the size
// opening says every file has.
scan_outcome run_files(const files_run& run, int threads,
                       std::size_t block_size = scan_block_size,
                       reported_size said = reported_size::truth) {
  if (threads == 0) return run_reference_files_scan(run.logs, run.in);
  scan_input in = run.in;
  in.size_said = said;
  return run_files_scan(run.logs, in, block_size, threads - 1);
}

void expect_same(const scan_outcome& got, const scan_outcome& want) {
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.first_date, want.first_date);
  EXPECT_EQ(got.results, want.results);
  EXPECT_EQ(got.left_open, 0u);
}

files_run plain_run() {
  files_run run;
  run.in.modifier = "on";
  run.in.first_date = "";
  run.in.name_digits = 3;
  run.in.reads_stop_short = true;
  return run;
}

std::string log_path(const files_run& run, std::size_t i) {
  return log_file_path(run.in, i);
}

// 200 small logs whose lines name overlapping callers: the same name in
// many files, so a file read out of order would leave the wrong stamp.
files_run overlapping_logs(unsigned seed) {
  std::mt19937 rng(seed);
  files_run run = plain_run();
  run.in.names = {"JOHN", "JOHN SMITH", "SMITH", "MARY", "ANN", "", "0"};
  const char* who[] = {"JOHN SMITH", "MARY", "SMITH", "ANN LEE", "JO"};
  for (int f = 0; f < 200; ++f) {
    std::string log = "h\nh\n" + std::to_string(f) + " first\n";
    int lines = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int l = 0; l < lines; ++l) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%03d/%02d 10:%02d ", f, l, l);
      log += stamp;
      log += who[std::uniform_int_distribution<int>(0, 4)(rng)];
      log += std::uniform_int_distribution<int>(0, 2)(rng) ? " on\n" : "\n";
    }
    run.logs.push_back(log);
  }
  return run;
}

}  // namespace

// Guards file order with many files in flight, and the reading on past a
// size said too small, without which the run hangs.
TEST(scan_pool, many_files_in_flight_give_what_one_after_the_other_gives) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    files_run run = overlapping_logs(seed);
    // One in the middle disappears between the search and its opening.
    run.in.fault_file = 57;
    run.in.missing = true;
    scan_outcome want = run_files(run, 0);
    EXPECT_NE(want.output.find("Cannot open log_file: f057.log\n"),
              std::string::npos);
    for (reported_size said : sizes_said) {
      for (int threads : {1, 2, 8}) {
        for (std::size_t block :
             {std::size_t{7}, std::size_t{64}, scan_block_size}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", threads " +
                       std::to_string(threads) + ", block " +
                       std::to_string(block) + ", size said " + describe(said));
          scan_outcome got = run_files(run, threads, block, said);
          expect_same(got, want);
          // A few files per thread at most, whatever the number of matches:
          // those in flight, and those about to be closed.
          EXPECT_LE(got.most_open, static_cast<std::size_t>(9 * threads + 2));
        }
      }
    }
  }
}

// Guards the pool's hand-offs: the reserve that keeps blocks free for the
// caller's file, the release of a finished file's blocks, handle and slot,
// and the wake-ups a run cannot do without. A fault there hangs this run
// (the test's timeout) or leaves a file open.
TEST(scan_pool, many_files_of_small_blocks_on_few_blocks_all_arrive) {
  // Every file some tens of blocks long, so that files read ahead want the
  // few blocks the caller's file needs; a size said wrong makes each block
  // wait for the one before it, or reads past the end.
  files_run run = overlapping_logs(11);
  for (std::string& log : run.logs) log += std::string(300, 'x') + " JOHN on\n";
  // A Ctrl-Z, found while the blocks after it are read: those must be
  // given back once the file is done, whether read by then or not. The
  // reads that find them are slowed down to make it so.
  std::map<std::string, std::pair<std::size_t, std::size_t>> slow;
  for (std::size_t i = 0; i < run.logs.size(); i += 3) {
    bool early = i % 9 == 0;  // in the first block
    std::size_t z =
        early ? run.logs[i].find("first") : run.logs[i].size() - 150;
    run.logs[i].insert(z, "\x1a");
    if (early) slow[log_path(run, i)] = {z, z + 1};
    if (i % 9 == 3) slow[log_path(run, i)] = {z + 1, SIZE_MAX};
  }
  run.in.prepare = [&](fake_platform& p) {
    p.slow_read_between = slow;
    for (std::size_t i = 1; i < run.logs.size(); i += 7)
      p.fail_read_between[log_path(run, i)] = {run.logs[i].size() - 100,
                                               run.logs[i].size() - 90};
  };
  scan_outcome want = run_files(run, 0);
  for (reported_size said : sizes_said)
    for (int threads : {2, 4, 8})
      for (std::size_t block : {5, 16, 64}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", block " +
                     std::to_string(block) + ", size said " + describe(said));
        expect_same(run_files(run, threads, block, said), want);
      }
}

TEST(scan_pool, a_read_error_in_a_middle_block_ends_that_file_there) {
  std::string log = "h\nh\n01/01 first\n";
  while (log.size() < 4000) log += "02/02 10:00 JOHN on\n";
  std::size_t bad = log.size() / 2;  // in a middle block; later ones read
  log += "09/09 99:99 JOHN on and MARY on\n";
  files_run run = plain_run();
  run.in.names = {"JOHN", "MARY"};
  run.logs = {"h\nh\n00 first\n00/00 MARY on\n", log,
              "h\nh\n03 first\n03/03 MARY on\n"};
  run.in.prepare = [&](fake_platform& p) {
    p.fail_read_between[log_path(run, 1)] = {bad, bad + 100};
  };
  scan_outcome want = run_files(run, 0);
  EXPECT_EQ(want.output,
            "Reading /LOGS/f000.log...\n"
            "Reading /LOGS/f001.log...\n"
            "Error reading log_file: f001.log\n"
            "Reading /LOGS/f002.log...\n");
  EXPECT_EQ(want.results,
            (std::vector<std::string>{"02/02 10:00 JO", "03/03 MARY on\n"}));
  for (reported_size said : sizes_said)
    for (int threads : {1, 4})
      for (std::size_t block : {std::size_t{3}, std::size_t{256}}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", block " +
                     std::to_string(block) + ", size said " + describe(said));
        expect_same(run_files(run, threads, block, said), want);
      }
}

// Files larger than an opening block and smaller than a large one, their
// sizes known from the search, as a set of 100 KB logs: each is read whole
// by one thread, in one block sized to the set or in two, and joined there,
// in dos and in auto (times). Sizes said wrong, a Ctrl-Z in either block, a
// read error, a missing file and a file of many blocks among them give what
// one file after the other gives.
TEST(scan_pool, files_read_whole_by_one_thread_give_what_one_after_the_other_gives) {
  std::mt19937 rng(5);
  files_run run = plain_run();
  // Each file's own caller, seen in it to its end and in the file before:
  // every file's stamps show in the results, and their order.
  auto caller = [](int f) {
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", f);
    return std::string(name);
  };
  run.in.names = {"JOHN", "JOHN SMITH", "MARY"};
  for (int f = 0; f <= 60; ++f) run.in.names.push_back(caller(f));
  run.in.sizes_known = true;
  run.in.read_chunk = scan_block_size;
  for (int f = 0; f < 60; ++f) {
    std::string who[] = {"JOHN SMITH", "MARY", caller(f), caller(f + 1)};
    std::string log = "h\nh\n" + std::to_string(f) + " first\n";
    std::size_t size =
        f == 30 ? 3 * scan_block_size
                : std::uniform_int_distribution<std::size_t>(
                      20 << 10, f % 5 == 0 ? 250 << 10 : 120 << 10)(rng);
    while (log.size() < size) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d/%02d/95 %02d:%02d ",
                    1 + f % 28, 1 + f % 12, int(rng() % 24), int(rng() % 60));
      log += stamp;
      log += who[rng() % 4];
      log += rng() % 3 ? " on\n" : "\n";
    }
    run.logs.push_back(log);
  }
  run.logs[7].insert(run.logs[7].size() - 300, "\x1a");  // in its last block
  run.logs[11].insert(5000, "\x1a");                     // in its first
  run.in.fault_file = 23;
  run.in.missing = true;
  run.in.prepare = [&](fake_platform& p) {
    p.fail_read_between[log_path(run, 41)] = {run.logs[41].size() - 2000,
                                              run.logs[41].size() - 1000};
  };
  for (log_format format : {log_format::dos, log_format::auto_detect}) {
    run.in.format = format;
    scan_outcome want = run_files(run, 0);
    EXPECT_NE(want.output.find("Error reading log_file: f041.log\n"),
              std::string::npos);
    for (reported_size said : sizes_said)
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", size said " +
                     describe(said) + ", auto " +
                     std::to_string(format == log_format::auto_detect));
        expect_same(run_files(run, threads, scan_block_size, said), want);
      }
  }
}

// The same for a JSON run, where each name's last line and its number are
// kept too: lines that cross the edge of a file's two blocks, last lines
// without a line feed, carriage returns, zero bytes and lines cut at their
// text's most, in dos and in auto, give the sightings one after the other
// gives.
TEST(scan_pool, json_files_read_whole_by_one_thread_keep_each_line) {
  std::mt19937 rng(11);
  files_run run = plain_run();
  run.in.json = true;
  run.in.names = {"JOHN", "JOHN SMITH", "MARY"};
  for (int f = 0; f < 24; ++f) run.in.names.push_back("F" + std::to_string(f));
  run.in.sizes_known = true;
  run.in.read_chunk = scan_block_size;
  const std::string endings[] = {"\n", "\r\n", std::string("\0 after\n", 8),
                                 "\r\r\n"};
  for (int f = 0; f < 48; ++f) {
    std::string who[] = {"JOHN SMITH", "MARY", "F" + std::to_string(f % 24),
                         "F" + std::to_string((f + 5) % 24)};
    std::string log = "h\nh\n" + std::to_string(f) + " first\n";
    std::size_t size = std::uniform_int_distribution<std::size_t>(
        20 << 10, f % 4 == 0 ? 250 << 10 : 110 << 10)(rng);
    while (log.size() < size) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d/%02d/95 %02d:%02d ",
                    1 + f % 28, 1 + f % 12, int(rng() % 24), int(rng() % 60));
      log += stamp;
      log += who[rng() % 4];
      log += " on";
      if (rng() % 12 == 0) log += std::string(4000 + rng() % 200, 'x');
      log += endings[rng() % 4];
    }
    // Most end with a stamp's line that has no line feed.
    if (f % 3 != 0) log += "01/01/95 00:00 F" + std::to_string(f % 24) + " on";
    run.logs.push_back(log);
  }
  run.logs[5].insert(run.logs[5].size() - 300, "\x1a");
  run.logs[9].insert(7000, "\x1a");
  run.in.fault_file = 17;
  run.in.missing = true;
  run.in.prepare = [&](fake_platform& p) {
    p.fail_read_between[log_path(run, 28)] = {run.logs[28].size() - 2000,
                                              run.logs[28].size() - 1000};
  };
  for (log_format format : {log_format::dos, log_format::auto_detect}) {
    run.in.format = format;
    scan_outcome want = run_files(run, 0);
    EXPECT_NE(want.output.find("Error reading log_file: f028.log\n"),
              std::string::npos);
    for (reported_size said : sizes_said)
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", size said " +
                     describe(said) + ", auto " +
                     std::to_string(format == log_format::auto_detect));
        scan_outcome got = run_files(run, threads, scan_block_size, said);
        expect_same(got, want);
        EXPECT_TRUE(same_outcome(got, want));
      }
    // A budget the texts soon fill: opening blocks give way to them.
    scan_input in = run.in;
    in.memory_budget = 600 << 10;
    for (int threads : {2, 8}) {
      SCOPED_TRACE("small budget, threads " + std::to_string(threads));
      EXPECT_TRUE(same_outcome(
          run_files_scan(run.logs, in, scan_block_size, threads - 1), want));
    }
  }
}

// A helper that throws (out of memory, say) must not end the process: every
// thread is stopped and joined, every file closed, and the caller gets the
// exception to report.
TEST(scan_pool, a_failure_on_a_helper_reaches_the_caller) {
  files_run run = overlapping_logs(7);
  std::string big = "h\nh\nx\n";
  while (big.size() < 5000) big += "01/01 JOHN on\n";
  run.logs[120] = big;
  run.in.fault_file = 120;
  run.in.throw_read_at = 3000;
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    scan_outcome got = run_files(run, threads, 256);
    EXPECT_TRUE(got.out_of_memory);
    EXPECT_EQ(got.left_open, 0u);
  }
}

TEST(scan_pool, counts_threads_from_the_setting_or_the_processors) {
  struct case_ {
    const char* setting;
    int processors;
    int threads;
  } cases[] = {
      {nullptr, 4, 4}, {nullptr, 1, 1}, {nullptr, 64, 16}, {"1", 15, 1},
      {"3", 15, 3},    {"20", 4, 20},   {"1000", 4, 64},   {"0", 4, 4},
      {"-2", 4, 4},    {"two", 4, 4},   {"4x", 6, 6},      {"", 5, 5},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(scan_thread_count(c.setting, c.processors), c.threads);
  }
}
