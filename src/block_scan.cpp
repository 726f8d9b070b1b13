#include "block_scan.h"

#include <algorithm>
#include <cstring>

#include "dos_text.h"

// The caller reads the places in order, from memory that another core
// wrote: one stream, which it asks for ahead, rather than a lookup each.
static void copy_places_of(const scan_results& results, block_scan& out) {
  for (int entry : results.touched)
    out.places_in_order.push_back(
        results.lines.places[static_cast<std::size_t>(entry)]);
}

static void copy_places(const scan_plan& plan, block_scan& out) {
  if (!plan.line_numbers) return;
  out.places_in_order.clear();
  if (plan.times) copy_places_of(out.early, out);
  copy_places_of(out.results, out);
}

// In auto: the time the block hands on, and its first line with a time
// where the opening line had none.
static void note_block_times(const scan_plan& plan, const char* bytes,
                             block_scan& out) {
  if (!plan.times) return;
  const char* end = bytes + out.region_end;
  // A Ctrl-Z ends the file: the lines before it are all there is.
  if (out.ctrl_z) {
    end = find_file_end(bytes + out.region_begin, end);
    out.last_carried_in = false;
  } else {
    out.last_time = time_after(plan, out.results, end, out.last_carried_in);
  }
  // A block with no timestamp after the one carried in has no first time.
  if (out.has_first_timed || (out.last_carried_in && !out.file_start)) return;
  leading_timestamp ts;
  line_time t;
  const char* s = first_timed_line(plan, out.results.clock.context,
                                   bytes + out.region_begin, end, ts, t);
  if (s == nullptr) return;
  std::size_t size = 0;
  for (const char* p = s; size < ts.width; ++p)
    if (*p != '\r' && *p != '\0') out.first_timed[size++] = *p;
  out.first_timed_size = size;
  out.first_time = t;
  out.has_first_timed = true;
}

// The first date a log's opening line gives in auto, where it has a time.
static void note_opening_time(std::string_view start, time_context& context,
                              block_scan& out) {
  leading_timestamp ts = find_leading_timestamp(start);
  if (ts.width == 0) return;
  line_time t = time_of(ts, context);
  if (!has_time(t)) return;
  std::memcpy(out.first_timed.data(), start.data(), ts.width);
  out.first_timed_size = ts.width;
  out.first_time = t;
  out.has_first_timed = true;
}

void scan_region_after_header(const scan_plan& plan, const char* bytes,
                              int header_left, block_scan& out) {
  clear_results(out.results, plan);
  if (plan.line_numbers) start_tally(out.results.lines, bytes);
  out.header_seen = 0;
  out.ctrl_z = false;
  const char* p = bytes + out.region_begin;
  const char* end = bytes + out.region_end;
  if (plan.times) {
    if (!out.file_start) {
      clear_results(out.early, plan);
      if (plan.line_numbers) start_tally(out.early.lines, bytes);
    }
    start_clock(plan, out.results, p, out.reference,
                out.file_start ? nullptr : &out.early);
    out.has_first_timed = false;
  }
  while (header_left > 0 && p < end) {
    const char* nl = find_line_feed(p, end);
    const char* z = find_file_end(p, nl);
    line_state ls = fresh_line(plan);
    feed_line(plan, ls, p, z);
    std::string_view start;
    if (end_line(ls, z == nl, start)) {
      std::string_view date = first_date_of(plan, start);
      std::memcpy(out.first_date.data(), date.data(), date.size());
      out.first_date_size = date.size();
      ++out.header_seen;
      --header_left;
      if (plan.format != log_format::dos) {
        if (plan.line_numbers) note_line(out.results.lines, p, nullptr);
        if (plan.times && out.file_start)
          note_opening_time(start, out.results.clock.context, out);
        match_line_start(plan, ls, start, out.results, p);
      }
    }
    if (z < nl) {
      out.ctrl_z = true;
      copy_places(plan, out);
      return;
    }
    p = nl + 1;
  }
  out.region_begin = static_cast<std::size_t>(p - bytes);
  out.ctrl_z = scan_region(plan, p, end, out.results);
  note_block_times(plan, bytes, out);
  copy_places(plan, out);
}

void scan_block(const scan_plan& plan, const char* bytes, std::size_t size,
                bool at_file_start, std::int64_t reference, block_scan& out) {
  const char* end = bytes + size;
  out.head_end = 0;
  out.file_start = at_file_start;
  out.reference = reference;
  if (!at_file_start) {
    const char* nl = find_line_feed(bytes, end);
    out.head_end = static_cast<std::size_t>(nl < end ? nl + 1 - bytes : size);
  }
  const char* last = find_last_line_end(bytes + out.head_end, end);
  out.region_begin = out.head_end;
  out.region_end = last != nullptr ? static_cast<std::size_t>(last + 1 - bytes)
                                   : out.head_end;
  // A Ctrl-Z ends the file within this block: one in the head or the tail
  // is looked for there, one in the region by the sweep over it. Past a
  // Ctrl-Z in the head nothing of the block is used.
  if (find_file_end(bytes, bytes + out.head_end) < bytes + out.head_end) {
    clear_results(out.results, plan);
    if (plan.times && !at_file_start) clear_results(out.early, plan);
    out.header_seen = 0;
    out.ctrl_z = out.ends_file = true;
    return;
  }
  scan_region_after_header(plan, bytes, at_file_start ? opening_lines(plan) : 0,
                           out);
  out.ends_file =
      out.ctrl_z || find_file_end(bytes + out.region_end, end) < end;
  if (plan.line_numbers && !out.ctrl_z) {
    const line_tally& t = out.results.lines;
    out.line_feeds = t.line_feeds + static_cast<std::uint32_t>(
                                        count_line_feeds(t.counted_to, end));
  }
}
