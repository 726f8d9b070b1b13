// Reads the log files of a run, several at once, on a pool of threads that
// lives as long as the scan: a small file is read and scanned whole by one
// thread in a small first block, a large one in big blocks read by
// positioned reads side by side. The caller takes the blocks back strictly
// in file order, so what it applies and prints is what a scan of one file
// after the other gives. Only a few files are open at once, whatever the
// number of matches, and a file ends where a read finds its end, whatever
// size it was said to have.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "line_rules.h"
#include "platform.h"

/// The size of the blocks log files are read in: one fits a core's cache.
inline constexpr std::size_t scan_block_size = 256 << 10;
/// A file's first block is smaller, at most this: a small file then holds
/// little memory while it waits its turn, and many can be in flight.
inline constexpr std::size_t first_block_most = 16 << 10;

struct scan_settings {
  int threads = 1;  ///< that scan, in all: the caller's and its helpers
  std::size_t block_size = scan_block_size;  ///< all but a file's first
  /// A file that reads as empty wherever the pattern finds it (the report
  /// the run replaces), or nullptr.
  const file_info* reads_as_empty = nullptr;
};

enum class block_state { free, busy, ready, held };

struct pool_block {
  std::unique_ptr<char[]> storage;  ///< left uninitialised: reads fill it
  char* bytes = nullptr;            ///< within storage, on a cache line
  bool first_kind = false;          ///< holds first blocks only
  block_state state = block_state::free;
  std::size_t file = 0;      ///< which file of the list
  std::uint64_t number = 0;  ///< which block of the file
  std::size_t size = 0;      ///< the bytes read
  bool opened = true;        ///< false: the file could not be opened
  bool at_end = false;       ///< the file ends in this block, or after it
  bool read_error = false;   ///< a read failed after these bytes
  block_scan scan;
};

/// One file in flight.
struct pool_file {
  std::size_t file = SIZE_MAX;  ///< SIZE_MAX: the slot is free
  int handle = -1;
  bool opening = false;       ///< its first block's thread is opening it
  bool ended = false;         ///< its last block has been read: no more reads
  bool finished = false;      ///< the caller is done with it
  std::uint64_t planned = 1;  ///< blocks that may be read so far
  std::uint64_t next = 0;     ///< the next block to hand out
  int reading = 0;            ///< blocks being read now
  bool has_later = false;     ///< counted in scan_pool::later_files
};

struct scan_pool {
  platform* p = nullptr;
  const scan_plan* plan = nullptr;
  const file_list* files = nullptr;
  scan_settings settings;
  std::vector<pool_block> blocks;
  std::vector<pool_block*> free_first;  ///< free blocks of each kind
  std::vector<pool_block*> free_later;
  std::size_t later_files = 0;    ///< files that may have later blocks left
  std::vector<pool_file> window;  ///< file f in slot f % size
  std::size_t first = 0;          ///< the caller's file: the oldest unfinished
  std::size_t next_file = 0;      ///< the next file to open
  std::size_t first_size = 0;     ///< the size of a file's first block
  /// Blocks of each kind that later files leave for the caller's file.
  std::size_t first_reserve = 1;
  std::size_t later_reserve = 1;
  std::mutex lock;
  std::condition_variable work;   ///< for helpers: a task may be there
  std::condition_variable ready;  ///< for the caller: a block may be ready
  std::atomic<std::uint64_t> progress{0};  ///< moves with every hand-off
  int helpers_waiting = 0;
  bool caller_waiting = false;  ///< for this block:
  std::size_t wanted_file = 0;
  std::uint64_t wanted_number = 0;
  bool stopping = false;
  std::exception_ptr failure;  ///< the first thing a helper threw
  std::vector<std::thread> helpers;

  scan_pool() = default;
  scan_pool(const scan_pool&) = delete;
  scan_pool& operator=(const scan_pool&) = delete;
  /// Whatever way the scan ends, its threads are stopped and joined.
  ~scan_pool();
};

/// Starts settings.threads - 1 helpers. Throws what a failed start throws,
/// with the helpers already started stopped again.
void start_pool(scan_pool& sp, platform& p, const scan_plan& plan,
                const file_list& files, const scan_settings& settings);

/// Gives back the blocks the caller `held` (a block at its file's end
/// gives back the file, whose later blocks are then dropped), then waits
/// for block `number` of `file` and takes it into `held` with every block
/// ready after it in file order: the next of that file, or the first of
/// the next file after one at its end. Without helpers the caller reads
/// and scans them itself. Rethrows what a helper threw.
void next_blocks(scan_pool& sp, std::vector<pool_block*>& held,
                 std::size_t file, std::uint64_t number);

/// Stops and joins the helpers and closes what they left open.
void stop_pool(scan_pool& sp);
