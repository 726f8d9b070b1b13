// The bookkeeping of a scan: which file and which block is read next, the
// window of files in flight, the free blocks of each kind and the handles
// the scan holds. Plain data and functions, no threads and no I/O: the pool
// calls them under its lock, tests step through them.
//
// A file is read in blocks numbered from 0. Block 0, a file's opening
// block, is small, so that a hundred thousand small files hold little
// memory while they wait their turn; the others are large. The caller takes
// blocks back strictly in file order; the oldest file is the one it waits
// for, the oldest unfinished. Files are opened in list order.
//
// What keeps the scan from deadlocking: the large blocks held by files
// after the oldest (being read, or read and waiting for the caller) are at
// most the large blocks less large_reserve, and large_reserve >= 1. The
// rest are free, the oldest file's, or in the caller's hands, and the
// caller gives those back without waiting for anything, so the oldest can
// always have one. Opening blocks need no reserve: they are handed out in
// file order, so the oldest has had its own before any later file had one.
//
// Handles: at most `handle_budget` files are open at once. When an open
// finds no handle left, the file waits until one of the scan's handles
// closes; when it is the oldest, files after it give theirs up (their
// read-ahead is dropped and they are opened again later), so that it only
// ever waits for handles that are sure to close.
//
// Decoders: an open that finds no free decoder waits the same way, but for
// a decoder to come free; the handle budget stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class block_kind : std::uint8_t { opening, large };
enum class block_state : std::uint8_t { free, reading, ready, taken };

inline constexpr std::size_t no_block = SIZE_MAX;
inline constexpr std::size_t no_file = SIZE_MAX;

struct schedule_block {
  block_kind kind = block_kind::large;
  block_state state = block_state::free;
  std::size_t file = no_file;  ///< which file of the list
  std::uint64_t number = 0;    ///< which block of the file
  bool at_end = false;         ///< the file ends in this block
};

/// One file in flight, in window slot file % window size.
struct schedule_file {
  std::size_t file = no_file;  ///< no_file: the slot is free
  std::size_t opening_block = no_block;
  bool opening = false;           ///< not open yet: being opened, or waiting
  bool needs_handle = false;      ///< its open found no handle: try again
  bool needs_decoder = false;     ///< what it waits for is a decoder
  bool in_order = false;          ///< read front to back, one read at a time
  bool read_out = false;          ///< in order: a read of it is under way
  bool has_handle = false;
  bool ended = false;          ///< its last block has been read
  bool finished = false;       ///< the caller is done with it
  std::uint64_t planned = 1;   ///< blocks that may be read so far
  std::uint64_t next = 0;      ///< the next block to hand out
  int reading = 0;             ///< its tasks out now
  std::size_t large_held = 0;  ///< large blocks it holds, but the caller's
  bool may_have_more = false;  ///< counted in files_with_more
};

struct scan_schedule {
  std::size_t file_count = 0;
  std::vector<schedule_block> blocks;
  std::vector<std::size_t> free_opening;  ///< free blocks of each kind
  std::vector<std::size_t> free_large;
  std::size_t large_count = 0;
  std::size_t opening_count = 0;
  std::size_t large_reserve = 1;
  std::size_t large_held_later = 0;  ///< by files after the oldest
  std::vector<schedule_file> window;
  std::size_t oldest = 0;           ///< the caller's file
  std::size_t next_file = 0;        ///< the next file to open
  std::size_t files_with_more = 0;  ///< files that may have large blocks left
  std::size_t files_waiting_handle = 0;
  std::size_t handle_budget = SIZE_MAX;  ///< files open at once, at most
  std::size_t handles_open = 0;          ///< until the pool has closed them
  std::size_t opens_out = 0;  ///< files being opened or waiting to be
  std::uint64_t handle_closes = 0;
  /// Of those, the ones a file waiting for a handle has been sent to take
  /// or that came before the last open that found none: each close sends
  /// one waiting file to try again, not all of them.
  std::uint64_t handle_closes_used = 0;
  std::uint64_t decoder_frees = 0;  ///< decoders given back so far
  /// Of those, the ones a file waiting for a decoder has been sent to take
  /// or that came before the last open that found none: each free sends
  /// one waiting file to try again, not all of them.
  std::uint64_t decoder_frees_used = 0;
  int tasks_out = 0;  ///< tasks handed out and not reported yet
};

/// `window` files in flight at most: as many as there are opening blocks
/// or handles, whichever is fewer, at least one.
scan_schedule make_schedule(std::size_t file_count, std::size_t opening_blocks,
                            std::size_t large_blocks, std::size_t large_reserve,
                            std::size_t handle_budget);

struct schedule_task {
  std::size_t block = no_block;
  std::size_t file = no_file;
  std::uint64_t number = 0;
  bool open = false;                ///< the opening block: open the file first
  std::uint64_t closes_before = 0;  ///< handle closes when it was taken
  std::uint64_t frees_before = 0;   ///< decoders freed when it was taken
};

/// The first work in file order that a free block can take, or false.
/// `openings_only`: only the opening of the next file, as a batch of small
/// files takes them.
bool take_task(scan_schedule& s, schedule_task& t, bool openings_only = false);

enum class open_outcome { opened, cannot, no_handle, no_decoder };

/// Right after the open of task `opening`'s file has been noted: the
/// file's next block as a task for the same thread, where the file is read
/// by position and that block may be handed out now, as take_task would;
/// false where it may not. One thread then reads a file of two blocks
/// whole, with one hand-off for both.
bool take_next_block(scan_schedule& s, const schedule_task& opening,
                     schedule_task& t);

/// What the open of task t's file gave: for `opened`, how many blocks its
/// size says it may have (a hint: reads decide where it ends) and whether
/// it can only be read front to back. The task goes on with the read of
/// the opening block, but after no_handle: the file then waits for a
/// handle to close and is handed out again; after no_decoder, for a
/// decoder to be freed (note_decoders_freed).
void note_open(scan_schedule& s, const schedule_task& t, open_outcome outcome,
               std::uint64_t planned = 1, bool in_order = false);

/// For an open that found no handle, before it is noted: true when waiting
/// is hopeless, since the scan holds no handle that could close, none
/// closed meanwhile and no other task is out. The file then cannot be
/// opened.
bool open_hopeless(const scan_schedule& s, const schedule_task& t);
/// The same for an open that found no free decoder: the scan holds no
/// file that could free one, none was freed meanwhile and no other task
/// is out. Only memory can be short then.
bool decoder_hopeless(const scan_schedule& s, const schedule_task& t);

/// For a file read in order: task t's block has been read, not yet worked
/// on, so that the next read may start while it is. at_end: the read found
/// the file's end. Returns true when this made work for another thread.
bool note_in_order_read(scan_schedule& s, const schedule_task& t, bool at_end);

/// Task t's block has been read (and scanned); at_end: the file ends in
/// it. `close` is set when the file's handle is to be closed now. Returns
/// true when this may have made work for another thread.
bool note_read(scan_schedule& s, const schedule_task& t, bool at_end,
               bool& close);

/// The caller gives a block back; one at its file's end finishes the file
/// and drops the file's blocks still ready. `close` as for note_read.
void give_back(scan_schedule& s, std::size_t block, bool& close);

/// The ready block `number` of `file`, or no_block.
std::size_t ready_block(const scan_schedule& s, std::size_t file,
                        std::uint64_t number);
/// The caller takes a ready block.
void take_block(scan_schedule& s, std::size_t block);

/// The pool closed a handle the schedule told it to close, or one of a
/// dropped file.
void note_handle_closed(scan_schedule& s);
/// True when a handle that closes lets work go on that waits for it: a
/// file waits for a handle (or a decoder), or the opens in flight fill the
/// budget, so that the next file's open is held back.
bool handles_awaited(const scan_schedule& s);
/// Decoders given back so far, as the source counts them; after the closes
/// that gave them back have been noted.
void note_decoders_freed(scan_schedule& s, std::uint64_t freed);

/// True when the oldest waits for a handle that only later files can give
/// up, and no task is out: time for drop_read_ahead.
bool should_drop_read_ahead(const scan_schedule& s);
/// Drops every file after the oldest with its blocks; they are opened
/// again later. `close` gets the window slots whose handles to close.
void drop_read_ahead(scan_schedule& s, std::vector<std::size_t>& close);

/// Takes a free large block out of the scan for good, where the caller's
/// own memory grows into the blocks' budget: its index, or no_block where
/// none is free or the files after the oldest hold too many. One large
/// block always stays; the reserve shrinks with the blocks.
std::size_t retire_large_block(scan_schedule& s);

/// The same for a free opening block: the window then has fewer files in
/// flight. One opening block always stays.
std::size_t retire_opening_block(scan_schedule& s);

/// The window slot of a file.
inline std::size_t slot_of(const scan_schedule& s, std::size_t file) {
  return file % s.window.size();
}

/// True when the oldest unfinished file can go on without anyone else
/// doing anything first, provided no task is out and the caller holds no
/// block: its next block is ready, or a task of it can be taken. For the
/// tests, with the invariant above.
bool oldest_can_progress(const scan_schedule& s, std::uint64_t wanted_block);

/// The invariant above and the counts the schedule keeps hold.
bool schedule_holds(const scan_schedule& s);
/// Asserts schedule_holds in debug builds.
void check_schedule(const scan_schedule& s);
