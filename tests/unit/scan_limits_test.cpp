// The scan where handles, threads or memory run short, and with files that
// can only be read front to back: the answer is the one-file-after-the-
// other answer whatever the limits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fake_platform.h"
#include "log_set.h"
#include "reference_scanner.h"

namespace {

struct limits_run {
  std::vector<std::string> names;
  std::vector<std::string> logs;
  std::function<void(fake_platform&)> prepare = [](fake_platform&) {};
  std::function<void(scan_settings&)> tune = [](scan_settings&) {};
  int own_files = 0;  ///< open beside the logs while they are scanned
};

struct limits_result {
  std::string output;
  std::string first_date;
  std::vector<std::string> results;
  std::size_t most_open = 0;
  std::size_t left_open = 0;
  std::size_t positioned_reads_of_streams = 0;
  std::size_t opens_failed = 0;
};

std::string log_path(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "/logs/f%03zu.log", i);
  return name;
}

// threads 0: the reference, one file after the other, with no limits.
limits_result run_limited(const limits_run& run, int threads,
                          std::size_t block_size) {
  fake_platform p;
  file_list files;
  files.directory = "/logs/";
  for (std::size_t i = 0; i < run.logs.size(); ++i) {
    p.files[log_path(i)] = run.logs[i];
    add_file(files, log_path(i).substr(files.directory.size()));
  }
  auto rs = std::make_unique<run_state>();
  auto table = std::make_unique<entry_table>();
  rs->modifier = "on";
  rs->log_path = "/LOGS";
  for (const std::string& name : run.names) {
    table->entry_names[table->entry_count] = name;
    table->entry_results[table->entry_count++] = not_found;
  }
  // What the run holds open beside the logs: the configuration, out_file
  // and its temporary.
  std::vector<int> own;
  for (int i = 0; i < run.own_files; ++i) {
    std::string path = "/own" + std::to_string(i);
    p.files[path];
    own.push_back(p.open_file(path, open_mode::read));
  }
  if (threads == 0) {
    for (std::size_t i = 0; i < file_count(files); ++i)
      reference_scan_log_file(p, *rs, *table, file_at(files, i));
  } else {
    run.prepare(p);
    scan_settings settings;
    settings.threads = threads;
    settings.block_size = block_size;
    run.tune(settings);
    scan_log_set(p, *rs, *table, files, settings);
  }
  for (int h : own) p.close_file(h);
  limits_result out;
  out.output = p.output;
  out.first_date = rs->first_date;
  out.results.assign(table->entry_results.begin(),
                     table->entry_results.begin() + table->entry_count);
  out.most_open = p.most_open;
  out.left_open = p.open_files.size();
  out.positioned_reads_of_streams = p.positioned_reads_of_streams;
  out.opens_failed = p.opens_failed;
  return out;
}

void expect_same(const limits_result& got, const limits_result& want) {
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.first_date, want.first_date);
  EXPECT_EQ(got.results, want.results);
  EXPECT_EQ(got.left_open, 0u);
}

// Small logs and a few of many blocks, whose lines name overlapping
// callers: a file read out of order, or read short, leaves a wrong stamp.
limits_run mixed_logs(unsigned seed, int count) {
  std::mt19937 rng(seed);
  limits_run run;
  run.names = {"JOHN", "JOHN SMITH", "SMITH", "MARY", "ANN", "0"};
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
  limits_result want = run_limited(run, 0, 0);
  for (const case_& c : cases) {
    run.prepare = [&](fake_platform& p) {
      p.file_limit = c.file_limit;
      p.handles_most = c.handles_most;
    };
    for (int threads : {1, 2, 8})
      for (std::size_t block : {std::size_t{7}, std::size_t{100}}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        limits_result got = run_limited(run, threads, block);
        expect_same(got, want);
        EXPECT_LE(got.most_open, std::min(c.handles_most, c.file_limit));
      }
  }
}

TEST(scan_limits, streams_are_read_front_to_back_and_give_the_same_answer) {
  limits_run run = mixed_logs(5, 40);
  limits_result want = run_limited(run, 0, 0);
  for (int every : {1, 2, 3}) {
    run.prepare = [&](fake_platform& p) {
      for (std::size_t i = 0; i < run.logs.size(); i += every)
        p.streams.insert(log_path(i));
      p.read_chunk = 5;  // short reads, as a pipe gives
    };
    for (int threads : {1, 3, 8})
      for (std::size_t block : {std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE("every " + std::to_string(every) + " a stream, threads " +
                     std::to_string(threads) + ", block " +
                     std::to_string(block));
        limits_result got = run_limited(run, threads, block);
        expect_same(got, want);
        EXPECT_EQ(got.positioned_reads_of_streams, 0u);
      }
  }
}

TEST(scan_limits, a_few_small_logs_start_no_thread) {
  limits_run run;
  run.names = {"JOHN"};
  for (int f = 0; f < 2; ++f) {
    std::string log = "h\nh\n01/01 first\n";
    while (log.size() < 400) log += "02/02 10:00 JOHN on\n";
    run.logs.push_back(log);
  }
  int starts = 0;
  run.tune = [&](scan_settings& s) {
    s.before_thread_start = [&](int) { ++starts; };
  };
  limits_result want = run_limited(run, 0, 0);
  expect_same(run_limited(run, 16, scan_block_size), want);
  EXPECT_EQ(starts, 0);
}

TEST(scan_limits, a_thread_that_cannot_start_leaves_the_work_to_the_others) {
  limits_run run = mixed_logs(7, 120);
  limits_result want = run_limited(run, 0, 0);
  for (int failing : {1, 2, 4}) {
    int starts = 0;
    run.tune = [&](scan_settings& s) {
      s.before_thread_start = [&, failing](int n) {
        starts = n;
        if (n == failing)
          throw std::system_error(
              std::make_error_code(std::errc::resource_unavailable_try_again));
      };
    };
    for (std::size_t block : {std::size_t{7}, std::size_t{256}}) {
      SCOPED_TRACE("start " + std::to_string(failing) + " fails, block " +
                   std::to_string(block));
      expect_same(run_limited(run, 8, block), want);
      EXPECT_EQ(starts, failing);  // and none is tried after it
    }
  }
}

TEST(scan_limits, a_small_memory_budget_means_fewer_blocks_not_a_failure) {
  limits_run run = mixed_logs(9, 50);
  limits_result want = run_limited(run, 0, 0);
  run.tune = [](scan_settings& s) { s.memory_budget = 1; };
  for (int threads : {1, 4, 64}) {
    SCOPED_TRACE(threads);
    expect_same(run_limited(run, threads, 100), want);
  }
}

// A limit that counts every file the process holds: the scan leaves room
// for the run's own beside the logs, so that no open of a log fails.
TEST(scan_limits, the_limit_leaves_room_for_the_runs_own_files) {
  limits_run run = mixed_logs(4, 60);
  run.own_files = 3;
  limits_result want = run_limited(run, 0, 0);
  for (std::size_t limit : {14, 20, 40}) {
    run.prepare = [&](fake_platform& p) {
      p.file_limit = limit;
      p.limit_counts_all = true;
    };
    for (int threads : {2, 8}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", threads " +
                   std::to_string(threads));
      limits_result got = run_limited(run, threads, 7);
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
  limits_result want = run_limited(run, 0, 0);
  run.prepare = [](fake_platform& p) { p.handles_most = 3 + 4; };
  for (int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    limits_result got = run_limited(run, threads, 7);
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
  limits_result want = run_limited(run, 0, 0);
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    run.prepare = [](fake_platform& p) { p.fail_next_opens = 1; };
    limits_result got = run_limited(run, threads, 7);
    EXPECT_EQ(got.opens_failed, 1u);
    EXPECT_EQ(got.output.find("Cannot open log_file: f000.log\n"), 0u)
        << got.output;
    EXPECT_EQ(got.results, want.results);  // f000's stamps are overwritten
    EXPECT_EQ(got.left_open, 0u);
  }
}

TEST(scan_limits, one_thread_starts_no_helper) {
  limits_run run = mixed_logs(10, 120);
  limits_result want = run_limited(run, 0, 0);
  int starts = 0;
  run.tune = [&](scan_settings& s) {
    s.before_thread_start = [&](int) { ++starts; };
  };
  for (std::size_t block : {std::size_t{7}, scan_block_size}) {
    expect_same(run_limited(run, 1, block), want);
    EXPECT_EQ(starts, 0);
  }
}
