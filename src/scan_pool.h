// Reads the log files of a run, several at once, on threads that live as
// long as the scan, and runs the caller's work on each block as it is read:
// a small file is read and worked on whole in its small opening block, a
// large one in large blocks read side by side. The caller takes the blocks
// back strictly in file order, so what it applies is what a scan of one
// file after the other gives. What is read next is the schedule's
// business; what a block means is the work's.
//
// Only a few files are open at once, as many as the limit on open files
// leaves room for; a file ends where a read finds its end or the work says
// it ends, whatever size it was said to have. The blocks fit a fixed
// memory budget whatever the number of threads, and there are no more
// threads than blocks for them; threads start only once the work queues
// up, and a thread that cannot start leaves the scan to those that did.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "log_source.h"
#include "platform.h"
#include "scan_schedule.h"

/// The size of a file's large blocks: one fits a core's cache.
inline constexpr std::size_t scan_block_size = 256 << 10;
/// A file's opening block is smaller, at most this: a small file then
/// holds little memory while it waits its turn, and many can be in flight.
inline constexpr std::size_t opening_block_most = 16 << 10;
/// What the blocks and the work's state for them may take in all.
inline constexpr std::size_t scan_memory_budget = 10 << 20;

struct scan_settings {
  int threads = 1;  ///< that scan, in all: the caller's and its helpers
  std::size_t block_size = scan_block_size;  ///< of the large blocks
  std::size_t memory_budget = scan_memory_budget;
  /// A file that reads as empty wherever the pattern finds it (the report
  /// the run replaces), or nullptr.
  const file_info* reads_as_empty = nullptr;
  /// Gzip decoders alive at once, at most; 0: as many as the threads want.
  std::size_t decoders_most = 0;
  /// Where the most decoders alive at once is noted, or nullptr. For tests.
  std::size_t* decoders_peak = nullptr;
  /// No decoder's memory can be had, as where memory runs out. For tests.
  bool decoders_fail = false;
  /// Where the files look compressed, the decoders the scan has; 0 where
  /// they do not. Such files are read front to back, one thread at a time
  /// each, and no more are open at once than there are decoders.
  std::size_t compressed_decoders = 0;
  std::size_t decoder_size = 0;  ///< what each of those holds
  /// Called before the n-th helper (from 1) starts; what it throws counts
  /// as that start failing. For tests.
  std::function<void(int)> before_thread_start;
};

struct pool_block;

/// What the pool runs on each block, on whichever thread read it.
struct block_work {
  void* context = nullptr;
  /// The work's own state for one block, counted in the memory budget:
  /// this much, and this much more per KiB of the block's bytes.
  std::size_t bytes_per_block = 0;
  std::size_t bytes_per_kib = 0;
  /// Makes that state for block `block` of `size` bytes, on the caller's
  /// thread before any helper runs, with room for a joined file's outcome
  /// where `joins` (see join_file); may throw std::bad_alloc.
  void (*add_block)(void* context, std::size_t block, std::size_t size,
                    bool joins) = nullptr;
  /// A file just opened: false when it is to read as empty.
  bool (*wants_file)(void* context, const file_info& info) = nullptr;
  /// Works on a block's bytes; true when they end the file (a Ctrl-Z).
  bool (*work_on)(void* context, const pool_block& block) = nullptr;
  /// Where not nullptr: the blocks of a whole file that one thread read and
  /// worked on, after work_on for each, on that thread: its one block
  /// (first and last the same), or its two. Only where the last block was
  /// made to join: blocks of join_least bytes at least, large ones only
  /// where the files are mostly of two blocks at most. Such a block's state
  /// holds bytes_per_join more.
  void (*join_file)(void* context, pool_block& first,
                    pool_block& last) = nullptr;
  std::size_t join_least = SIZE_MAX;
  std::size_t bytes_per_join = 0;
  /// Frees the state of a block the pool gave up, on the caller's thread;
  /// may be nullptr.
  void (*drop_block)(void* context, std::size_t block) = nullptr;
  /// The caller's own state grows within the budget: see
  /// scan_pool::memory_beside.
  bool beside_grows = false;
  /// Where not nullptr: after work_on, on that thread, what the caller
  /// needs of a large block's bytes is copied into the work's own room of
  /// edge_room bytes and the block's bytes and size are set to it; false
  /// where it needs them all. The block's buffer then reads the next block
  /// at once, and a large log keeps many more blocks in flight.
  bool (*keep_edges)(void* context, pool_block& block) = nullptr;
  std::size_t edge_room = 0;
};

/// A block as the caller gets it.
struct alignas(64) pool_block {
  std::unique_ptr<char[]> storage;  ///< left uninitialised: reads fill it
  char* buffer = nullptr;           ///< within storage, on a cache line
  char* bytes = nullptr;  ///< the buffer, or the work's copy of the edges
  std::size_t index = 0;            ///< in the schedule and for the work
  std::size_t file = 0;
  std::uint64_t number = 0;
  std::size_t size = 0;     ///< the bytes read
  bool opened = true;       ///< false: the file could not be opened
  bool at_end = false;      ///< the file ends in this block
  bool read_error = false;  ///< a read failed after these bytes
  /// A file's opening block: its thread read the whole file and joined it
  /// (block_work's join_file), for the file's last block to hand on.
  bool joined = false;
  int error = 0;  ///< why it could not be opened or read: see log_source
  /// The file's modification time as it was opened (file_info's).
  bool has_modified = false;
  std::int64_t modified = 0;
};

/// What the blocks of an open file after its first learn of it.
struct opened_file {
  bool has_modified = false;
  std::int64_t modified = 0;
  /// A short read that reaches this far ends the file (file_info's
  /// short_read_ends): no read to confirm it. UINT64_MAX: unknown.
  std::uint64_t short_read_end = UINT64_MAX;
};

struct scan_pool {
  platform* p = nullptr;
  const file_list* files = nullptr;
  const log_source* source = nullptr;
  block_work work;
  scan_settings settings;
  scan_schedule schedule;
  std::vector<pool_block> blocks;
  std::vector<int> handles;  ///< per window slot
  std::vector<opened_file> opened;  ///< per window slot
  std::size_t opening_size = 0;
  std::size_t large_size = 0;
  int batch_most = 1;  ///< opening tasks a helper takes at once
  /// The caller opens and reads the next file itself while it waits.
  bool caller_reads = false;
  /// Only while twice as many opening blocks are free as there are
  /// helpers: where the caller's own part of each file is large (a --json
  /// run's sightings), a file it reads keeps it from handing blocks back
  /// meanwhile, and the helpers run out of them.
  bool caller_reads_spare = false;
  bool opening_joins = false;  ///< blocks of each kind join files they end
  bool large_joins = false;
  std::mutex lock;
  std::condition_variable work_ready;      ///< for helpers: a task may be there
  std::condition_variable block_ready;     ///< for the caller
  std::atomic<std::uint64_t> progress{0};  ///< moves with every hand-off
  int helpers_waiting = 0;
  bool caller_waiting = false;  ///< for this block:
  std::size_t wanted_file = 0;
  std::uint64_t wanted_number = 0;
  bool stopping = false;
  /// Blocks read in order whose work a thread that read on left to others.
  std::vector<schedule_task> deferred;
  std::exception_ptr failure;  ///< the first thing a helper threw
  std::vector<std::thread> helpers;
  std::size_t helpers_wanted = 0;
  /// A large log: the caller starts every helper as the scan begins.
  bool start_all = false;
  std::size_t helpers_starting = 0;  ///< by the caller, outside the lock
  std::vector<std::thread> started_outside;  ///< only the caller's
  /// One large log whose blocks keep only their edges: its large blocks
  /// are more than the buffers they are read into, which are lent out.
  bool edges_only = false;
  std::vector<std::unique_ptr<char[]>> free_storage;
  std::vector<char*> free_buffers;  ///< within free_storage, alike
  bool start_failed = false;  ///< no more helpers are tried
  int lone_tasks = 0;         ///< tasks the caller ran alone
  std::size_t block_memory = 0;  ///< the blocks' cost, as the budget counts it
  /// Set by the caller: what its own state has come to hold within the
  /// budget. Large blocks it gives back are given up until the rest fit.
  std::size_t memory_beside = 0;
  /// Large blocks made beyond what a state that grows leaves room for:
  /// given up first, once that state has come to hold much.
  std::size_t large_spare = 0;
  /// Where not 0: the opening blocks and the caller's state hold at most
  /// this, opening blocks given up as that state grows.
  std::size_t opening_share = 0;

  scan_pool() = default;
  scan_pool(const scan_pool&) = delete;
  scan_pool& operator=(const scan_pool&) = delete;
  /// Whatever way the scan ends, its threads are stopped and joined.
  ~scan_pool();
};

/// Sizes the blocks and the window to the memory budget and the limit on
/// open files, and makes them. Throws std::bad_alloc only where not even
/// one block of each kind can be had. No thread starts yet.
void start_pool(scan_pool& sp, platform& p, const log_source& source,
                const file_list& files, const scan_settings& settings,
                const block_work& work);

/// Gives back the blocks the caller `held`, then waits for block `number`
/// of `file` and takes it into `held` with every block ready after it in
/// file order: the next of that file, or the opening block of the next
/// file after one at its end. Without helpers the caller reads them
/// itself. Rethrows what a helper threw.
void next_blocks(scan_pool& sp, std::vector<pool_block*>& held,
                 std::size_t file, std::uint64_t number);

/// Stops and joins the helpers and closes what they left open.
void stop_pool(scan_pool& sp);
