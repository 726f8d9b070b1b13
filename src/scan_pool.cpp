#include "scan_pool.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::size_t cache_line = 64;

struct task {
  pool_block* block = nullptr;
  bool open = false;  ///< the file's first block: open the file first
  int handle = -1;
  std::uint64_t planned = 1;  ///< what opening found out
};

// The lock is held for a few hundred nanoseconds at a time: spinning a
// little first saves a sleep and a wake-up, which cost far more, for each
// of a hundred thousand small files.
void lock_pool(std::unique_lock<std::mutex>& hold) {
  for (int i = 0; i < 200; ++i)
    if (hold.try_lock()) return;
  hold.lock();
}

std::unique_lock<std::mutex> pool_lock(scan_pool& sp) {
  std::unique_lock<std::mutex> hold(sp.lock, std::defer_lock);
  lock_pool(hold);
  return hold;
}

// Waits, without the lock and without sleeping, for a few microseconds
// until something in the pool moves: a small file takes about that long,
// a sleep and a wake-up much longer. Every change a waiter waits for moves
// `progress` under the lock, so false means that nothing changed since the
// caller last looked and that it may sleep.
bool spin_for_progress(scan_pool& sp, std::unique_lock<std::mutex>& hold) {
  std::uint64_t seen = sp.progress.load(std::memory_order_relaxed);
  hold.unlock();
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
  // Yielding, so that a thread with work to do is not kept off its core.
  while (sp.progress.load(std::memory_order_relaxed) == seen &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  lock_pool(hold);
  return sp.progress.load(std::memory_order_relaxed) != seen;
}

pool_file& slot_of(scan_pool& sp, std::size_t file) {
  return sp.window[file % sp.window.size()];
}

pool_block* claim(std::vector<pool_block*>& free, std::size_t file,
                  std::uint64_t number) {
  pool_block& b = *free.back();
  free.pop_back();
  b.state = block_state::busy;
  b.file = file;
  b.number = number;
  b.size = 0;
  b.opened = true;
  b.at_end = b.read_error = false;
  return &b;
}

std::uint64_t block_offset(const scan_pool& sp, std::uint64_t number) {
  return number == 0 ? 0
                     : sp.first_size + (number - 1) * sp.settings.block_size;
}

// How many blocks a file of `size` bytes has, the one that finds its end
// included.
std::uint64_t blocks_for(const scan_pool& sp, std::uint64_t size) {
  if (size < sp.first_size) return 1;
  return 2 + (size - sp.first_size) / sp.settings.block_size;
}

// Under the lock: the first piece of work in file order that a free block
// of its kind can take. Later files leave some blocks of each kind free,
// so the caller's file, which every other waits for, always finds one.
bool take_task(scan_pool& sp, task& t, bool first_blocks_only = false) {
  std::size_t limit =
      std::min(file_count(*sp.files), sp.first + sp.window.size());
  // Only files of several blocks have later blocks to hand out; without
  // any, as in a run of small files, the next file is all there is.
  std::size_t f =
      sp.later_files > 0 && !first_blocks_only ? sp.first : sp.next_file;
  for (; f < limit; ++f) {
    bool caller_file = f == sp.first;
    pool_file& s = slot_of(sp, f);
    if (f == sp.next_file) {
      if (sp.free_first.empty() || s.file != SIZE_MAX ||
          (!caller_file && sp.free_first.size() <= sp.first_reserve))
        return false;
      s = pool_file{};
      s.file = f;
      s.opening = true;
      s.next = 1;
      s.reading = 1;
      ++sp.next_file;
      t = {claim(sp.free_first, f, 0), true, -1};
      return true;
    }
    if (s.opening || s.ended || s.next >= s.planned) continue;
    if (sp.free_later.empty() ||
        (!caller_file && sp.free_later.size() <= sp.later_reserve))
      continue;
    ++s.reading;
    t = {claim(sp.free_later, f, s.next++), false, s.handle};
    return true;
  }
  return false;
}

// Under the lock: counts the file among those that may still have later
// blocks to hand out, or no longer.
void note_later_blocks(scan_pool& sp, pool_file& s) {
  bool has = s.file != SIZE_MAX && !s.ended && !s.opening && s.planned > 1;
  if (has != s.has_later) sp.later_files += has ? 1 : -1;
  s.has_later = has;
}

void make_free(scan_pool& sp, pool_block& b) {
  b.state = block_state::free;
  (b.first_kind ? sp.free_first : sp.free_later).push_back(&b);
}

// Under the lock: what opening a file found out.
void made_known(scan_pool& sp, const task& t) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
  pool_file& s = slot_of(sp, t.block->file);
  s.handle = t.handle;
  s.opening = false;
  s.planned = t.planned;
  note_later_blocks(sp, s);
}

bool is_same_file(const file_info& a, const file_info& b) {
  return a.device == b.device && a.index == b.index;
}

// Opens the file of a first block and says how many blocks it may have;
// false when there is nothing to read. Only a file of several blocks is
// made known at once, for the others to read its later blocks.
bool open_task(scan_pool& sp, task& t) {
  pool_block& b = *t.block;
  file_info info;
  t.handle = sp.p->open_log(file_at(*sp.files, b.file).path, info);
  bool empty = false;
  if (t.handle >= 0) {
    // The size is a hint for reading ahead; the reads decide where it ends.
    t.planned = blocks_for(sp, info.size);
    empty = sp.settings.reads_as_empty != nullptr &&
            is_same_file(info, *sp.settings.reads_as_empty);
  }
  b.opened = t.handle >= 0;
  b.at_end = !b.opened || empty;
  if (t.planned > 1) {
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    made_known(sp, t);
    if (sp.helpers_waiting > 0) sp.work.notify_all();
  }
  return !b.at_end;
}

void read_block(scan_pool& sp, pool_block& b, int handle) {
  std::size_t size = b.first_kind ? sp.first_size : sp.settings.block_size;
  if (!b.storage) {
    // The system copies into a buffer on a cache-line boundary several
    // times faster than into one a few bytes off it.
    std::size_t room = size + cache_line;
    b.storage.reset(new char[room]);
    void* at = b.storage.get();
    b.bytes = static_cast<char*>(std::align(cache_line, size, at, room));
  }
  std::uint64_t offset = block_offset(sp, b.number);
  while (b.size < size) {
    long n = sp.p->read_file_at(handle, offset + b.size, b.bytes + b.size,
                                size - b.size);
    if (n <= 0) {
      b.read_error = n < 0;
      b.at_end = true;
      return;
    }
    b.size += static_cast<std::size_t>(n);
  }
}

void run_task(scan_pool& sp, task& t) {
  pool_block& b = *t.block;
  if (!t.open || open_task(sp, t)) read_block(sp, b, t.handle);
  if (!b.opened) return;
  scan_block(*sp.plan, b.bytes, b.size, b.number == 0, b.scan);
  if (b.scan.ends_file) b.at_end = true;
}

// Under the lock, after a task threw: a file it opened but had not made
// known yet is noted, so that stopping the pool closes it.
void note_failed_task(scan_pool& sp, const task& t) {
  if (t.open && t.handle >= 0 && slot_of(sp, t.block->file).opening)
    made_known(sp, t);
}

// Under the lock: the handle to close once the file needs no more reads.
int settle(pool_file& s) {
  int close_now = -1;
  if ((s.ended || s.finished) && s.reading == 0 && s.handle >= 0) {
    close_now = s.handle;
    s.handle = -1;
  }
  if (s.finished && s.reading == 0) s.file = SIZE_MAX;
  return close_now;
}

// Under the lock; returns the handle to close, outside the lock.
int finish_task(scan_pool& sp, task& t) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
  pool_block& b = *t.block;
  pool_file& s = slot_of(sp, b.file);
  if (t.open && s.opening) made_known(sp, t);
  --s.reading;
  bool more = false;
  if (b.at_end) {
    s.ended = true;
  } else if (b.number + 1 == s.planned) {
    ++s.planned;  // the file is longer than it said
    more = true;
  }
  if (s.finished)
    make_free(sp, b);
  else
    b.state = block_state::ready;
  int close_now = settle(s);
  note_later_blocks(sp, s);
  more = more || b.state == block_state::free || s.file == SIZE_MAX;
  if (sp.caller_waiting && b.file == sp.wanted_file &&
      b.number == sp.wanted_number)
    sp.ready.notify_one();
  if (more && sp.helpers_waiting > 0) sp.work.notify_one();
  return close_now;
}

void close_file_of(scan_pool& sp, int handle) {
  if (handle >= 0) sp.p->close_file(handle);
}

void close_outside_lock(scan_pool& sp, std::vector<int>& handles,
                        std::unique_lock<std::mutex>& hold) {
  if (handles.empty()) return;
  hold.unlock();
  for (int h : handles) close_file_of(sp, h);
  handles.clear();
  lock_pool(hold);
}

// A helper takes up to this many small files at a time: one hand-off then
// serves them all.
constexpr int batch_most = 4;

// Under the lock: after a first task, the first blocks of the next files
// too, while they are small-file work that the helper can take at once.
int take_more(scan_pool& sp, task* batch) {
  int n = 1;
  while (n < batch_most && batch[0].open && take_task(sp, batch[n], true)) ++n;
  return n;
}

void help(scan_pool& sp) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  std::vector<int> to_close;
  task batch[batch_most];
  int n = 0;
  try {
    for (;;) {
      // The next tasks are taken while the lock is held anyway; the files
      // just finished are closed outside it.
      n = 0;
      if (!sp.stopping && take_task(sp, batch[0])) {
        n = take_more(sp, batch);
        if (sp.helpers_waiting > 0) sp.work.notify_one();
        hold.unlock();
        for (int h : to_close) close_file_of(sp, h);
        to_close.clear();
      } else {
        close_outside_lock(sp, to_close, hold);
        while (!sp.stopping && !take_task(sp, batch[0])) {
          if (spin_for_progress(sp, hold)) continue;
          ++sp.helpers_waiting;
          sp.work.wait(hold);
          --sp.helpers_waiting;
        }
        if (sp.stopping) return;
        n = take_more(sp, batch);
        if (sp.helpers_waiting > 0) sp.work.notify_one();
        hold.unlock();
      }
      for (int i = 0; i < n; ++i) run_task(sp, batch[i]);
      lock_pool(hold);
      for (int i = 0; i < n; ++i) {
        int h = finish_task(sp, batch[i]);
        if (h >= 0) to_close.push_back(h);
      }
    }
  } catch (...) {
    // The caller rethrows it; the other helpers stop at their next task.
    if (!hold.owns_lock()) lock_pool(hold);
    for (int i = 0; i < n; ++i) note_failed_task(sp, batch[i]);
    if (!sp.failure) sp.failure = std::current_exception();
    sp.stopping = true;
    sp.progress.fetch_add(1, std::memory_order_relaxed);
    sp.work.notify_all();
    sp.ready.notify_all();
  }
}

}  // namespace

scan_pool::~scan_pool() { stop_pool(*this); }

void start_pool(scan_pool& sp, platform& p, const scan_plan& plan,
                const file_list& files, const scan_settings& settings) {
  sp.p = &p;
  sp.plan = &plan;
  sp.files = &files;
  sp.settings = settings;
  int threads = std::max(1, settings.threads);
  sp.first_size = std::min(first_block_most, settings.block_size);
  // Enough big blocks for every thread to read one while the caller
  // applies others in order, and no more: each may come to hold a whole
  // block. Small first blocks are cheap, and keep many small files going.
  std::size_t later = static_cast<std::size_t>(threads + threads / 2 + 2);
  std::size_t first = static_cast<std::size_t>(4 * threads + 2);
  sp.blocks = std::vector<pool_block>(first + later);
  for (std::size_t i = 0; i < sp.blocks.size(); ++i) {
    sp.blocks[i].first_kind = i < first;
    make_free(sp, sp.blocks[i]);
  }
  sp.window.assign(first, pool_file{});
  sp.later_reserve = static_cast<std::size_t>(threads / 2 + 1);
  try {
    for (int i = 1; i < threads; ++i)
      sp.helpers.emplace_back(help, std::ref(sp));
  } catch (...) {
    stop_pool(sp);
    throw;
  }
}

namespace {

// Under the lock: the caller gives a block back.
int give_back(scan_pool& sp, pool_block& b, bool file_done) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
  make_free(sp, b);
  if (!file_done) return -1;
  pool_file& s = slot_of(sp, b.file);
  s.finished = true;
  for (pool_block& other : sp.blocks)
    if (other.state == block_state::ready && other.file == b.file)
      make_free(sp, other);
  sp.first = b.file + 1;
  int close_now = settle(s);
  note_later_blocks(sp, s);
  return close_now;
}

// Under the lock: the ready block `number` of `file`, or nullptr.
pool_block* ready_block(scan_pool& sp, std::size_t file, std::uint64_t number) {
  for (pool_block& b : sp.blocks)
    if (b.state == block_state::ready && b.file == file && b.number == number)
      return &b;
  return nullptr;
}

}  // namespace

void next_blocks(scan_pool& sp, std::vector<pool_block*>& held,
                 std::size_t file, std::uint64_t number) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  std::vector<int> to_close;
  for (pool_block* b : held) {
    int h = give_back(sp, *b, b->at_end);
    if (h >= 0) to_close.push_back(h);
  }
  held.clear();
  for (;;) {
    close_outside_lock(sp, to_close, hold);
    if (sp.failure) {
      hold.unlock();
      stop_pool(sp);
      std::rethrow_exception(sp.failure);
    }
    // Every block ready in file order from here, in one go: a hundred
    // thousand small files then cost few hand-offs.
    while (pool_block* b = ready_block(sp, file, number)) {
      b->state = block_state::held;
      held.push_back(b);
      if (b->at_end) {
        ++file;
        number = 0;
      } else {
        ++number;
      }
    }
    if (!held.empty()) return;
    // With helpers the caller only joins lines and applies results: a
    // block it scanned itself would hold up all the others.
    task t;
    if (sp.helpers.empty() && take_task(sp, t)) {
      hold.unlock();
      try {
        run_task(sp, t);
      } catch (...) {
        lock_pool(hold);
        note_failed_task(sp, t);
        throw;
      }
      lock_pool(hold);
      int h = finish_task(sp, t);
      if (h >= 0) to_close.push_back(h);
      continue;
    }
    // Helpers are woken here, when the caller runs dry, rather than for
    // every block given back; each wakes the next while work is left.
    if (sp.helpers_waiting > 0) sp.work.notify_one();
    if (spin_for_progress(sp, hold)) continue;
    sp.wanted_file = file;
    sp.wanted_number = number;
    sp.caller_waiting = true;
    sp.ready.wait(hold);
    sp.caller_waiting = false;
  }
}

void stop_pool(scan_pool& sp) {
  {
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    sp.stopping = true;
    sp.progress.fetch_add(1, std::memory_order_relaxed);
  }
  sp.work.notify_all();
  for (std::thread& t : sp.helpers) t.join();
  sp.helpers.clear();
  for (pool_file& s : sp.window) {
    if (s.handle >= 0) sp.p->close_file(s.handle);
    s.handle = -1;
  }
}
