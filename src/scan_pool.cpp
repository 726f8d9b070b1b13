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
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  bool moved = false;
  do {
    for (int i = 0; i < 64 && !moved; ++i)
      moved = sp.progress.load(std::memory_order_relaxed) != seen;
  } while (!moved && std::chrono::steady_clock::now() < until);
  lock_pool(hold);
  return sp.progress.load(std::memory_order_relaxed) != seen;
}

pool_file& slot_of(scan_pool& sp, std::size_t file) {
  return sp.window[file % sp.window.size()];
}

void claim(pool_block& b, std::size_t file, std::uint64_t number) {
  b.state = block_state::busy;
  b.file = file;
  b.number = number;
  b.size = 0;
  b.opened = true;
  b.at_end = b.read_error = false;
}

// Under the lock: the first piece of work in file order that a free block
// can take. Later files leave `reserve` blocks free, so the caller's file,
// which every other waits for, always finds one.
bool take_task(scan_pool& sp, task& t) {
  pool_block* free_block = nullptr;
  std::size_t free_count = 0;
  for (pool_block& b : sp.blocks) {
    if (b.state != block_state::free) continue;
    if (free_block == nullptr) free_block = &b;
    ++free_count;
  }
  if (free_block == nullptr) return false;
  std::size_t limit =
      std::min(file_count(*sp.files), sp.first + sp.window.size());
  for (std::size_t f = sp.first; f < limit; ++f) {
    if (f != sp.first && free_count <= sp.reserve) return false;
    pool_file& s = slot_of(sp, f);
    if (f == sp.next_file) {
      if (s.file != SIZE_MAX) return false;  // the slot's last file is busy
      s = pool_file{};
      s.file = f;
      s.opening = true;
      s.next = 1;
      s.reading = 1;
      ++sp.next_file;
      claim(*free_block, f, 0);
      t = {free_block, true, -1};
      return true;
    }
    if (s.opening || s.ended || s.next >= s.planned) continue;
    ++s.reading;
    claim(*free_block, f, s.next++);
    t = {free_block, false, s.handle};
    return true;
  }
  return false;
}

// Under the lock: what opening a file found out.
void made_known(scan_pool& sp, const task& t) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
  pool_file& s = slot_of(sp, t.block->file);
  s.handle = t.handle;
  s.opening = false;
  s.planned = t.planned;
}

bool is_same_file(const file_info& a, const file_info& b) {
  return a.device == b.device && a.index == b.index;
}

// Opens the file of a first block and says how many blocks it may have;
// false when there is nothing to read. Only a file of several blocks is
// made known at once, for the others to read its later blocks.
bool open_task(scan_pool& sp, task& t) {
  pool_block& b = *t.block;
  t.handle = sp.p->open_file(file_at(*sp.files, b.file).path, open_mode::read);
  bool empty = false;
  file_info info;
  if (t.handle >= 0 && sp.p->describe_file(t.handle, info)) {
    // The size is a hint for reading ahead; the reads decide where it ends.
    t.planned = info.size / sp.settings.block_size + 1;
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
  std::size_t size = sp.settings.block_size;
  if (!b.storage) {
    // The system copies into a buffer on a cache-line boundary several
    // times faster than into one a few bytes off it.
    std::size_t room = size + cache_line;
    b.storage.reset(new char[room]);
    void* at = b.storage.get();
    b.bytes = static_cast<char*>(std::align(cache_line, size, at, room));
  }
  std::uint64_t offset = b.number * size;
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
  try {
    if (!t.open || open_task(sp, t)) read_block(sp, b, t.handle);
    if (!b.opened) return;
    scan_block(*sp.plan, b.bytes, b.size, b.number == 0, b.scan);
  } catch (...) {
    // A file of one block is made known only when its task finishes, so
    // stop_pool would never see its handle: it is closed here.
    if (t.open && t.planned <= 1 && t.handle >= 0) sp.p->close_file(t.handle);
    throw;
  }
  if (b.scan.ctrl_z_at < b.size) b.at_end = true;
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
  b.state = s.finished ? block_state::free : block_state::ready;
  int close_now = settle(s);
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

void help(scan_pool& sp) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  int close_now = -1;
  try {
    for (;;) {
      // The next task is taken while the lock is held anyway; the file
      // just finished is closed outside it.
      task t;
      if (!sp.stopping && take_task(sp, t)) {
        hold.unlock();
        close_file_of(sp, close_now);
      } else {
        if (close_now >= 0) {
          hold.unlock();
          close_file_of(sp, close_now);
          lock_pool(hold);
        }
        while (!sp.stopping && !take_task(sp, t)) {
          if (spin_for_progress(sp, hold)) continue;
          ++sp.helpers_waiting;
          sp.work.wait(hold);
          --sp.helpers_waiting;
        }
        if (sp.stopping) return;
        hold.unlock();
      }
      close_now = -1;
      run_task(sp, t);
      lock_pool(hold);
      close_now = finish_task(sp, t);
    }
  } catch (...) {
    // The caller rethrows it; the other helpers stop at their next task.
    if (!hold.owns_lock()) lock_pool(hold);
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
  // Enough blocks for every thread to read one while the caller applies
  // others in order, and no more: each may come to hold a whole block.
  std::size_t blocks = static_cast<std::size_t>(threads + threads / 2 + 2);
  sp.blocks = std::vector<pool_block>(blocks);
  sp.window.assign(blocks, pool_file{});
  sp.reserve = static_cast<std::size_t>(threads / 2 + 1);
  try {
    for (int i = 1; i < threads; ++i)
      sp.helpers.emplace_back(help, std::ref(sp));
  } catch (...) {
    stop_pool(sp);
    throw;
  }
}

// Under the lock: the caller gives a block back.
int give_back(scan_pool& sp, pool_block& b, bool file_done) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
  b.state = block_state::free;
  if (!file_done) return -1;
  pool_file& s = slot_of(sp, b.file);
  s.finished = true;
  for (pool_block& other : sp.blocks)
    if (other.state == block_state::ready && other.file == b.file)
      other.state = block_state::free;
  sp.first = b.file + 1;
  return settle(s);
}

pool_block& next_block(scan_pool& sp, pool_block* done, bool file_done,
                       std::size_t file, std::uint64_t number) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  int close_now = done != nullptr ? give_back(sp, *done, file_done) : -1;
  for (;;) {
    if (close_now >= 0) {
      hold.unlock();
      close_file_of(sp, close_now);
      close_now = -1;
      lock_pool(hold);
    }
    if (sp.failure) {
      hold.unlock();
      stop_pool(sp);
      std::rethrow_exception(sp.failure);
    }
    for (pool_block& b : sp.blocks)
      if (b.state == block_state::ready && b.file == file && b.number == number)
        return b;
    // With helpers the caller only joins lines and applies results: a
    // block it scanned itself would hold up all the others.
    task t;
    if (sp.helpers.empty() && take_task(sp, t)) {
      hold.unlock();
      run_task(sp, t);
      lock_pool(hold);
      close_now = finish_task(sp, t);
      continue;
    }
    // Helpers are woken in bulk, here, rather than one per block given back.
    if (sp.helpers_waiting > 0) sp.work.notify_all();
    if (spin_for_progress(sp, hold)) continue;
    sp.wanted_file = file;
    sp.wanted_number = number;
    sp.caller_waiting = true;
    sp.ready.wait(hold);
    sp.caller_waiting = false;
  }
}

void release_block(scan_pool& sp, pool_block& b, bool file_done) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  int close_now = give_back(sp, b, file_done);
  hold.unlock();
  close_file_of(sp, close_now);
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
