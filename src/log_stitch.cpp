#include "log_stitch.h"

#include <algorithm>
#include <utility>

#include "dos_text.h"

std::int64_t reference_of(const scan_plan& plan, const pool_block& b) {
  if (!b.has_modified) return plan.run_start;
  return b.modified >= 0 ? b.modified / 1000000000
                         : (b.modified - 999999999) / 1000000000;
}

namespace {

// Adds bytes of a line, before its line end and any Ctrl-Z, to its text as
// the DOS rules keep it: carriage returns dropped, nothing from a zero byte
// on (`ended` notes one), at most max_sighting_text bytes.
void add_text(std::string& text, bool& truncated, bool& ended, const char* p,
              const char* q, bool zero_dropped) {
  while (p < q && !ended) {
    const char* stop = find_not_text(p, q);
    std::size_t room = max_sighting_text - text.size();
    std::size_t size = static_cast<std::size_t>(stop - p);
    if (size > room) {
      truncated = true;
      size = room;
    }
    text.append(p, size);
    if (stop == q) return;
    ended = *stop == '\0' && !zero_dropped;
    p = stop + 1;
  }
}

void clear_carried_text(stitch_state& st) {
  st.carried_text.clear();
  st.carried_truncated = st.carried_ended = false;
}

// Notes where an entry's stamp of time `t` was seen, unless the run has
// seen a newer one; false then.
bool note_sighting(const scan_plan& plan, stitch_state& st, std::size_t e,
                   const line_time& t) {
  sighting& s = st.sightings->seen[e];
  if (plan.times) {
    if (earlier(t, s.time)) return false;
    s.time = t;
  }
  s.has_file_time = st.has_modified;
  s.file_time = st.modified;
  st.sightings->file[e] = st.file;
  return true;
}

// Gives the file the stamps the carried line gave, with its number and
// text.
void add_carried_stamps(const scan_plan& plan, stitch_state& st,
                        file_outcome& out) {
  scan_results& got = st.carried_stamps;
  for (int entry : got.touched) {
    std::size_t e = static_cast<std::size_t>(entry);
    line_time t = plan.times ? got.times[e] : line_time{};
    got.is_set[e] = 0;
    if (plan.times) {
      got.times[e] = line_time{};
      offer_stamp(out.stamps, entry, got, entry, t);
    } else {
      copy_stamp(out.stamps, entry, got, entry);
    }
    if (!note_sighting(plan, st, e, t)) continue;
    sighting& s = st.sightings->seen[e];
    s.line = st.carried_number;
    std::size_t before = text_memory(s.text);
    s.text = st.carried_text;
    st.text_bytes += text_memory(s.text) - before;
    s.text_truncated = st.carried_truncated;
    st.pending[e].begin = nullptr;
  }
  got.touched.clear();
  out.stamps.month_read = out.stamps.month_read || got.month_read;
  got.month_read = false;
  out.stamps.timestamp_cut = out.stamps.timestamp_cut || got.timestamp_cut;
  got.timestamp_cut = false;
}

// In auto: the carried line's time, from its own timestamp or the one
// before it, set on the clock of the results its stamps go to.
void time_carried(const scan_plan& plan, stitch_state& st,
                  std::string_view start, file_outcome& out,
                  scan_results& to) {
  leading_timestamp ts = find_leading_timestamp(start);
  if (ts.width > 0) {
    st.time_now = time_of(ts, st.clock);
    if (!out.has_first_time && has_time(st.time_now)) {
      out.has_first_time = true;
      out.first_timed.assign(start.substr(0, ts.width));
      out.first_time = st.time_now;
    }
  }
  (void)plan;
  to.clock.context = st.clock;
  to.clock.time = st.time_now;
  to.clock.carried_in = false;
  to.clock.early = nullptr;
}

// In a joined file: the carried line's text is kept in the outcome, and
// the stamps it gives are placed there. A joined file has two blocks at
// most, so that no more than two lines are carried, the kept texts' room.
void keep_carried_text(stitch_state& st, file_outcome& out) {
  std::size_t at = out.kept_texts.size();
  out.kept_texts.append(st.carried_text);
  std::size_t size = st.carried_truncated ? max_sighting_text + 1
                                          : st.carried_text.size();
  out.stamps.lines.current = {static_cast<std::uint32_t>(st.carried_number),
                              kept_text_bit | static_cast<std::uint32_t>(at),
                              static_cast<std::uint32_t>(size)};
}

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 file_outcome& out) {
  bool apart = plan.line_numbers && !st.joined;
  scan_results& to = apart ? st.carried_stamps : out.stamps;
  if (plan.line_numbers && st.joined) keep_carried_text(st, out);
  std::string_view start;
  if (st.header_seen < opening_lines(plan)) {
    if (end_line(st.carried, line_end, start)) {
      out.first_date.assign(first_date_of(plan, start));
      out.has_first_date = true;
      ++st.header_seen;
      if (plan.times) time_carried(plan, st, start, out, to);
      if (plan.format != log_format::dos) {
        match_line_start(plan, st.carried, start, to);
        if (apart) add_carried_stamps(plan, st, out);
      }
    }
  } else if (end_line(st.carried, line_end, start)) {
    if (plan.times) time_carried(plan, st, start, out, to);
    match_line_start(plan, st.carried, start, to);
    if (apart) add_carried_stamps(plan, st, out);
  }
  st.carried = fresh_line(plan);
  if (plan.line_numbers) clear_carried_text(st);
}

// Where line numbers are wanted: the i-th place of the block is an
// entry's newest sighting; its text waits in `pending` while the block is
// held, so that an entry seen again in a later block held with it is copied
// once.
void note_block_sighting(const scan_plan& plan, stitch_state& st,
                         const pool_block& b, const block_scan& scan,
                         std::size_t i, int entry, const line_time& t,
                         bool took, file_outcome& out) {
  std::size_t e = static_cast<std::size_t>(entry);
  const line_place& at = scan.places_in_order[i];
  if (st.joined) {
    // For this file alone: its stamps' own order decides.
    if (took)
      out.stamps.lines.places[e] = {
          static_cast<std::uint32_t>(st.line_feeds + at.line_feeds + 1),
          static_cast<std::uint32_t>(st.joined_offset + at.begin), at.size};
    return;
  }
  if (!note_sighting(plan, st, e, t)) return;
  st.sightings->seen[e].line = st.line_feeds + at.line_feeds + 1;
  pending_text& pt = st.pending[e];
  if (pt.begin == nullptr) st.pending_entries.push_back(entry);
  pt = {b.bytes + at.begin, b.bytes + b.size, at.size};
}

// In auto: each of the block's stamps is laid over the file's unless that
// is newer; the lines before the block's first timestamp have the time the
// file's lines before the block hand on.
void add_timed_block_stamps(const scan_plan& plan, stitch_state& st,
                            const pool_block& b, const block_scan& scan,
                            file_outcome& out) {
  std::size_t i = 0;
  const line_time carried = st.time_now;
  if (!plan.time_range || in_time_range(plan, carried)) {
    for (int entry : scan.early.touched) {
      bool took = offer_stamp(out.stamps, entry, scan.early, entry, carried);
      if (plan.line_numbers)
        note_block_sighting(plan, st, b, scan, i, entry, carried, took, out);
      ++i;
    }
    out.stamps.month_read = out.stamps.month_read || scan.early.month_read;
  } else {
    i = scan.early.touched.size();
  }
  for (int entry : scan.results.touched) {
    const line_time& t = scan.results.times[static_cast<std::size_t>(entry)];
    bool took = offer_stamp(out.stamps, entry, scan.results, entry, t);
    if (plan.line_numbers)
      note_block_sighting(plan, st, b, scan, i, entry, t, took, out);
    ++i;
  }
  out.stamps.month_read = out.stamps.month_read || scan.results.month_read;
  if (!scan.last_carried_in) st.time_now = scan.last_time;
  if (!out.has_first_time && scan.has_first_timed) {
    out.has_first_time = true;
    out.first_timed.assign(scan.first_timed.data(), scan.first_timed_size);
    out.first_time = scan.first_time;
  }
}

// A file joined on its thread, at its first block: the outcome holds
// nothing yet, so the block's own tables become the outcome's rather than
// being copied into it, and each place gets its line's number.
void take_first_block_stamps(block_scan& scan, file_outcome& out) {
  std::swap(out.stamps, scan.results);
  for (int entry : out.stamps.touched)
    ++out.stamps.lines.places[static_cast<std::size_t>(entry)].line_feeds;
}

// Lays a block's stamps over the file's, and where line numbers are wanted
// their lines' numbers.
void add_block_stamps(const scan_plan& plan, stitch_state& st,
                      const pool_block& b, block_scan& scan,
                      file_outcome& out) {
  if (plan.times) {
    add_timed_block_stamps(plan, st, b, scan, out);
    return;
  }
  if (st.joined && b.number == 0) {
    take_first_block_stamps(scan, out);
    return;
  }
  add_results(out.stamps, scan.results);
  if (!plan.line_numbers) return;
  const entry_list& touched = scan.results.touched;
  for (std::size_t i = 0; i < touched.size(); ++i)
    note_block_sighting(plan, st, b, scan, i, touched[i], line_time{}, true,
                        out);
}

// Feeds the carried line a piece that ends with its line end or holds
// none; false when a Ctrl-Z in it ended the file.
bool feed_piece(const scan_plan& plan, stitch_state& st, const char* from,
                const char* to, file_outcome& out) {
  bool line_end = from < to && to[-1] == '\n';
  const char* stop = to - line_end;
  const char* z = find_file_end(from, stop);
  if (plan.line_numbers)
    add_text(st.carried_text, st.carried_truncated, st.carried_ended, from, z,
             plan.format != log_format::dos);
  feed_line(plan, st.carried, from, z);
  if (z < stop)
    end_carried(plan, st, false, out);
  else if (line_end)
    end_carried(plan, st, true, out);
  return z == stop;
}

}  // namespace

std::size_t text_memory(const std::string& text) {
  // Beyond the room within the string, the heap's: the bytes, the ending
  // zero and the allocator's own word or two.
  static const std::size_t within = std::string().capacity();
  return text.capacity() > within ? text.capacity() + 1 + 16 : 0;
}

void start_stitch(const scan_plan& plan, stitch_state& st) {
  st.carried = fresh_line(plan);
  st.time_now = line_time{};
  st.header_seen = 0;
  st.line_feeds = 0;
  st.carried_number = 1;
  clear_carried_text(st);
}

void ask_for_lines(const block_scan& scan) {
  auto ask = [](const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at);
  };
  ask(scan.results.touched.data(), scan.results.touched.size() * sizeof(int));
  ask(scan.places_in_order.data(),
      scan.places_in_order.size() * sizeof(line_place));
}

void add_joined_sightings(const scan_plan& plan, stitch_state& st,
                          const pool_block& first, const pool_block& last,
                          const file_outcome& out) {
  st.has_modified = out.has_modified;
  st.modified = out.modified;
  const entry_list& touched = out.stamps.touched;
  for (std::size_t k = 0; k < touched.size(); ++k) {
    std::size_t e = static_cast<std::size_t>(touched[k]);
    line_time t = plan.times ? touched_time(out, k) : line_time{};
    if (!note_sighting(plan, st, e, t)) continue;
    const line_place& at = out.stamps.lines.places[k];
    st.sightings->seen[e].line = at.line_feeds;
    pending_text& pt = st.pending[e];
    if (pt.begin == nullptr) st.pending_entries.push_back(touched[k]);
    if ((at.begin & kept_text_bit) != 0) {
      const char* text = out.kept_texts.data() + (at.begin & ~kept_text_bit);
      pt = {text, text + std::min<std::size_t>(at.size, max_sighting_text),
            at.size};
    } else if (at.begin < first.size) {
      pt = {first.bytes + at.begin, first.bytes + first.size, at.size};
    } else {
      pt = {last.bytes + (at.begin - first.size), last.bytes + last.size,
            at.size};
    }
  }
}

void copy_pending(stitch_state& st, bool zero_dropped) {
  const std::vector<int>& list = st.pending_entries;
  // Another thread read the lines: each is a wait for memory unless asked
  // for well before it is used.
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + ahead < list.size()) {
      const char* next =
          st.pending[static_cast<std::size_t>(list[i + ahead])].begin;
      if (next != nullptr) {
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
      }
    }
    std::size_t e = static_cast<std::size_t>(list[i]);
    pending_text& t = st.pending[e];
    if (t.begin == nullptr) continue;  // a carried line came after
    sighting& s = st.sightings->seen[e];
    std::size_t before = text_memory(s.text);
    if (t.size != unclean_line) {
      s.text.assign(t.begin, std::min<std::size_t>(t.size, max_sighting_text));
      s.text_truncated = t.size > max_sighting_text;
    } else {
      // The line ends within the block, at a line feed or a Ctrl-Z.
      s.text.clear();
      s.text_truncated = false;
      bool ended = false;
      add_text(s.text, s.text_truncated, ended, t.begin,
               find_file_end(t.begin, find_line_feed(t.begin, t.end)),
               zero_dropped);
    }
    st.text_bytes += text_memory(s.text) - before;
    t.begin = nullptr;
  }
  st.pending_entries.clear();
}

void stitch_block(const scan_plan& plan, stitch_state& st, pool_block& b,
                  block_scan& scan, file_outcome& out) {
  if (!b.opened) {
    out.opened = false;
    out.error = b.error;
    return;
  }
  if (b.number == 0) {
    st.has_modified = out.has_modified = b.has_modified;
    st.modified = out.modified = b.modified;
    if (plan.times)
      st.clock = make_time_context(reference_of(plan, b), plan.zones.get());
  }
  const char* data = b.bytes;
  if (!feed_piece(plan, st, data, data + scan.head_end, out)) return;
  // The block's thread took the header to be over; a header line that
  // fills whole blocks proves it wrong, rarely.
  if (b.number > 0 && st.header_seen < opening_lines(plan))
    scan_region_after_header(plan, data, opening_lines(plan) - st.header_seen,
                             scan);
  if (scan.header_seen > 0) {
    out.first_date.assign(scan.first_date.data(), scan.first_date_size);
    out.has_first_date = true;
    st.header_seen += scan.header_seen;
  }
  add_block_stamps(plan, st, b, scan, out);
  if (scan.ctrl_z) return;
  if (plan.line_numbers) {
    // The line the block ends with comes after all of its line feeds.
    st.carried_number = st.line_feeds + scan.line_feeds + 1;
    st.line_feeds += scan.line_feeds;
  }
  if (!feed_piece(plan, st, data + scan.region_end, data + b.size, out)) return;
  if (b.read_error) {
    out.read_error = true;  // the line in progress is dropped
    out.error = b.error;
    return;
  }
  if (b.at_end && st.carried.open) end_carried(plan, st, false, out);
}
