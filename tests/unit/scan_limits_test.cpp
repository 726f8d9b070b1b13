// The scan where handles, threads or memory run short, and with files that
// can only be read front to back: the answer is the one-file-after-the-
// other answer whatever the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "scan_compare.h"

namespace {

struct limits_run {
  scan_input in;  ///< what the reference gets too: no limits
  std::vector<std::string> logs;
};

// The logs are /logs/f000.log and on. threads 0: the reference, one file
// after the other, with no limits.
scan_outcome run_limited(const limits_run& run, const scan_input& in,
                         int threads, std::size_t block_size) {
  if (threads == 0) return run_reference_files_scan(run.logs, run.in);
  return run_files_scan(run.logs, in, block_size, threads - 1);
}

scan_outcome run_limited(const limits_run& run, int threads,
                         std::size_t block_size) {
  return run_limited(run, run.in, threads, block_size);
}

void expect_same(const scan_outcome& got, const scan_outcome& want) {
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.first_date, want.first_date);
  EXPECT_EQ(got.results, want.results);
  EXPECT_EQ(got.left_open, 0u);
}

limits_run unlimited_run() {
  limits_run run;
  run.in.modifier = "on";
  run.in.first_date = "";
  run.in.name_digits = 3;
  run.in.reads_stop_short = true;
  return run;
}

// Small logs and a few of many blocks, whose lines name overlapping
// callers: a file read out of order, or read short, leaves a wrong stamp.
limits_run mixed_logs(unsigned seed, int count) {
  std::mt19937 rng(seed);
  limits_run run = unlimited_run();
  run.in.names = {"JOHN", "JOHN SMITH", "SMITH", "MARY", "ANN", "0"};
  const char* who[] = {"JOHN SMITH", "MARY", "SMITH", "ANN LEE", "JO"};
  for (int f = 0; f < count; ++f) {
    std::string log = "h\nh\n" + std::to_string(f) + " first\n";
    int lines =
        f % 9 == 4 ? 300 : std::uniform_int_distribution<int>(0, 8)(rng);
    for (int l = 0; l < lines; ++l) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%03d/%02d 10:%02d ", f, l % 100,
                    l % 60);
      log += stamp;
      log += who[std::uniform_int_distribution<int>(0, 4)(rng)];
      log += std::uniform_int_distribution<int>(0, 2)(rng) ? " on\n" : "\n";
    }
    run.logs.push_back(log);
  }
  return run;
}

// A system short of threads: the `failing`-th start throws; `starts` is
// the last start tried.
std::function<void(int)> start_failing_at(int failing, int& starts) {
  return [failing, &starts](int n) {
    starts = n;
    if (n == failing)
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
  };
}

}  // namespace

TEST(scan_limits, the_answer_does_not_depend_on_the_handles_there_are) {
  struct case_ {
    const char* name;
    std::size_t file_limit;
    std::size_t handles_most;
  } cases[] = {
      {"the limit leaves two", 12, SIZE_MAX},
      {"the limit leaves one", 5, SIZE_MAX},
      {"the limit says more than there are", 1024, 3},
      {"one handle in all", 1024, 1},
      {"a small limit, and fewer still", 14, 2},
  };
  limits_run run = mixed_logs(3, 60);
  scan_outcome want = run_limited(run, 0, 0);
  for (const case_& c : cases) {
    scan_input in = run.in;
    in.file_limit = c.file_limit;
    in.handles_most = c.handles_most;
    for (int threads : {1, 2, 8})
      for (std::size_t block : {std::size_t{7}, std::size_t{100}}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        scan_outcome got = run_limited(run, in, threads, block);
        expect_same(got, want);
        EXPECT_LE(got.most_open, std::min(c.handles_most, c.file_limit));
      }
  }
}

TEST(scan_limits, streams_are_read_front_to_back_and_give_the_same_answer) {
  limits_run run = mixed_logs(5, 40);
  scan_outcome want = run_limited(run, 0, 0);
  for (std::size_t every : {1, 2, 3}) {
    scan_input in = run.in;
    for (std::size_t i = 0; i < run.logs.size(); i += every)
      in.stream_files.insert(i);
    in.read_chunk = 5;  // short reads, as a pipe gives
    for (int threads : {1, 3, 8})
      for (std::size_t block : {std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE("every " + std::to_string(every) + " a stream, threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        scan_outcome got = run_limited(run, in, threads, block);
        expect_same(got, want);
        EXPECT_EQ(got.positioned_reads_of_streams, 0u);
      }
  }
}

TEST(scan_limits, a_few_small_logs_start_no_thread) {
  limits_run run = unlimited_run();
  run.in.names = {"JOHN"};
  for (int f = 0; f < 2; ++f) {
    std::string log = "h\nh\n01/01 first\n";
    while (log.size() < 400) log += "02/02 10:00 JOHN on\n";
    run.logs.push_back(log);
  }
  int starts = 0;
  scan_input in = run.in;
  in.before_thread_start = [&](int) { ++starts; };
  scan_outcome want = run_limited(run, 0, 0);
  expect_same(run_limited(run, in, 16, scan_block_size), want);
  EXPECT_EQ(starts, 0);
}

TEST(scan_limits, a_thread_that_cannot_start_leaves_the_work_to_the_others) {
  limits_run run = mixed_logs(7, 120);
  scan_outcome want = run_limited(run, 0, 0);
  for (int failing : {1, 2, 4}) {
    int starts = 0;
    scan_input in = run.in;
    in.before_thread_start = start_failing_at(failing, starts);
    for (std::size_t block : {std::size_t{7}, std::size_t{256}}) {
      SCOPED_TRACE("start " + std::to_string(failing) + " fails, block " +
                   std::to_string(block));
      expect_same(run_limited(run, in, 8, block), want);
      EXPECT_EQ(starts, failing);  // and none is tried after it
    }
  }
}

// A log of many blocks has its helpers started at once, by the caller: all
// of them, or those before the one that cannot start, and none after it.
TEST(scan_limits, a_large_log_starts_its_helpers_at_once_up_to_one_that_fails) {
  limits_run run = mixed_logs(13, 2);
  run.logs[0].clear();
  for (int l = 0; run.logs[0].size() < 40000; ++l)
    run.logs[0] += (l % 7 ? "01/02 10:00 MARY on\n" : "01/03 10:00 JOHN on\n");
  run.in.sizes_known = true;
  scan_outcome want = run_limited(run, 0, 0);
  for (int failing : {0, 1, 3, 7}) {
    int starts = 0;
    scan_input in = run.in;
    in.before_thread_start = start_failing_at(failing, starts);
    SCOPED_TRACE("start " + std::to_string(failing) + " fails");
    expect_same(run_limited(run, in, 8, 64), want);
    EXPECT_EQ(starts, failing == 0 ? 7 : failing);
  }
}

// One large log's blocks keep only their edges once scanned: lines longer
// than the room for them, a header line that runs over several blocks, a
// Ctrl-Z, CR LF and stamps in either format keep the answer the same.
TEST(scan_limits,
     a_large_log_whose_blocks_keep_their_edges_gives_the_same_answer) {
  struct case_ {
    const char* name;
    const char* first_line;  ///< the log's first header line
    bool ctrl_z;
    log_format format;
    std::size_t fail_read_at = std::string::npos;
  } cases[] = {
      {"short header", "h", false, log_format::dos},
      {"a header line over blocks", nullptr, false, log_format::dos},
      {"a Ctrl-Z late in the log", "h", true, log_format::dos},
      {"auto", "h", false, log_format::auto_detect},
      {"a read that fails late", "h", false, log_format::dos, 90001},
  };
  for (const case_& c : cases) {
    std::mt19937 rng(17);
    limits_run run = unlimited_run();
    // Many names: their last lines fall across block edges, as often as not.
    run.in.names.clear();
    for (int n = 0; n < 60; ++n)
      run.in.names.push_back("USER" + std::to_string(n));
    run.in.format = c.format;
    run.in.sizes_known = true;
    run.in.fail_read_at = c.fail_read_at;
    std::string log = c.first_line ? c.first_line : std::string(9000, 'h');
    log += "\nh\n0 first\n";
    for (int l = 0; log.size() < 120000; ++l) {
      char stamp[48];
      std::snprintf(stamp, sizeof stamp, "%02d/%02d/95 10:%02d ", l % 28 + 1,
                    l % 12 + 1, l % 60);
      log += stamp;
      log += "USER" +
             std::to_string(std::uniform_int_distribution<int>(0, 69)(rng));
      if (l % 97 == 5) log += std::string(3000 + l % 500, 'x');  // long
      log += std::uniform_int_distribution<int>(0, 2)(rng) ? " on" : "";
      log += l % 5 == 0 ? "\r\n" : "\n";
      if (c.ctrl_z && l == 2500) log += '\x1a';
    }
    run.logs.push_back(log);
    scan_outcome want = run_limited(run, 0, 0);
    for (int threads : {3, 8})
      for (std::size_t block : {std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        expect_same(run_limited(run, run.in, threads, block), want);
      }
  }
}

// A JSON run over one large log read side by side: carriage returns and
// zero bytes inside lines, texts about the 4 096 bytes a report keeps,
// lines across block edges and a Ctrl-Z keep every line and text the same,
// and so do texts that outgrow a small budget, as blocks give way to them.
TEST(scan_limits, a_large_json_log_read_side_by_side_keeps_each_line) {
  struct case_ {
    const char* name;
    log_format format;
    bool ctrl_z;
    std::size_t budget = scan_memory_budget;
  } cases[] = {
      {"dos", log_format::dos, false},
      {"auto", log_format::auto_detect, false},
      {"a Ctrl-Z late in the log", log_format::dos, true},
      {"texts over the budget", log_format::dos, false, 200 << 10},
  };
  for (const case_& c : cases) {
    std::mt19937 rng(23);
    limits_run run = unlimited_run();
    run.in.json = true;
    run.in.names.clear();
    for (int n = 0; n < 60; ++n)
      run.in.names.push_back("USER" + std::to_string(n));
    run.in.format = c.format;
    run.in.sizes_known = true;
    run.in.memory_budget = c.budget;
    std::string log = "h\nh\n0 first\n";
    for (int l = 0; log.size() < 400000; ++l) {
      char stamp[48];
      std::snprintf(stamp, sizeof stamp, "%02d/%02d/95 10:%02d ", l % 28 + 1,
                    l % 12 + 1, l % 60);
      std::string line = stamp;
      line += "USER" +
              std::to_string(std::uniform_int_distribution<int>(0, 69)(rng));
      if (l % 13 == 3) line += "\rX";        // a lone carriage return
      if (l % 17 == 4) line += std::string("\0Z", 2);  // a zero byte
      line += std::uniform_int_distribution<int>(0, 2)(rng) ? " on" : "";
      if (l % 97 == 5) line += std::string(3000 + l % 500, 'x');  // long
      line += l % 5 == 0 ? "\r\n" : "\n";
      log += line;
    }
    // Each name's last line, the one its text comes from: texts about the
    // 4 096 bytes kept, clean or not, each in a block of its own or two.
    for (int n = 0; n < 60; ++n) {
      std::string line = "01/01/96 10:00 USER" + std::to_string(n) + " on ";
      std::size_t sizes[] = {0, 4095, 4096, 4097, 4097, 4098, 5000, 4096};
      if (n % 8 == 4) line += "\rX";               // 4 096 once clean
      if (n % 8 == 5) line += std::string("\0Z", 2);  // 4 097 in auto
      line.resize(std::max(line.size(), sizes[n % 8]), 'y');
      line += n % 8 == 7 ? "\r\n" : "\n";
      log += line;
      for (int k = 0; k < 300; ++k) log += "01/01/96 10:00 nobody on\n";
      if (c.ctrl_z && n == 30) log += '\x1a';
    }
    run.logs.push_back(log);
    scan_outcome want = run_limited(run, 0, 0);
    for (int threads : {3, 8})
      for (std::size_t block : {std::size_t{100}, std::size_t{16384}}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        scan_outcome got = run_limited(run, run.in, threads, block);
        expect_same(got, want);
        EXPECT_TRUE(same_outcome(got, want));
      }
  }
}

// A set whose sizes say its files are small gives most of the memory to
// opening blocks and has few large blocks, and few threads, for the large
// files among them.
TEST(scan_limits, a_set_of_small_files_keeps_the_answer_with_few_large_blocks) {
  limits_run run = mixed_logs(11, 160);
  scan_outcome want = run_limited(run, 0, 0);
  scan_input in = run.in;
  in.sizes_known = true;
  for (std::size_t budget : {std::size_t{1}, std::size_t{600} << 10,
                             scan_memory_budget})
    for (int threads : {1, 4, 16})
      for (std::size_t block : {std::size_t{4096}, scan_block_size}) {
        SCOPED_TRACE("budget " + std::to_string(budget) + ", threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        in.memory_budget = budget;
        expect_same(run_limited(run, in, threads, block), want);
      }
}

TEST(scan_limits, a_small_memory_budget_means_fewer_blocks_not_a_failure) {
  limits_run run = mixed_logs(9, 50);
  scan_outcome want = run_limited(run, 0, 0);
  scan_input in = run.in;
  in.memory_budget = 1;
  for (int threads : {1, 4, 64}) {
    SCOPED_TRACE(threads);
    expect_same(run_limited(run, in, threads, 100), want);
  }
}

// A JSON run keeps each name's last line: as those texts grow into the
// budget, large blocks are given up as they come back, down to one, and
// the answer stays the same.
TEST(scan_limits, texts_that_grow_into_the_budget_leave_fewer_blocks) {
  std::mt19937 rng(5);
  limits_run run = unlimited_run();
  run.in.json = true;
  for (int n = 0; n < 60; ++n) run.in.names.push_back("N" + std::to_string(n));
  for (int f = 0; f < 12; ++f) {
    std::string log = "h\nh\n" + std::to_string(f) + " first\n";
    for (int l = 0; l < 40; ++l)
      log += std::to_string(l) + "/01 10:00 N" + std::to_string(rng() % 60) +
             " on " + std::string(rng() % 5000, 'x') + "\n";
    run.logs.push_back(log);
  }
  scan_outcome want = run_limited(run, 0, 0);
  scan_input in = run.in;
  in.memory_budget = 256 << 10;
  for (int threads : {1, 4, 64}) {
    SCOPED_TRACE(threads);
    scan_outcome got = run_limited(run, in, threads, 100);
    expect_same(got, want);
    EXPECT_TRUE(same_outcome(got, want));
  }
}

// A limit that counts every file the process holds: the scan leaves room
// for the run's own beside the logs, so that no open of a log fails.
TEST(scan_limits, the_limit_leaves_room_for_the_runs_own_files) {
  limits_run run = mixed_logs(4, 60);
  run.in.own_files = 3;
  scan_outcome want = run_limited(run, 0, 0);
  for (std::size_t limit : {14, 20, 40}) {
    scan_input in = run.in;
    in.file_limit = limit;
    in.limit_counts_all = true;
    for (int threads : {2, 8}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", threads " +
                   std::to_string(threads));
      scan_outcome got = run_limited(run, in, threads, 7);
      expect_same(got, want);
      EXPECT_EQ(got.opens_failed, 0u);
    }
  }
}

// Where the limit says more than there are, the first open that finds none
// lowers the budget to the files open then: the opens after it wait for a
// handle to close instead of failing in turn.
TEST(scan_limits, an_open_that_finds_no_handle_lowers_the_budget) {
  limits_run run = mixed_logs(6, 120);
  scan_outcome want = run_limited(run, 0, 0);
  scan_input in = run.in;
  in.handles_most = 3 + 4;
  for (int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    scan_outcome got = run_limited(run, in, threads, 7);
    expect_same(got, want);
    EXPECT_GE(got.opens_failed, 1u);
    // With many threads, files that wait are tried at each close, some
    // in vain; with few, hardly any open fails twice.
    if (threads == 2) {
      EXPECT_LE(got.opens_failed, 20u);
    }
  }
}

// Opens that fail although nothing is open: with no handle the scan could
// wait for, the first file cannot be opened; a later one waits for one of
// the files before it to close, and is read.
TEST(scan_limits, an_open_without_a_handle_waits_only_where_one_can_close) {
  limits_run run = mixed_logs(8, 30);
  scan_outcome want = run_limited(run, 0, 0);
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    scan_input in = run.in;
    in.fail_next_opens = 1;
    scan_outcome got = run_limited(run, in, threads, 7);
    EXPECT_EQ(got.opens_failed, 1u);
    EXPECT_EQ(got.output.find("Cannot open log_file: f000.log\n"), 0u)
        << got.output;
    EXPECT_EQ(got.results, want.results);  // f000's stamps are overwritten
    EXPECT_EQ(got.left_open, 0u);
  }
}

TEST(scan_limits, one_thread_starts_no_helper) {
  limits_run run = mixed_logs(10, 120);
  scan_outcome want = run_limited(run, 0, 0);
  int starts = 0;
  scan_input in = run.in;
  in.before_thread_start = [&](int) { ++starts; };
  for (std::size_t block : {std::size_t{7}, scan_block_size}) {
    expect_same(run_limited(run, in, 1, block), want);
    EXPECT_EQ(starts, 0);
  }
}
