// One block of a log, scanned by whichever thread read it: its whole lines
// are matched there, and what crosses its edges is left for the caller to
// join in file order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "line_rules.h"

/// What the lines of one block of a log gave, found by whichever thread
/// read the block: [0, head_end) goes on with the line carried in from the
/// block before (none at the file's start), [region_begin, region_end) are
/// whole lines, matched here, and [region_end, size) begins the line that
/// goes on in the next block.
struct alignas(64) block_scan {
  std::size_t head_end = 0;
  std::size_t region_begin = 0;
  std::size_t region_end = 0;
  int header_seen = 0;  ///< header lines that ended before region_begin
  std::array<char, line_start_width> first_date{};  ///< of the last of them
  std::size_t first_date_size = 0;
  bool ctrl_z = false;     ///< a Ctrl-Z in the header lines or region ended it
  bool ends_file = false;  ///< the block holds a Ctrl-Z anywhere
  /// Where line numbers are wanted and no Ctrl-Z in the head or region
  /// ended the file: the block's line feeds.
  std::uint32_t line_feeds = 0;
  scan_results results;
  /// In auto: what the lines before the block's first timestamp gave,
  /// judged by the time carried in once the caller knows it; the time a
  /// line after the region has (carried_in: that same time); and the
  /// block's first line with a time, for the log's first date.
  scan_results early;
  bool file_start = false;
  std::int64_t reference = 0;  ///< seconds: a syslog stamp's year
  line_time last_time;
  bool last_carried_in = false;
  bool has_first_timed = false;
  std::array<char, max_stamp_width> first_timed{};
  std::size_t first_timed_size = 0;
  line_time first_time;
  /// Where line numbers are wanted: the places of early.touched and then
  /// results.touched, in their order, for the caller to read straight
  /// through.
  std::vector<line_place> places_in_order;
};

/// Scans a block of `size` bytes. At the file's start its first lines are
/// the opening lines; elsewhere they are taken to have ended before it.
/// `reference` is the instant a syslog stamp is taken to be before.
void scan_block(const scan_plan& plan, const char* bytes, std::size_t size,
                bool at_file_start, std::int64_t reference, block_scan& out);

/// Takes `header_left` lines from the whole lines at out.region_begin as
/// opening lines (matched too in auto), then matches the rest of the region.
/// For a block that turns out to hold header lines after all: a header line
/// that fills whole blocks.
void scan_region_after_header(const scan_plan& plan, const char* bytes,
                              int header_left, block_scan& out);
