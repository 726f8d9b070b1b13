#include "scan_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct sim_file {
  std::uint64_t blocks = 1;  ///< what reading finds
  std::uint64_t said = 1;    ///< what its size says, right or not
  bool missing = false;
  bool in_order = false;
};

struct sim_setup {
  std::size_t opening_blocks = 4;
  std::size_t large_blocks = 3;
  std::size_t large_reserve = 1;
  std::size_t handle_budget = 100;
  std::size_t system_handles = 100;  ///< what opens really find
};

// The pool and the caller played by one thread in a random order of the
// events the schedule allows: tasks taken, tasks reported in any order,
// handles closed, the caller taking and giving back blocks.
struct sim {
  scan_schedule s;
  std::vector<sim_file> files;
  std::size_t system_handles = 0;
  std::vector<schedule_task> out;
  /// Tasks of files read in order whose block is read and still worked on,
  /// with at_end: the next read of the file may be out meanwhile.
  std::vector<std::pair<schedule_task, bool>> working;
  std::vector<std::size_t> held;
  std::size_t want_file = 0;
  std::uint64_t want_number = 0;
  std::vector<bool> opened;
  std::vector<std::string> got;  ///< per file: what the caller saw
  int most_in_order_reads = 0;
  /// Reads of a file read in order taken while a block of it was worked on.
  int in_order_overlaps = 0;
  bool retiring = false;  ///< large blocks are given up now and then
  std::size_t retired = 0;
  /// Opening blocks as well, where retiring.
  bool retiring_opening = false;
  std::size_t retired_opening = 0;
  /// An open that finds its file of two blocks takes the second at once,
  /// now and then, as the pool's thread does that reads the file whole.
  std::mt19937* takes_next = nullptr;
  int next_taken = 0;
};

void close_handle(sim& m, bool close) {
  if (close) note_handle_closed(m.s);
}

void report(sim& m, std::size_t i) {
  schedule_task t = m.out[i];
  m.out.erase(m.out.begin() + static_cast<std::ptrdiff_t>(i));
  const sim_file& f = m.files[t.file];
  if (t.open) {
    if (f.missing) {
      note_open(m.s, t, open_outcome::cannot);
      m.opened[t.file] = false;
    } else if (m.s.handles_open >= m.system_handles) {
      if (open_hopeless(m.s, t)) {
        note_open(m.s, t, open_outcome::cannot);
        m.opened[t.file] = false;
      } else {
        note_open(m.s, t, open_outcome::no_handle);
        return;
      }
    } else {
      note_open(m.s, t, open_outcome::opened, f.said, f.in_order);
      m.opened[t.file] = true;
      schedule_task next;
      if (m.takes_next != nullptr && (*m.takes_next)() % 2 == 0 &&
          take_next_block(m.s, t, next)) {
        EXPECT_EQ(next.file, t.file);
        EXPECT_EQ(next.number, 1u);
        EXPECT_FALSE(f.in_order);
        m.out.push_back(next);
        ++m.next_taken;
      }
    }
  }
  bool at_end = !m.opened[t.file] || t.number + 1 >= f.blocks;
  if (f.in_order && m.opened[t.file]) {
    note_in_order_read(m.s, t, at_end);
    m.working.emplace_back(t, at_end);
    return;
  }
  bool close = false;
  note_read(m.s, t, at_end, close);
  close_handle(m, close);
}

void finish_work(sim& m, std::size_t i) {
  auto [t, at_end] = m.working[i];
  m.working.erase(m.working.begin() + static_cast<std::ptrdiff_t>(i));
  bool close = false;
  note_read(m.s, t, at_end, close);
  close_handle(m, close);
}

// Reports a task out or one being worked on, the i-th of them.
void report_any(sim& m, std::size_t i) {
  if (i < m.out.size())
    report(m, i);
  else
    finish_work(m, i - m.out.size());
}

// The caller gives back what it holds and takes what is ready in order;
// false when it could do neither.
bool caller_step(sim& m) {
  bool moved = !m.held.empty();
  for (std::size_t b : m.held) {
    bool close = false;
    give_back(m.s, b, close);
    close_handle(m, close);
  }
  m.held.clear();
  for (;;) {
    std::size_t b = ready_block(m.s, m.want_file, m.want_number);
    if (b == no_block) break;
    take_block(m.s, b);
    m.held.push_back(b);
    moved = true;
    std::string& seen = m.got[m.want_file];
    if (!m.s.blocks[b].at_end) {
      ++m.want_number;
      continue;
    }
    seen = m.opened[m.want_file] ? "read " + std::to_string(m.want_number + 1)
                                 : "cannot";
    ++m.want_file;
    m.want_number = 0;
  }
  return moved;
}

void count_in_order_reads(sim& m) {
  for (const schedule_task& t : m.out) {
    if (!m.files[t.file].in_order) continue;
    int n = static_cast<int>(std::count_if(
        m.out.begin(), m.out.end(),
        [&](const schedule_task& u) { return u.file == t.file; }));
    m.most_in_order_reads = std::max(m.most_in_order_reads, n);
  }
  const schedule_task& last = m.out.back();
  for (const auto& w : m.working)
    if (w.first.file == last.file && m.files[last.file].in_order)
      ++m.in_order_overlaps;
}

// Runs to the end; "" then, else what went wrong: the invariant broken,
// the oldest file unable to go on, or nothing able to move.
std::string run_sim(sim& m, std::mt19937& rng) {
  for (int step = 0; step < 200000; ++step) {
    std::string at = " at step " + std::to_string(step) + ", file " +
                     std::to_string(m.want_file);
    if (!schedule_holds(m.s)) return "invariant broken" + at;
    if (m.want_file >= m.files.size()) {
      // Reads past a file's end may still be out: their handles close as
      // they report.
      caller_step(m);
      while (!m.out.empty() || !m.working.empty()) report_any(m, 0);
      return schedule_holds(m.s) ? "" : "invariant broken at the end";
    }
    if (m.out.empty() && m.working.empty() && m.held.empty() &&
        !oldest_can_progress(m.s, m.want_number))
      return "oldest cannot go on" + at;
    if (should_drop_read_ahead(m.s)) {
      std::vector<std::size_t> close;
      drop_read_ahead(m.s, close);
      for (std::size_t i = 0; i < close.size(); ++i) note_handle_closed(m.s);
      continue;
    }
    int pick = std::uniform_int_distribution<int>(0, m.retiring ? 3 : 2)(rng);
    if (pick == 3 && m.retiring_opening && rng() % 16 == 0 &&
        retire_opening_block(m.s) != no_block) {
      ++m.retired_opening;
      continue;
    }
    if (pick == 3 && rng() % 8 == 0 &&
        retire_large_block(m.s) != no_block) {
      ++m.retired;
      continue;
    }
    if (pick == 0) {
      schedule_task t;
      if (take_task(m.s, t, rng() % 4 == 0)) {
        m.out.push_back(t);
        count_in_order_reads(m);
        continue;
      }
    }
    std::size_t reportable = m.out.size() + m.working.size();
    if (pick == 1 && reportable > 0) {
      report_any(m, rng() % reportable);
      continue;
    }
    if (caller_step(m)) continue;
    // Nothing that was picked could move: try everything before giving up.
    schedule_task t;
    if (take_task(m.s, t)) {
      m.out.push_back(t);
      count_in_order_reads(m);
    } else if (reportable > 0) {
      report_any(m, rng() % reportable);
    } else {
      return "stuck" + at;
    }
  }
  return "too many steps";
}

std::vector<sim_file> random_files(std::mt19937& rng, std::size_t count) {
  std::vector<sim_file> files(count);
  for (sim_file& f : files) {
    int kind = static_cast<int>(rng() % 10);
    f.blocks = kind < 5 ? 1 : 1 + rng() % 9;
    // What a size says may be wrong either way, as for a growing log.
    switch (rng() % 4) {
      case 0:
        f.said = 1;
        break;
      case 1:
        f.said = std::max<std::uint64_t>(1, f.blocks / 2);
        break;
      case 2:
        f.said = 2 * f.blocks;
        break;
      default:
        f.said = f.blocks;
    }
    f.missing = rng() % 15 == 0;
    f.in_order = rng() % 5 == 0;
  }
  return files;
}

sim make_sim(const sim_setup& setup, std::vector<sim_file> files) {
  sim m;
  m.s = make_schedule(files.size(), setup.opening_blocks, setup.large_blocks,
                      setup.large_reserve, setup.handle_budget);
  m.files = std::move(files);
  m.system_handles = setup.system_handles;
  m.opened.assign(m.files.size(), false);
  m.got.assign(m.files.size(), "");
  return m;
}

std::vector<std::string> expected(const std::vector<sim_file>& files) {
  std::vector<std::string> want;
  for (const sim_file& f : files)
    want.push_back(f.missing ? "cannot" : "read " + std::to_string(f.blocks));
  return want;
}

}  // namespace

TEST(scan_schedule, random_orders_of_events_end_with_every_block_in_order) {
  const sim_setup setups[] = {
      {4, 3, 1, 100, 100},
      {1, 1, 1, 100, 100},
      {2, 2, 1, 100, 100},
      {6, 5, 2, 100, 100},
      {8, 4, 1, 3, 100},
      // The limit says more handles than opens find, down to one.
      {8, 4, 1, 100, 3},
      {8, 4, 1, 100, 1},
      {3, 2, 1, 2, 1},
  };
  int overlaps = 0, next_taken = 0;
  for (bool takes_next : {false, true}) {
    for (const sim_setup& setup : setups) {
      for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("setup " + std::to_string(&setup - setups) + ", seed " +
                     std::to_string(seed) + ", next taken at open " +
                     std::to_string(takes_next));
        std::mt19937 rng(seed);
        std::vector<sim_file> files = random_files(rng, 30);
        sim m = make_sim(setup, files);
        if (takes_next) m.takes_next = &rng;
        ASSERT_EQ(run_sim(m, rng), "");
        EXPECT_EQ(m.got, expected(files));
        EXPECT_EQ(m.s.handles_open, 0u);
        EXPECT_LE(m.most_in_order_reads, 1);
        overlaps += m.in_order_overlaps;
        next_taken += m.next_taken;
      }
    }
  }
  // A file read in order is read on while its last block is worked on.
  EXPECT_GT(overlaps, 0);
  EXPECT_GT(next_taken, 0);
}

// The next block taken at a file's open obeys the reserve as take_task
// does: a later file gets none that the oldest may need, the oldest does.
TEST(scan_schedule, the_next_block_at_open_keeps_the_reserve_for_the_oldest) {
  scan_schedule s = make_schedule(3, 3, 2, 1, 100);
  schedule_task t0, t1, next;
  ASSERT_TRUE(take_task(s, t0));
  ASSERT_TRUE(take_task(s, t1));
  ASSERT_EQ(t1.file, 1u);
  note_open(s, t1, open_outcome::opened, 3);
  ASSERT_TRUE(take_next_block(s, t1, next));
  EXPECT_EQ(next.file, 1u);
  EXPECT_EQ(next.number, 1u);
  // The other large block is the reserve: not for a later file.
  EXPECT_FALSE(take_next_block(s, t1, next));
  note_open(s, t0, open_outcome::opened, 3);
  EXPECT_TRUE(schedule_holds(s));
  // The oldest takes the last large block, the reserve.
  ASSERT_TRUE(take_next_block(s, t0, next));
  EXPECT_EQ(next.file, 0u);
  EXPECT_TRUE(schedule_holds(s));
  // A file read front to back, or of one block, has no next block to take.
  scan_schedule r = make_schedule(2, 2, 2, 1, 100);
  ASSERT_TRUE(take_task(r, t0));
  note_open(r, t0, open_outcome::opened, 1);
  EXPECT_FALSE(take_next_block(r, t0, next));
  ASSERT_TRUE(take_task(r, t1));
  note_open(r, t1, open_outcome::opened, 1, true);
  EXPECT_FALSE(take_next_block(r, t1, next));
}

// Large blocks given up while the scan runs, as the caller's memory grows:
// the rest still read every file in order, down to the last large block.
TEST(scan_schedule, large_blocks_given_up_midway_leave_every_file_read) {
  const sim_setup setups[] = {
      {4, 3, 1, 100, 100},
      {6, 5, 2, 100, 100},
      {8, 6, 3, 3, 100},
  };
  std::size_t retired = 0;
  for (const sim_setup& setup : setups) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE("setup " + std::to_string(&setup - setups) + ", seed " +
                   std::to_string(seed));
      std::mt19937 rng(seed);
      std::vector<sim_file> files = random_files(rng, 30);
      sim m = make_sim(setup, files);
      m.retiring = true;
      ASSERT_EQ(run_sim(m, rng), "");
      EXPECT_EQ(m.got, expected(files));
      EXPECT_EQ(m.s.large_count, setup.large_blocks - m.retired);
      EXPECT_GE(m.s.large_count, 1u);
      EXPECT_LE(m.s.large_reserve, m.s.large_count);
      retired += m.retired;
      // What is left to give up goes, all but one block.
      while (retire_large_block(m.s) != no_block) {
      }
      EXPECT_EQ(m.s.large_count, 1u);
    }
  }
  EXPECT_GT(retired, 0u);
}

// Opening blocks given up too, as where the files are medium-sized and the
// caller's memory grows: fewer files in flight, every one still read in
// order, down to the last opening block.
TEST(scan_schedule, opening_blocks_given_up_midway_leave_every_file_read) {
  const sim_setup setups[] = {
      {4, 3, 1, 100, 100},
      {8, 6, 3, 3, 100},
  };
  std::size_t retired = 0;
  for (const sim_setup& setup : setups) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE("setup " + std::to_string(&setup - setups) + ", seed " +
                   std::to_string(seed));
      std::mt19937 rng(seed);
      std::vector<sim_file> files = random_files(rng, 30);
      sim m = make_sim(setup, files);
      m.retiring = m.retiring_opening = true;
      ASSERT_EQ(run_sim(m, rng), "");
      EXPECT_EQ(m.got, expected(files));
      EXPECT_EQ(m.s.opening_count, setup.opening_blocks - m.retired_opening);
      retired += m.retired_opening;
      while (retire_opening_block(m.s) != no_block) {
      }
      EXPECT_EQ(m.s.opening_count, 1u);
    }
  }
  EXPECT_GT(retired, 0u);
}

// The test above holds only because of the reserve: without it, later
// files can take every large block while the oldest still needs one.
TEST(scan_schedule, without_a_large_reserve_the_oldest_gets_stuck) {
  int stuck = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::vector<sim_file> files = random_files(rng, 30);
    sim m = make_sim({4, 3, 0, 100, 100}, files);
    if (run_sim(m, rng) != "") ++stuck;
  }
  EXPECT_GT(stuck, 0);
}

TEST(scan_schedule, an_oldest_file_without_a_handle_gets_one_from_later_files) {
  // Two handles in all; files 1 and 2 open first, then the oldest's open
  // finds none.
  std::vector<sim_file> files(3);
  for (sim_file& f : files) f.blocks = f.said = 4;
  sim m = make_sim({4, 4, 1, 100, 2}, files);
  schedule_task t0, t1, t2;
  ASSERT_TRUE(take_task(m.s, t0));
  ASSERT_TRUE(take_task(m.s, t1));
  ASSERT_TRUE(take_task(m.s, t2));
  m.out = {t1, t2, t0};
  report(m, 0);
  report(m, 0);
  EXPECT_EQ(m.s.handles_open, 2u);
  report(m, 0);  // the oldest: no handle left
  EXPECT_TRUE(m.s.window[0].needs_handle);
  schedule_task later;
  EXPECT_FALSE(take_task(m.s, later));  // later files wait
  ASSERT_TRUE(should_drop_read_ahead(m.s));
  std::vector<std::size_t> close;
  drop_read_ahead(m.s, close);
  EXPECT_EQ(close.size(), 2u);
  for (std::size_t i = 0; i < close.size(); ++i) note_handle_closed(m.s);
  ASSERT_TRUE(take_task(m.s, t0));
  EXPECT_EQ(t0.file, 0u);
  EXPECT_TRUE(t0.open);
  m.out = {t0};
  std::mt19937 rng(1);
  ASSERT_EQ(run_sim(m, rng), "");
  EXPECT_EQ(m.got, expected(files));
}

TEST(scan_schedule, no_handle_at_all_means_the_file_cannot_be_opened) {
  std::vector<sim_file> files(3);
  sim m = make_sim({4, 4, 1, 100, 0}, files);
  std::mt19937 rng(1);
  ASSERT_EQ(run_sim(m, rng), "");
  EXPECT_EQ(m.got, (std::vector<std::string>{"cannot", "cannot", "cannot"}));
}

// A decoder short is not a handle short: the budget stays, and the file is
// tried again once a decoder is freed, not at every handle that closes.
TEST(scan_schedule, a_file_short_of_a_decoder_waits_for_one_and_keeps_the_budget) {
  scan_schedule s = make_schedule(4, 4, 4, 1, 100);
  schedule_task t0, t1, t2;
  ASSERT_TRUE(take_task(s, t0));
  ASSERT_TRUE(take_task(s, t1));
  ASSERT_TRUE(take_task(s, t2));
  note_open(s, t0, open_outcome::opened, 1);
  note_open(s, t1, open_outcome::no_decoder);
  note_open(s, t2, open_outcome::opened, 3);  // and stays open
  EXPECT_EQ(s.handle_budget, 100u);
  EXPECT_TRUE(s.window[slot_of(s, 1)].needs_handle);
  auto retried = [&s] {
    scan_schedule c = s;
    schedule_task t;
    while (take_task(c, t))
      if (t.file == 1) return true;
    return false;
  };
  EXPECT_FALSE(retried());
  bool close = false;
  EXPECT_FALSE(note_read(s, t0, true, close));  // a plain file closes
  ASSERT_TRUE(close);
  note_handle_closed(s);
  EXPECT_FALSE(retried());
  note_decoders_freed(s, 1);
  EXPECT_TRUE(retried());
  EXPECT_TRUE(schedule_holds(s));
}

// Whether a wait for a handle is hopeless: only where the scan holds none,
// none closed since the open was handed out and no other task is out.
TEST(scan_schedule, an_open_without_a_handle_is_hopeless_only_with_nothing_to_wait_for) {
  scan_schedule s = make_schedule(4, 4, 4, 1, 100);
  schedule_task t0, t1;
  ASSERT_TRUE(take_task(s, t0));
  EXPECT_TRUE(open_hopeless(s, t0));
  EXPECT_TRUE(decoder_hopeless(s, t0));
  ASSERT_TRUE(take_task(s, t1));
  EXPECT_FALSE(open_hopeless(s, t0));  // t1 may still open and close
  EXPECT_FALSE(decoder_hopeless(s, t0));
  note_open(s, t1, open_outcome::opened, 1);
  bool close = false;
  note_read(s, t1, true, close);
  EXPECT_FALSE(open_hopeless(s, t0));  // t1's handle is still open
  ASSERT_TRUE(close);
  note_handle_closed(s);
  EXPECT_FALSE(open_hopeless(s, t0));  // it closed after t0 was handed out
  schedule_task t2;
  ASSERT_TRUE(take_task(s, t2));
  note_open(s, t0, open_outcome::no_handle);
  EXPECT_EQ(s.handle_budget, 1u);  // no handle open: the least there is
  EXPECT_TRUE(open_hopeless(s, t2));  // t0 waits; nothing else is out
  note_decoders_freed(s, 2);
  EXPECT_FALSE(decoder_hopeless(s, t2));  // a decoder came free since
}

// After an open finds no handle, the budget is the handles open then: no
// new file is opened until one closes.
TEST(scan_schedule, an_open_without_a_handle_lowers_the_budget_to_the_handles_open) {
  scan_schedule s = make_schedule(8, 8, 4, 1, 100);
  std::vector<schedule_task> t(4);
  for (schedule_task& task : t) ASSERT_TRUE(take_task(s, task));
  for (int i = 0; i < 3; ++i) note_open(s, t[i], open_outcome::opened, 1);
  note_open(s, t[3], open_outcome::no_handle);
  EXPECT_EQ(s.handle_budget, 3u);
  scan_schedule c = s;
  schedule_task next;
  while (take_task(c, next)) EXPECT_FALSE(next.open) << next.file;
  // A handle that closes lets the waiting file try again, and no other.
  for (int i = 0; i < 3; ++i) {
    bool close = false;
    note_read(s, t[i], i == 0, close);
    if (close) note_handle_closed(s);
  }
  EXPECT_EQ(s.handles_open, 2u);
  c = s;
  std::vector<std::size_t> opens;
  while (take_task(c, next))
    if (next.open) opens.push_back(next.file);
  EXPECT_EQ(opens, std::vector<std::size_t>{3});
}

// Each handle that closes sends one waiting file to try again, the oldest
// first, not every file that waits: the others would only fail again.
TEST(scan_schedule, a_close_lets_one_waiting_open_try_again) {
  scan_schedule s = make_schedule(8, 8, 4, 1, 100);
  std::vector<schedule_task> t(5);
  for (schedule_task& task : t) ASSERT_TRUE(take_task(s, task));
  for (int i = 0; i < 2; ++i) note_open(s, t[i], open_outcome::opened, 3);
  note_open(s, t[2], open_outcome::opened, 1);
  note_open(s, t[3], open_outcome::no_handle);
  note_open(s, t[4], open_outcome::no_handle);
  auto retried = [&s] {
    std::vector<std::size_t> opens;
    schedule_task next;
    while (take_task(s, next))
      if (next.open) opens.push_back(next.file);
    return opens;
  };
  scan_schedule before = s;
  EXPECT_EQ(retried(), std::vector<std::size_t>{});
  s = before;
  bool close = false;
  note_read(s, t[2], true, close);
  ASSERT_TRUE(close);
  note_handle_closed(s);
  before = s;
  EXPECT_EQ(retried(), std::vector<std::size_t>{3});
  s = before;
  note_read(s, t[0], true, close);  // shorter than it said: it closes too
  ASSERT_TRUE(close);
  note_handle_closed(s);
  EXPECT_EQ(retried(), (std::vector<std::size_t>{3, 4}));
  EXPECT_TRUE(schedule_holds(s));
}

// A close must wake the threads where an open waits for it: one held back
// because the budget is full as well as one that found no handle.
TEST(scan_schedule, a_close_is_awaited_where_the_budget_holds_an_open_back) {
  scan_schedule s = make_schedule(4, 4, 4, 1, 2);
  schedule_task t0, t1, t2;
  ASSERT_TRUE(take_task(s, t0));
  EXPECT_FALSE(handles_awaited(s));
  ASSERT_TRUE(take_task(s, t1));
  EXPECT_TRUE(handles_awaited(s));  // two opens out: the budget is full
  EXPECT_FALSE(take_task(s, t2));
  note_open(s, t0, open_outcome::opened, 3);
  note_open(s, t1, open_outcome::opened, 3);
  EXPECT_TRUE(handles_awaited(s));
  bool close = false;
  note_read(s, t1, true, close);
  ASSERT_TRUE(close);
  note_handle_closed(s);
  EXPECT_FALSE(handles_awaited(s));
  do ASSERT_TRUE(take_task(s, t2));
  while (!t2.open);
  note_open(s, t2, open_outcome::no_handle);
  EXPECT_TRUE(handles_awaited(s));  // a file waits for one
}
