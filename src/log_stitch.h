// The caller's side of the scan: joins the lines that cross block edges,
// in file order, and lays each block's stamps over its file's, with the
// line numbers and texts of the sightings where they are wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_scan.h"
#include "line_rules.h"
#include "log_scanner.h"
#include "scan_pool.h"

// The text of an entry's line in a block the caller holds, to be copied
// before the block is given back.
struct pending_text {
  const char* begin = nullptr;  ///< nullptr: none waits
  const char* end = nullptr;    ///< of the block
  std::uint32_t size = 0;       ///< as line_place has it
};

// What the caller keeps from block to block of one file: the line in
// progress, which may be one of the header's lines, and where line numbers
// are wanted its number and text.
struct stitch_state {
  line_state carried;
  int header_seen = 0;
  std::uint64_t line_feeds = 0;  ///< in the blocks before this one
  std::uint64_t carried_number = 1;
  std::string carried_text;
  bool carried_truncated = false;
  bool carried_ended = false;
  scan_results carried_stamps;        ///< what the carried line gave
  std::vector<pending_text> pending;  ///< per entry
  std::vector<int> pending_entries;   ///< those with a text waiting
  std::size_t file = 0;
  run_sightings* sightings = nullptr;
  std::size_t text_bytes = 0;  ///< the sightings' texts' memory, as counted
  /// In auto: what the next line inherits, and the log's clock.
  line_time time_now;
  time_context clock;
  bool has_modified = false;
  std::int64_t modified = 0;
  /// Where the file is joined on the thread that read it: each entry's
  /// sighting in this file alone goes to the outcome's places (see
  /// file_outcome), the bytes of the file's blocks before this one being
  /// joined_offset, and not to `sightings`.
  bool joined = false;
  std::size_t joined_offset = 0;
};

/// The instant a syslog stamp of the block's log is taken to be before:
/// its modification time, or the run's start for a stream.
std::int64_t reference_of(const scan_plan& plan, const pool_block& b);

/// The memory a sighting's text holds beside the sighting.
std::size_t text_memory(const std::string& text);

/// Readies the state for a file's first block.
void start_stitch(const scan_plan& plan, stitch_state& st);

/// Asks for what another thread left of a block's lines while the block
/// before it is applied: it arrives one cache line at a time otherwise.
void ask_for_lines(const block_scan& scan);

/// Takes the sightings of a file another thread joined, whose blocks are
/// `first` and `last` (the same where it had one): their texts wait like a
/// block's.
void add_joined_sightings(const scan_plan& plan, stitch_state& st,
                          const pool_block& first, const pool_block& last,
                          const file_outcome& out);

/// Copies the texts that wait, before their blocks are given back.
void copy_pending(stitch_state& st, bool zero_dropped);

/// Applies one block in file order: the end of the line carried into it,
/// its whole lines, and the start of the line it carries on, up to where
/// the file ends, if it ends in this block.
void stitch_block(const scan_plan& plan, stitch_state& st, pool_block& b,
                  block_scan& scan, file_outcome& out);
