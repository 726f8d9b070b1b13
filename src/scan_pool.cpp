#include "scan_pool.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

constexpr std::size_t cache_line = 64;
// Handles the run keeps for itself beside the logs: the standard streams,
// the configuration, out_file and its temporary, and a few to spare.
constexpr std::size_t handles_of_the_run = 10;
// The caller scans alone until it has run this many tasks: a run of a few
// small files is over before a thread would have started.
constexpr int lone_task_most = 4;
// A helper takes up to this many small files at a time: one hand-off then
// serves them all.
constexpr int batch_most = 8;
// The threads, the caller's included, that read a set of small files.
constexpr std::size_t small_file_threads = 6;
// The window of a set of compressed files and its large blocks at most,
// in decoders, and the large blocks kept for its oldest file.
constexpr std::size_t compressed_window = 4;
constexpr std::size_t compressed_reserve = 3;
constexpr std::uint64_t compressed_expansion = 4;
// The blocks the caller takes at a time while spare large blocks remain.
constexpr std::size_t spare_batch_most = 4;
// Large blocks a log has per thread at least for its helpers to start at
// once.
constexpr std::uint64_t start_all_blocks = 8;
// Large blocks per thread at most where they keep only their edges.
constexpr std::size_t edges_slots_most = 8;

constexpr std::uint64_t unknown_end = UINT64_MAX;

struct pool_task {
  schedule_task t;
  int handle = -1;
  /// A file of one block, opened and not noted yet: noted as it finishes,
  /// under the lock taken then anyway.
  bool open_unnoted = false;
  bool over = false;      ///< nothing to finish: the open found no handle
  bool in_order = false;  ///< read with plain reads
  bool work_only = false;  ///< read already: its work is all that is left
  /// The opening task of a file of two blocks: the second, taken as the
  /// file opened, is read by the same thread right after the first.
  bool has_rest = false;
  schedule_task rest;
  bool edges_kept = false;  ///< its buffer goes back as the task finishes
  /// A short read that reaches this far ends the file (file_info's
  /// short_read_ends).
  std::uint64_t short_read_end = unknown_end;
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

void moved(scan_pool& sp) {
  sp.progress.fetch_add(1, std::memory_order_relaxed);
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

std::uint64_t block_offset(const scan_pool& sp, std::uint64_t number) {
  return number == 0 ? 0 : sp.opening_size + (number - 1) * sp.large_size;
}

// How many blocks a file of `size` bytes has, the one that finds its end
// included.
std::uint64_t blocks_for(const scan_pool& sp, std::uint64_t size) {
  if (size < sp.opening_size) return 1;
  return 2 + (size - sp.opening_size) / sp.large_size;
}

// Under the lock: a task and the handle it reads with.
bool take(scan_pool& sp, pool_task& task, bool openings_only = false) {
  // The log's large blocks wait for a buffer; only its opening comes first.
  if (sp.edges_only && sp.free_buffers.empty() && sp.schedule.next_file > 0)
    return false;
  if (!take_task(sp.schedule, task.t, openings_only)) return false;
  if (sp.edges_only &&
      sp.schedule.blocks[task.t.block].kind == block_kind::large) {
    pool_block& b = sp.blocks[task.t.block];
    b.storage = std::move(sp.free_storage.back());
    b.buffer = b.bytes = sp.free_buffers.back();
    sp.free_storage.pop_back();
    sp.free_buffers.pop_back();
  }
  task.edges_kept = false;
  std::size_t slot = slot_of(sp.schedule, task.t.file);
  task.handle = task.t.open ? -1 : sp.handles[slot];
  if (!task.t.open) {
    pool_block& b = sp.blocks[task.t.block];
    b.has_modified = sp.opened[slot].has_modified;
    b.modified = sp.opened[slot].modified;
  }
  task.in_order = !task.t.open && sp.schedule.window[slot].in_order;
  task.open_unnoted = task.over = task.work_only = task.has_rest = false;
  task.short_read_end =
      task.t.open ? unknown_end : sp.opened[slot].short_read_end;
  return true;
}

// Under the lock: the handle of a file that needs no more reads, to be
// closed outside it.
void handle_to_close(scan_pool& sp, std::size_t file, std::vector<int>& close) {
  int& h = sp.handles[slot_of(sp.schedule, file)];
  close.push_back(h);
  h = -1;
}

// Under the lock: handles closed. Only a file waiting for a handle, or an
// open held back because all were in use, needs to hear of it; waking the
// others for it would cost a hundred thousand small files dearly. Each
// handle lets one open through, so it wakes one thread.
void notes_closed(scan_pool& sp, std::size_t count) {
  bool awaited = handles_awaited(sp.schedule);
  for (std::size_t i = 0; i < count; ++i) note_handle_closed(sp.schedule);
  if (count > 0 && sp.source->decoders_freed != nullptr)
    note_decoders_freed(sp.schedule,
                        sp.source->decoders_freed(sp.source->context));
  if (count == 0 || !awaited) return;
  moved(sp);
  std::size_t asleep = static_cast<std::size_t>(sp.helpers_waiting);
  for (std::size_t i = 0; i < std::min(count, asleep); ++i)
    sp.work_ready.notify_one();
}

void close_outside_lock(scan_pool& sp, std::vector<int>& close,
                        std::unique_lock<std::mutex>& hold) {
  if (close.empty()) return;
  hold.unlock();
  for (int h : close) sp.source->close(sp.source->context, *sp.p, h);
  lock_pool(hold);
  notes_closed(sp, close.size());
  close.clear();
}

// Under the lock: where the oldest file waits for a handle that only later
// files hold, they give theirs up.
void drop_read_ahead_if_due(scan_pool& sp, std::vector<int>& close) {
  if (!should_drop_read_ahead(sp.schedule)) return;
  std::vector<std::size_t> slots;
  drop_read_ahead(sp.schedule, slots);
  for (std::size_t slot : slots) {
    close.push_back(sp.handles[slot]);
    sp.handles[slot] = -1;
  }
  moved(sp);
}

// Under the lock: the open of a task found no free decoder. It waits for
// one as for a handle; where nothing the scan holds could free one, memory
// is what is short.
void wait_for_decoder(scan_pool& sp, pool_task& task) {
  if (decoder_hopeless(sp.schedule, task.t)) throw std::bad_alloc();
  note_open(sp.schedule, task.t, open_outcome::no_decoder);
  task.over = true;
}

// Opens the file of an opening task; false when there is nothing to read.
// A file of several blocks is noted at once, for the others to read its
// large blocks; one of a single block as its task finishes.
bool open_for_task(scan_pool& sp, pool_task& task) {
  pool_block& b = sp.blocks[task.t.block];
  file_info info;
  task.handle = sp.source->open(sp.source->context, *sp.p,
                                file_at(*sp.files, task.t.file).path, info);
  if (task.handle < 0) b.error = sp.p->last_error();
  b.has_modified = info.has_modified;
  b.modified = info.modified;
  bool wanted = task.handle >= 0 && sp.work.wants_file(sp.work.context, info);
  task.in_order = !info.positioned;
  task.short_read_end =
      info.positioned && info.short_read_ends ? info.size : unknown_end;
  // The size is a hint for reading ahead; the reads decide where it ends.
  std::uint64_t planned =
      wanted && info.positioned ? blocks_for(sp, info.size) : 1;
  if (task.handle >= 0 && planned == 1 && info.positioned) {
    task.open_unnoted = true;
  } else {
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    moved(sp);
    if (task.handle == no_decoder_left) {
      wait_for_decoder(sp, task);
      return false;
    }
    if (task.handle == no_handle_left) {
      if (!open_hopeless(sp.schedule, task.t)) {
        note_open(sp.schedule, task.t, open_outcome::no_handle);
        task.over = true;
        return false;
      }
      task.handle = -1;
    }
    if (task.handle < 0) {
      note_open(sp.schedule, task.t, open_outcome::cannot);
    } else {
      std::size_t slot = slot_of(sp.schedule, task.t.file);
      sp.handles[slot] = task.handle;
      sp.opened[slot].has_modified = b.has_modified;
      sp.opened[slot].modified = b.modified;
      sp.opened[slot].short_read_end = task.short_read_end;
      note_open(sp.schedule, task.t, open_outcome::opened, planned,
                !info.positioned);
      // A file of two blocks is read whole here; another's blocks are
      // there for the others. Not by a helper that took a batch of opens:
      // the batch would hold the blocks of all until the last is read.
      task.has_rest = planned == 2 && info.positioned && sp.batch_most == 1 &&
                      take_next_block(sp.schedule, task.t, task.rest);
      if (!task.has_rest && sp.helpers_waiting > 0)
        sp.work_ready.notify_all();
    }
  }
  b.opened = task.handle >= 0;
  b.at_end = !b.opened || !wanted;
  return !b.at_end;
}

// A small file's size is known from its open: the read that stops short
// there is its last, without another to find nothing more. False where the
// first read found that the file needs a decoder and none is free.
bool read_block(scan_pool& sp, pool_block& b, int handle, bool in_order,
                std::uint64_t short_read_end) {
  std::size_t size = b.number == 0 ? sp.opening_size : sp.large_size;
  std::uint64_t offset = block_offset(sp, b.number);
  while (b.size < size) {
    std::size_t asked = size - b.size;
    long n = in_order ? sp.source->read_next(sp.source->context, *sp.p, handle,
                                             b.bytes + b.size, asked)
                      : sp.source->read_at(sp.source->context, *sp.p, handle,
                                           offset + b.size, b.bytes + b.size,
                                           asked);
    if (n == no_decoder_left && b.size == 0 && b.number == 0) return false;
    if (n <= 0) {
      b.read_error = n < 0;
      if (n < 0)
        b.error = sp.source->failure(sp.source->context, *sp.p, handle);
      b.at_end = true;
      return true;
    }
    b.size += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked &&
        offset + b.size >= short_read_end &&
        (sp.source->decodes == nullptr ||
         !sp.source->decodes(sp.source->context, handle))) {
      b.at_end = true;
      return true;
    }
  }
  return true;
}

void start_helper_if_due(scan_pool& sp);

// Under the lock: the work of a block read in order is left to another
// thread, and this one reads on with the task it takes instead, so that a
// decoder's thread only decodes while there is reading to do.
bool read_on(scan_pool& sp, pool_task& task) {
  pool_task next;
  if (!take(sp, next)) return false;
  sp.deferred.push_back(task.t);
  start_helper_if_due(sp);
  if (sp.helpers_waiting > 0) sp.work_ready.notify_one();
  task = next;
  return true;
}

// Outside the lock: the blocks of a whole file, worked on by this thread,
// are joined here where the work can, and the last one has room for it.
void join_if_due(scan_pool& sp, pool_block& first, pool_block& last) {
  if (!first.opened || !(last.number == 0 ? sp.opening_joins : sp.large_joins))
    return;
  sp.work.join_file(sp.work.context, first, last);
  first.joined = true;
}

// A block about to be read for the task's file: nothing in it yet.
void start_block(pool_block& b, const schedule_task& t) {
  b.file = t.file;
  b.number = t.number;
  b.size = 0;
  b.opened = true;
  b.at_end = b.read_error = b.joined = false;
  b.error = 0;
}

// Outside the lock: opens, reads and works on one block. True where it
// left the work to another thread (only if `may_defer`) and `task` is now
// the next one to run.
bool run_one(scan_pool& sp, pool_task& task, bool may_defer) {
  pool_block& b = sp.blocks[task.t.block];
  if (task.work_only) {
    if (sp.work.work_on(sp.work.context, b)) b.at_end = true;
    return false;
  }
  start_block(b, task.t);
  bool read = !task.t.open || open_for_task(sp, task);
  if (task.over || !b.opened) return false;
  if (read && !read_block(sp, b, task.handle, task.in_order,
                              task.short_read_end)) {
    // A small file found to need a decoder: it is opened again once one is
    // free. Only such a file's open is not noted yet.
    if (!task.open_unnoted) {
      b.read_error = b.at_end = true;
      return false;
    }
    sp.source->close(sp.source->context, *sp.p, task.handle);
    task.handle = -1;
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    moved(sp);
    wait_for_decoder(sp, task);
    return false;
  }
  // A file read in order is read on, by another thread, while this block
  // is worked on: a stream's or a decoder's reading keeps going.
  if (read && task.in_order) {
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    moved(sp);
    bool more = note_in_order_read(sp.schedule, task.t, b.at_end);
    if (more && may_defer && read_on(sp, task)) return true;
    if (more && sp.helpers_waiting > 0) sp.work_ready.notify_one();
  }
  // A file that reads as empty is worked on too: as a block of no bytes.
  if (sp.work.work_on(sp.work.context, b))
    b.at_end = true;
  if (sp.edges_only && b.number > 0)
    task.edges_kept = sp.work.keep_edges(sp.work.context, b);
  if (b.number == 0 && b.at_end && !task.in_order && !task.has_rest)
    join_if_due(sp, b, b);
  return false;
}

// Outside the lock: the second block of the file the task opened, read
// and worked on after the first, which it then joins where the work can.
void run_rest(scan_pool& sp, pool_task& task) {
  pool_block& first = sp.blocks[task.t.block];
  pool_block& b = sp.blocks[task.rest.block];
  start_block(b, task.rest);
  b.has_modified = first.has_modified;
  b.modified = first.modified;
  read_block(sp, b, task.handle, false, task.short_read_end);
  if (sp.work.work_on(sp.work.context, b)) b.at_end = true;
  // The file ends in this block, not before: all of it is here.
  if (!first.at_end && b.at_end) join_if_due(sp, first, b);
}

void run_task(scan_pool& sp, pool_task& task, bool may_defer) {
  while (run_one(sp, task, may_defer)) {
  }
  if (task.has_rest) run_rest(sp, task);
}

// Under the lock: a block read is reported, and the caller woken if it
// waits for it.
bool note_block_read(scan_pool& sp, const schedule_task& t,
                     std::vector<int>& close) {
  pool_block& b = sp.blocks[t.block];
  bool close_file = false;
  bool more = note_read(sp.schedule, t, b.at_end, close_file);
  if (close_file) handle_to_close(sp, t.file, close);
  if (sp.caller_waiting && b.file == sp.wanted_file &&
      b.number == sp.wanted_number)
    sp.block_ready.notify_one();
  return more;
}

// Under the lock: a large block's buffer goes back to be lent again.
void give_back_buffer(scan_pool& sp, pool_block& b) {
  sp.free_storage.push_back(std::move(b.storage));
  sp.free_buffers.push_back(b.buffer);
  b.buffer = nullptr;
}

// Under the lock: a task that ran is reported, and the caller woken if it
// waits for its block.
void finish_task(scan_pool& sp, pool_task& task, std::vector<int>& close) {
  if (task.over) return;
  moved(sp);
  if (task.edges_kept) {
    give_back_buffer(sp, sp.blocks[task.t.block]);
    if (sp.helpers_waiting > 0) sp.work_ready.notify_one();
  }
  if (task.open_unnoted) {
    sp.handles[slot_of(sp.schedule, task.t.file)] = task.handle;
    note_open(sp.schedule, task.t, open_outcome::opened, 1, false);
  }
  bool more = note_block_read(sp, task.t, close);
  if (task.has_rest) more = note_block_read(sp, task.rest, close) || more;
  check_schedule(sp.schedule);
  if (more && sp.helpers_waiting > 0) sp.work_ready.notify_one();
}

// Under the lock, after a task threw: a file it opened is noted, so that
// stopping the pool closes it.
void note_failed_task(scan_pool& sp, pool_task& task) {
  if (task.t.open && task.handle >= 0 && task.open_unnoted) {
    sp.handles[slot_of(sp.schedule, task.t.file)] = task.handle;
    note_open(sp.schedule, task.t, open_outcome::opened, 1, false);
  }
}

void run_helper(scan_pool& sp);

// Under the lock: one more helper, where work has queued up that no
// thread is free for. A start that fails leaves the scan to those running.
void start_helper_if_due(scan_pool& sp) {
  if (sp.start_failed || sp.stopping || sp.helpers_waiting > 0 ||
      sp.helpers.size() + sp.helpers_starting >= sp.helpers_wanted ||
      sp.lone_tasks < lone_task_most)
    return;
  try {
    if (sp.settings.before_thread_start)
      sp.settings.before_thread_start(static_cast<int>(sp.helpers.size()) + 1);
    sp.helpers.emplace_back(run_helper, std::ref(sp));
  } catch (const std::system_error&) {
    sp.start_failed = true;
  } catch (const std::bad_alloc&) {
    sp.start_failed = true;
  }
}

// Under the lock, on the caller's thread: every helper a large log wants,
// started with the lock free. A start takes far longer than a hand-off, and
// the helpers started first take the first blocks meanwhile.
void start_all_helpers(scan_pool& sp, std::unique_lock<std::mutex>& hold) {
  std::size_t first = sp.helpers.size();
  std::size_t count = sp.helpers_wanted - first;
  sp.helpers_starting = count;
  hold.unlock();
  // Room for them all was made as the pool started: nothing allocates here
  // but the threads.
  bool failed = false;
  while (sp.started_outside.size() < count && !failed) {
    try {
      if (sp.settings.before_thread_start)
        sp.settings.before_thread_start(
            static_cast<int>(first + sp.started_outside.size()) + 1);
      sp.started_outside.emplace_back(run_helper, std::ref(sp));
    } catch (const std::system_error&) {
      failed = true;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  lock_pool(hold);
  for (std::thread& t : sp.started_outside) sp.helpers.push_back(std::move(t));
  sp.started_outside.clear();
  sp.helpers_starting = 0;
  if (failed) sp.start_failed = true;
}

// Under the lock: waits for tasks and takes a batch of them; false once
// the pool stops. Handles to close are closed while it waits.
bool wait_for_tasks(scan_pool& sp, std::unique_lock<std::mutex>& hold,
                    pool_task* batch, int& n, std::vector<int>& close) {
  for (;;) {
    drop_read_ahead_if_due(sp, close);
    if (sp.stopping) return false;
    // Work left by a thread that reads on comes first: the caller waits
    // for those blocks in file order.
    if (!sp.deferred.empty()) {
      batch[0] = pool_task{};
      batch[0].t = sp.deferred.front();
      batch[0].work_only = true;
      sp.deferred.erase(sp.deferred.begin());
      break;
    }
    if (take(sp, batch[0])) break;
    if (!close.empty()) {
      close_outside_lock(sp, close, hold);
      continue;
    }
    if (spin_for_progress(sp, hold)) continue;
    ++sp.helpers_waiting;
    sp.work_ready.wait(hold);
    --sp.helpers_waiting;
  }
  // After a small file, the next ones too, while they are small-file work
  // that the helper can take at once.
  n = 1;
  while (n < sp.batch_most && batch[0].t.open && !batch[0].work_only &&
         take(sp, batch[n], true))
    ++n;
  start_helper_if_due(sp);
  if (sp.helpers_waiting > 0) sp.work_ready.notify_one();
  return true;
}

void run_helper(scan_pool& sp) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  std::vector<int> close;
  close.reserve(batch_most);
  pool_task batch[batch_most];
  int n = 0;
  try {
    while (wait_for_tasks(sp, hold, batch, n, close)) {
      // The files just finished are closed outside the lock, with it free.
      hold.unlock();
      for (int h : close) sp.source->close(sp.source->context, *sp.p, h);
      std::size_t closed = close.size();
      close.clear();
      // Only the batch's last reads on: the others would wait for it.
      for (int i = 0; i < n; ++i) run_task(sp, batch[i], i + 1 == n);
      lock_pool(hold);
      notes_closed(sp, closed);
      for (int i = 0; i < n; ++i) finish_task(sp, batch[i], close);
      n = 0;
    }
    close_outside_lock(sp, close, hold);
  } catch (...) {
    // The caller rethrows it; the other helpers stop at their next task.
    if (!hold.owns_lock()) lock_pool(hold);
    for (int i = 0; i < n; ++i) note_failed_task(sp, batch[i]);
    if (!sp.failure) sp.failure = std::current_exception();
    sp.stopping = true;
    moved(sp);
    sp.work_ready.notify_all();
    sp.block_ready.notify_all();
  }
}

// What the scan keeps free beside its blocks: a few decoders and the
// caller's own needs.
constexpr std::size_t leave_beside_blocks = 1 << 20;

bool memory_left(std::size_t size) {
  try {
    // Called, not a new-expression, so that it is not optimised away.
    ::operator delete(::operator new(size));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A block's bytes and the work's state for it.
std::size_t block_cost(const block_work& work, std::size_t size,
                       bool joins) {
  return size + work.bytes_per_block + size * work.bytes_per_kib / 1024 +
         (joins ? work.bytes_per_join : 0);
}

// The system copies into a buffer on a cache-line boundary several times
// faster than into one a few bytes off it.
char* aligned_buffer(std::unique_ptr<char[]>& storage, std::size_t size) {
  std::size_t room = size + cache_line;
  storage.reset(new char[room]);
  void* at = storage.get();
  return static_cast<char*>(std::align(cache_line, size, at, room));
}

// Makes up to `count` blocks of `size` bytes, and the work's state for
// each; fewer where memory runs out. Without buffers of their own, large
// blocks that keep only their edges borrow one for each read. Returns how
// many.
std::size_t add_blocks(scan_pool& sp, std::size_t count, std::size_t size,
                       bool joins, bool own_buffers = true) {
  std::size_t made = 0;
  try {
    for (; made < count; ++made) {
      pool_block b;
      if (own_buffers) b.buffer = b.bytes = aligned_buffer(b.storage, size);
      b.index = sp.blocks.size();
      sp.work.add_block(sp.work.context, b.index, size, joins);
      sp.blocks.push_back(std::move(b));
    }
  } catch (const std::bad_alloc&) {
  }
  return made;
}

// Makes up to `count` buffers of `size` bytes to lend to large blocks.
std::size_t add_buffers(scan_pool& sp, std::size_t count, std::size_t size) {
  try {
    sp.free_storage.reserve(count);
    sp.free_buffers.reserve(count);
    while (sp.free_storage.size() < count) {
      std::unique_ptr<char[]> storage;
      char* buffer = aligned_buffer(storage, size);
      sp.free_buffers.push_back(buffer);
      sp.free_storage.push_back(std::move(storage));
    }
  } catch (const std::bad_alloc&) {
  }
  sp.free_buffers.resize(sp.free_storage.size());
  return sp.free_storage.size();
}

}  // namespace

scan_pool::~scan_pool() { stop_pool(*this); }

void start_pool(scan_pool& sp, platform& p, const log_source& source,
                const file_list& files, const scan_settings& settings,
                const block_work& work) {
  sp.p = &p;
  sp.files = &files;
  sp.source = &source;
  sp.work = work;
  sp.settings = settings;
  sp.large_size = settings.block_size;
  sp.opening_size = std::min(opening_block_most, settings.block_size);
  std::uint64_t average = files.total_known && file_count(files) > 0
                              ? files.total_size / file_count(files)
                              : 0;
  std::size_t threads = static_cast<std::size_t>(std::max(1, settings.threads));
  // Enough large blocks for every thread to read one while the caller
  // applies others in order; opening blocks are cheap, and keep many small
  // files going. A third of the budget goes to opening blocks.
  //
  // Where the files are small (their sizes, as the search learnt them, say
  // so on average), the caller applying one after the other is what bounds
  // the scan: a wide window of opening blocks keeps it fed, and a few
  // threads read enough for it, as more only contend for the pool's lock
  // and the system's table of open files. The large blocks are then as
  // many as those threads, at most half the budget, and the opening
  // blocks have the rest.
  // Where memory is short (ulimit -v), the usual split leaves more room
  // for decoders beside the blocks.
  // A compressed log's text is several times its size.
  std::uint64_t text_size =
      files.total_size *
      (settings.compressed_decoders > 0 ? compressed_expansion : 1);
  bool small_files = files.total_known && file_count(files) > 0 &&
                     text_size / file_count(files) < sp.opening_size / 2 &&
                     memory_left(settings.memory_budget);
  // Where the files are larger than an opening block but smaller than a
  // large one on average, as a set of 100 KB logs, an opening block fits
  // most of them whole: one read, one block to join and one hand-off a
  // file. Large blocks are then for the few larger files. Not where the
  // work joins no files.
  bool can_join = work.join_file != nullptr;
  bool medium_files = files.total_known && can_join &&
                      settings.compressed_decoders == 0 &&
                      average >= sp.opening_size &&
                      average < sp.large_size / 2 &&
                      memory_left(settings.memory_budget);
  if (medium_files)
    sp.opening_size = std::min<std::size_t>(
        sp.large_size, (average + average / 4 + 4095) / 4096 * 4096);
  // A batch of files holds back the first of them until the last is done:
  // not worth it where each takes a while.
  sp.batch_most = medium_files ? 1 : batch_most;
  sp.caller_reads = medium_files || small_files;
  sp.caller_reads_spare = medium_files && work.beside_grows;
  sp.opening_joins = can_join && sp.opening_size >= work.join_least;
  sp.large_joins =
      can_join && medium_files && sp.large_size >= work.join_least;
  std::size_t large_cost = block_cost(work, sp.large_size, sp.large_joins);
  std::size_t opening_cost =
      block_cost(work, sp.opening_size, sp.opening_joins);
  std::size_t for_large = settings.memory_budget / 3 * 2;
  if (small_files)
    for_large = std::min(settings.memory_budget / 2,
                         small_file_threads * large_cost);
  if (medium_files)
    for_large = std::min(settings.memory_budget / 3,
                         (threads / 2 + 2) * large_cost);
  std::size_t large_most = std::max<std::size_t>(2, for_large / large_cost);
  // A state that grows (the sightings' texts) takes the opening blocks'
  // room, as they come back: the large ones are few and mostly unused here.
  std::size_t for_opening = settings.memory_budget - for_large;
  if (medium_files && work.beside_grows) {
    for_opening = std::min(for_opening, settings.memory_budget / 2);
    sp.opening_share = for_opening;
  }
  std::size_t opening_most =
      std::max<std::size_t>(2, for_opening / opening_cost);
  // No more opening blocks than files: a window wider than the set holds
  // memory that a decoder may need.
  std::size_t opening_wanted = std::min(
      {8 * threads + 2, opening_most, std::max<std::size_t>(2, file_count(files))});
  // What a window of few files leaves, as one large log's, goes to large
  // blocks: more of them read ahead while the caller waits for the next
  // one in order. Where the work's own state grows into the budget (as a
  // --json run's texts), these are spare: the first
  // given up once that state holds much, as blocks given up for it come
  // back to the budget only as the caller takes its next ones.
  std::size_t large_wanted = std::min(threads + threads / 2 + 2, large_most);
  std::size_t usual_large = large_wanted;
  std::size_t left = settings.memory_budget - for_large;
  if (!small_files && !medium_files && opening_wanted < opening_most &&
      left > opening_wanted * opening_cost)
    large_wanted = std::min(
        3 * threads + 2,
        large_most + (left - opening_wanted * opening_cost) / large_cost);
  // Compressed files: a later file's text waits in large blocks until the
  // caller reaches it, and the files in flight are few, as the decoders
  // are. A window a few decoders wide keeps them busy; the rest of the
  // budget, less what the decoders hold, goes to the text read ahead.
  bool compressed =
      settings.compressed_decoders > 0 && !small_files && threads > 1;
  if (compressed) {
    opening_wanted = std::min(opening_wanted,
                              compressed_window * settings.compressed_decoders);
    std::size_t held = opening_wanted * opening_cost +
                       settings.compressed_decoders * settings.decoder_size;
    std::size_t beside =
        settings.memory_budget - std::min(settings.memory_budget, held);
    large_wanted = std::clamp<std::size_t>(
        beside / large_cost, 2, compressed_window * settings.compressed_decoders);
  }
  // One large log whose blocks keep only their edges: a buffer is lent to
  // a block only while it is read and scanned, so many more blocks fit,
  // and one that a slow thread holds up no longer stops all the others.
  bool edges = work.keep_edges != nullptr && !small_files && !medium_files &&
               !compressed && file_count(files) == 1 && files.total_known &&
               text_size / sp.large_size >= start_all_blocks * threads;
  std::size_t slot_cost =
      large_cost - sp.large_size - cache_line + work.edge_room;
  std::size_t buffers = std::min(large_wanted, threads + threads / 2 + 2);
  if (edges) {
    std::size_t held =
        opening_wanted * opening_cost + buffers * (sp.large_size + cache_line);
    std::size_t fit = settings.memory_budget > held
                          ? (settings.memory_budget - held) / slot_cost
                          : 0;
    large_wanted =
        std::min(edges_slots_most * threads + 2, std::max(buffers + 1, fit));
  }
  // Opening blocks first: the window is as wide as they are many.
  std::size_t opening =
      add_blocks(sp, opening_wanted, sp.opening_size, sp.opening_joins);
  std::size_t large = 0;
  if (opening > 0 && edges) {
    large = add_blocks(sp, large_wanted, sp.large_size, sp.large_joins, false);
    buffers = large > 0 ? add_buffers(sp, buffers, sp.large_size) : 0;
    sp.edges_only = true;
    if (buffers == 0) large = 0;
  } else if (opening > 0) {
    large = add_blocks(sp, large_wanted, sp.large_size, sp.large_joins);
  }
  if (opening == 0 || large == 0) throw std::bad_alloc();
  if (edges) large_cost = slot_cost;
  sp.block_memory = opening * opening_cost + large * large_cost +
                    buffers * (sp.large_size + cache_line) * edges;
  if (work.beside_grows && !compressed && large > usual_large)
    sp.large_spare = large - usual_large;
  // Where memory ran short, blocks give way to what the scan needs beside
  // them, a decoder above all: one the scan cannot have ends the run.
  while (large > 1 && !memory_left(leave_beside_blocks)) {
    sp.blocks.pop_back();
    --large;
    sp.block_memory -= large_cost;
  }
  // More threads than large blocks would only wait for one; where most
  // files fit an opening block, for one of those. There the caller taking
  // one file after the other is the bound, and a quarter fewer threads
  // read enough for it: the others only contend for the lock and for the
  // cores, the caller's among them.
  // Where blocks keep their edges, a thread waits for a buffer as for a
  // block elsewhere.
  threads = std::min(threads, medium_files     ? opening
                              : sp.edges_only ? buffers
                                              : large);
  if (medium_files) threads = std::max<std::size_t>(1, threads - threads / 4);
  sp.helpers_wanted = threads - 1;
  // A log of many large blocks keeps every thread busy from its first
  // blocks on: its helpers start at once, not one by one as work queues up.
  if (!small_files && !medium_files && files.total_known &&
      text_size / sp.large_size >= start_all_blocks * threads &&
      sp.helpers_wanted > 0) {
    try {
      sp.helpers.reserve(sp.helpers_wanted);
      sp.started_outside.reserve(sp.helpers_wanted);
      sp.start_all = true;
    } catch (const std::bad_alloc&) {
    }
  }
  std::size_t limit = p.open_file_limit();
  std::size_t handle_budget =
      limit > handles_of_the_run + 1 ? limit - handles_of_the_run : 1;
  // The oldest file is read side by side by many threads, but a
  // compressed one by one thread, block after block.
  std::size_t reserve =
      medium_files ? std::max<std::size_t>(1, large / 4)
                   : std::min(compressed ? compressed_reserve : threads / 2 + 1,
                              large);
  sp.schedule =
      make_schedule(file_count(files), opening, large, reserve, handle_budget);
  sp.handles.assign(sp.schedule.window.size(), -1);
  sp.opened.resize(sp.schedule.window.size());
}

namespace {

// Under the lock: the caller gives back a block.
void give_back_block(scan_pool& sp, pool_block& b, std::vector<int>& close) {
  moved(sp);
  if (b.buffer != nullptr && sp.edges_only &&
      sp.schedule.blocks[b.index].kind == block_kind::large)
    give_back_buffer(sp, b);
  bool close_file = false;
  give_back(sp.schedule, b.index, close_file);
  if (close_file) handle_to_close(sp, b.file, close);
}

// Under the lock: free large blocks are given up while the caller's state
// and the blocks together hold more than the budget. Without any such state
// the blocks stay as they were made, the fewest the scan runs with at least.
// Spare blocks go once that state passes an eighth of the budget: it may
// grow faster than blocks come back free. Where the opening blocks have a
// share, they give way to that state within it.
void retire_blocks_if_due(scan_pool& sp) {
  std::size_t cost = block_cost(sp.work, sp.large_size, sp.large_joins);
  auto due = [&] {
    return sp.memory_beside > 0 &&
           (sp.block_memory + sp.memory_beside > sp.settings.memory_budget ||
            (sp.large_spare > 0 &&
             sp.memory_beside > sp.settings.memory_budget / 8));
  };
  while (due()) {
    std::size_t i = retire_large_block(sp.schedule);
    if (i == no_block) break;
    sp.blocks[i].storage.reset();
    sp.blocks[i].buffer = sp.blocks[i].bytes = nullptr;
    sp.block_memory -= cost;
    if (sp.large_spare > 0) --sp.large_spare;
    if (sp.work.drop_block != nullptr)
      sp.work.drop_block(sp.work.context, i);
  }
  std::size_t opening_cost =
      block_cost(sp.work, sp.opening_size, sp.opening_joins);
  while (sp.opening_share > 0 &&
         sp.schedule.opening_count * opening_cost + sp.memory_beside >
             sp.opening_share) {
    std::size_t i = retire_opening_block(sp.schedule);
    if (i == no_block) return;
    sp.blocks[i].storage.reset();
    sp.blocks[i].bytes = nullptr;
    sp.block_memory -= opening_cost;
    if (sp.work.drop_block != nullptr)
      sp.work.drop_block(sp.work.context, i);
  }
}

}  // namespace

void next_blocks(scan_pool& sp, std::vector<pool_block*>& held,
                 std::size_t file, std::uint64_t number) {
  std::unique_lock<std::mutex> hold = pool_lock(sp);
  std::vector<int> close;
  for (pool_block* b : held) give_back_block(sp, *b, close);
  held.clear();
  retire_blocks_if_due(sp);
  for (;;) {
    if (sp.start_all && !sp.start_failed && !sp.stopping &&
        sp.helpers.size() < sp.helpers_wanted)
      start_all_helpers(sp, hold);
    drop_read_ahead_if_due(sp, close);
    close_outside_lock(sp, close, hold);
    if (sp.failure) {
      hold.unlock();
      stop_pool(sp);
      std::rethrow_exception(sp.failure);
    }
    // Every block ready in file order from here, in one go: a hundred
    // thousand small files then cost few hand-offs. While spare blocks
    // remain, a few at a time: what the caller's state grows by between
    // two looks at it is what the blocks may overrun the budget by.
    for (;;) {
      // A joined file's blocks go together: its outcome points into both.
      if (sp.large_spare > 0 && held.size() >= spare_batch_most &&
          !(held.back()->joined && !held.back()->at_end))
        break;
      std::size_t i = ready_block(sp.schedule, file, number);
      if (i == no_block) break;
      take_block(sp.schedule, i);
      pool_block& b = sp.blocks[i];
      held.push_back(&b);
      if (b.at_end) {
        ++file;
        number = 0;
      } else {
        ++number;
      }
    }
    if (!held.empty()) return;
    // With helpers the caller only joins lines and applies results: a
    // block it worked on itself would hold up all the others. But where
    // its own part of each file takes a few microseconds (small files, or
    // files read and joined whole by one thread), it opens and reads the
    // next file itself rather than wait idle for one, unless a helper that
    // could sleeps.
    pool_task task;
    bool alone = sp.helpers.empty();
    // A large log's block takes a while; but while more blocks are free
    // than there are helpers to take them, one the caller reads holds up
    // none of them. Not where blocks keep their edges: they are many there,
    // and the caller's own part would fall behind (1000 names: 1.09x).
    bool spare = sp.start_all && !sp.edges_only && !alone &&
                 sp.helpers_waiting == 0 &&
                 sp.schedule.free_large.size() > sp.helpers.size();
    bool reads = sp.caller_reads && sp.helpers_waiting == 0 &&
                 (!sp.caller_reads_spare ||
                  sp.schedule.free_opening.size() >= 2 * sp.helpers.size());
    if ((alone || spare || reads) && take(sp, task, !alone && !spare)) {
      if (alone) ++sp.lone_tasks;
      start_helper_if_due(sp);
      hold.unlock();
      try {
        run_task(sp, task, false);
      } catch (...) {
        lock_pool(hold);
        note_failed_task(sp, task);
        throw;
      }
      lock_pool(hold);
      finish_task(sp, task, close);
      continue;
    }
    // Helpers are woken here, when the caller runs dry, rather than for
    // every block given back; each wakes the next while work is left.
    if (sp.helpers_waiting > 0) sp.work_ready.notify_one();
    if (spin_for_progress(sp, hold)) continue;
    sp.wanted_file = file;
    sp.wanted_number = number;
    sp.caller_waiting = true;
    sp.block_ready.wait(hold);
    sp.caller_waiting = false;
  }
}

void stop_pool(scan_pool& sp) {
  std::vector<std::thread> helpers;
  {
    std::unique_lock<std::mutex> hold = pool_lock(sp);
    sp.stopping = true;
    moved(sp);
    helpers.swap(sp.helpers);
  }
  sp.work_ready.notify_all();
  for (std::thread& t : helpers) t.join();
  for (int& h : sp.handles) {
    if (h >= 0) sp.source->close(sp.source->context, *sp.p, h);
    h = -1;
  }
}
