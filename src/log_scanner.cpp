#include "log_scanner.h"

#include <algorithm>
#include <cstring>

#include "dos_text.h"
#include "text_source.h"

// The caller could read the lines from the block, but it waits for memory
// that another core holds for each of them; copied here, where they are at
// hand, they reach it in one stream.
static void copy_lines_of(const scan_results& results, const char* bytes,
                          block_scan& out) {
  for (int entry : results.touched) {
    placed_line seen{results.lines.places[static_cast<std::size_t>(entry)],
                     no_text_copy};
    // An empty line needs no copy, and an empty room's data() may be null,
    // which the caller takes for "no text waits".
    if (seen.place.size != unclean_line && seen.place.size > 0) {
      std::size_t size =
          std::min<std::size_t>(seen.place.size, max_sighting_text);
      if (out.texts.capacity() - out.texts.size() >= size) {
        seen.text_at = static_cast<std::uint32_t>(out.texts.size());
        const char* from = bytes + seen.place.begin;
        out.texts.insert(out.texts.end(), from, from + size);
      }
    }
    out.places_in_order.push_back(seen);
  }
}

static void copy_lines(const scan_plan& plan, const char* bytes,
                       block_scan& out) {
  if (!plan.line_numbers) return;
  out.places_in_order.clear();
  out.texts.clear();
  if (plan.times) copy_lines_of(out.early, bytes, out);
  copy_lines_of(out.results, bytes, out);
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
      copy_lines(plan, bytes, out);
      return;
    }
    p = nl + 1;
  }
  out.region_begin = static_cast<std::size_t>(p - bytes);
  out.ctrl_z = scan_region(plan, p, end, out.results);
  note_block_times(plan, bytes, out);
  copy_lines(plan, bytes, out);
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

namespace {

// A syslog stamp's year is the one of its log's modification time, or of
// the run's start for a stream.
std::int64_t reference_of(const scan_plan& plan, const pool_block& b) {
  if (!b.has_modified) return plan.run_start;
  return b.modified >= 0 ? b.modified / 1000000000
                         : (b.modified - 999999999) / 1000000000;
}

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
  /// In auto: what the next line inherits, and the log's clock.
  line_time time_now;
  time_context clock;
  bool has_modified = false;
  std::int64_t modified = 0;
};

void clear_carried_text(stitch_state& st) {
  st.carried_text.clear();
  st.carried_truncated = st.carried_ended = false;
}

void start_stitch(const scan_plan& plan, stitch_state& st) {
  st.carried = fresh_line(plan);
  st.time_now = line_time{};
  st.header_seen = 0;
  st.line_feeds = 0;
  st.carried_number = 1;
  clear_carried_text(st);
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
    s.text = st.carried_text;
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

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 file_outcome& out) {
  scan_results& to = plan.line_numbers ? st.carried_stamps : out.stamps;
  std::string_view start;
  if (st.header_seen < opening_lines(plan)) {
    if (end_line(st.carried, line_end, start)) {
      out.first_date.assign(first_date_of(plan, start));
      out.has_first_date = true;
      ++st.header_seen;
      if (plan.times) time_carried(plan, st, start, out, to);
      if (plan.format != log_format::dos) {
        match_line_start(plan, st.carried, start, to);
        if (plan.line_numbers) add_carried_stamps(plan, st, out);
      }
    }
  } else if (end_line(st.carried, line_end, start)) {
    if (plan.times) time_carried(plan, st, start, out, to);
    match_line_start(plan, st.carried, start, to);
    if (plan.line_numbers) add_carried_stamps(plan, st, out);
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
                         std::size_t i, int entry, const line_time& t) {
  std::size_t e = static_cast<std::size_t>(entry);
  if (!note_sighting(plan, st, e, t)) return;
  const placed_line& seen = scan.places_in_order[i];
  const line_place& at = seen.place;
  st.sightings->seen[e].line = st.line_feeds + at.line_feeds + 1;
  pending_text& pt = st.pending[e];
  if (pt.begin == nullptr) st.pending_entries.push_back(entry);
  pt = {b.bytes + at.begin, b.bytes + b.size, at.size};
  if (seen.text_at != no_text_copy) pt.begin = scan.texts.data() + seen.text_at;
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
      offer_stamp(out.stamps, entry, scan.early, entry, carried);
      if (plan.line_numbers)
        note_block_sighting(plan, st, b, scan, i, entry, carried);
      ++i;
    }
    out.stamps.month_read = out.stamps.month_read || scan.early.month_read;
  } else {
    i = scan.early.touched.size();
  }
  for (int entry : scan.results.touched) {
    const line_time& t = scan.results.times[static_cast<std::size_t>(entry)];
    offer_stamp(out.stamps, entry, scan.results, entry, t);
    if (plan.line_numbers) note_block_sighting(plan, st, b, scan, i, entry, t);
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

// Lays a block's stamps over the file's, and where line numbers are wanted
// their lines' numbers.
void add_block_stamps(const scan_plan& plan, stitch_state& st,
                      const pool_block& b, const block_scan& scan,
                      file_outcome& out) {
  if (plan.times) {
    add_timed_block_stamps(plan, st, b, scan, out);
    return;
  }
  add_results(out.stamps, scan.results);
  if (!plan.line_numbers) return;
  const std::vector<int>& touched = scan.results.touched;
  for (std::size_t i = 0; i < touched.size(); ++i)
    note_block_sighting(plan, st, b, scan, i, touched[i], line_time{});
}

// Asks for what another thread left of a block's lines while the block
// before it is applied: it arrives one cache line at a time otherwise.
void ask_for_lines(const block_scan& scan) {
  auto ask = [](const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at);
  };
  ask(scan.results.touched.data(), scan.results.touched.size() * sizeof(int));
  ask(scan.places_in_order.data(),
      scan.places_in_order.size() * sizeof(placed_line));
  ask(scan.texts.data(), scan.texts.size());
}

// Copies the texts that wait, before their blocks are given back.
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
    t.begin = nullptr;
  }
  st.pending_entries.clear();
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

// Applies one block in file order: the end of the line carried into it,
// its whole lines, and the start of the line it carries on, up to where
// the file ends, if it ends in this block.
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

// The work the pool runs on every block, and the state it leaves for the
// caller, one per block of the pool.
struct block_scans {
  const scan_plan* plan = nullptr;
  std::size_t large_size = 0;  ///< of the blocks after a file's opening one
  const file_info* reads_as_empty = nullptr;
  std::vector<block_scan> scans;
};

void add_block_scan(void* context, std::size_t block, std::size_t size) {
  block_scans& w = *static_cast<block_scans*>(context);
  if (w.scans.size() <= block) w.scans.resize(block + 1);
  // Made here, on the caller's thread: the helpers then never allocate.
  scan_results& r = w.scans[block].results;
  clear_results(r, *w.plan);
  r.touched.reserve(static_cast<std::size_t>(w.plan->entry_count));
  if (w.plan->times && size >= w.large_size) {
    scan_results& early = w.scans[block].early;
    clear_results(early, *w.plan);
    early.touched.reserve(static_cast<std::size_t>(w.plan->entry_count));
    if (w.plan->line_numbers)
      early.lines.places.resize(static_cast<std::size_t>(w.plan->entry_count));
  }
  if (w.plan->line_numbers) {
    r.lines.places.resize(static_cast<std::size_t>(w.plan->entry_count));
    w.scans[block].places_in_order.reserve(
        static_cast<std::size_t>(w.plan->entry_count));
    w.scans[block].texts.reserve(size * text_room_per_kib / 1024);
  }
}

// The report the run replaces reads as empty: the original emptied it
// before reading anything.
bool wants_log(void* context, const file_info& info) {
  const block_scans& w = *static_cast<const block_scans*>(context);
  return w.reads_as_empty == nullptr || !is_same_file(info, *w.reads_as_empty);
}

bool scan_pool_block(void* context, const pool_block& b) {
  block_scans& w = *static_cast<block_scans*>(context);
  block_scan& scan = w.scans[b.index];
  scan_block(*w.plan, b.bytes, b.size, b.number == 0, reference_of(*w.plan, b),
             scan);
  return scan.ends_file;
}

}  // namespace

void scan_log_files(platform& p, const scan_plan& plan, const file_list& files,
                    const scan_settings& settings, const outcome_handler& done,
                    const log_source& source, run_sightings* sightings,
                    const start_handler& started) {
  block_scans w;
  w.plan = &plan;
  w.reads_as_empty = settings.reads_as_empty;
  w.large_size = settings.block_size;
  block_work work;
  work.context = &w;
  std::size_t entries = static_cast<std::size_t>(plan.entry_count);
  work.bytes_per_block =
      sizeof(block_scan) + entries * (plan.stamp_room + 1 + sizeof(int));
  if (plan.line_numbers) {
    work.bytes_per_block +=
        entries * (sizeof(line_place) + sizeof(placed_line));
    work.bytes_per_kib = text_room_per_kib;
  }
  // The early lines' own tables, which only large blocks have (an opening
  // block is a file's start, where no time is carried in), are counted by
  // the KiB, so that the small opening blocks stay small. The stamps' times
  // (16 bytes an entry, every block) are not counted: they would cut the
  // small files in flight by a quarter, and they add at most 3 MiB.
  if (plan.times) {
    std::size_t early = entries * (sizeof(line_time) + plan.stamp_room + 1 +
                                   sizeof(int) +
                                   (plan.line_numbers ? sizeof(line_place) : 0));
    work.bytes_per_kib += (early * 1024 + settings.block_size - 1) /
                          std::max<std::size_t>(settings.block_size, 1);
  }
  work.add_block = add_block_scan;
  work.wants_file = wants_log;
  work.work_on = scan_pool_block;
  // Declared first: the pool closes its files through it as it stops.
  text_source text;
  start_text_source(
      text, source, std::min(opening_block_most, settings.block_size),
      settings.decoders_most > 0 ? settings.decoders_most
                                 : decoders_for_threads(settings.threads));
  text.decoders_fail = settings.decoders_fail;
  // The line each entry was last seen in is kept for the run, up to
  // max_sighting_text bytes of it: the blocks have what that leaves.
  scan_settings pool_settings = settings;
  if (plan.line_numbers)
    pool_settings.memory_budget -=
        std::min(entries * (sizeof(sighting) + max_sighting_text),
                 settings.memory_budget / 2);
  scan_pool sp;
  start_pool(sp, p, text.source, files, pool_settings, work);
  file_outcome out;
  stitch_state st;
  std::vector<pool_block*> held;
  std::size_t f = 0;
  std::uint64_t n = 0;  // the block wanted next
  st.sightings = sightings;
  if (plan.line_numbers) {
    clear_results(st.carried_stamps, plan);
    st.carried_stamps.lines.places.resize(entries);
    st.carried_stamps.touched.reserve(entries);
    st.carried_text.reserve(max_sighting_text);
    st.pending.resize(entries);
    st.pending_entries.reserve(entries);
  }
  auto start_file = [&] {
    out.opened = true;
    out.read_error = out.has_first_date = out.has_first_time = false;
    out.has_modified = false;
    out.error = 0;
    clear_results(out.stamps, plan);
    start_stitch(plan, st);
    st.file = f;
  };
  start_file();
  while (f < file_count(files)) {
    next_blocks(sp, held, f, n);
    for (std::size_t k = 0; k < held.size(); ++k) {
      pool_block* b = held[k];
      if (plan.line_numbers && k + 1 < held.size())
        ask_for_lines(w.scans[held[k + 1]->index]);
      if (b->number == 0 && b->opened && started) started(f);
      // A file ends in the block its thread found the end in: the end of
      // the bytes, a read error or a Ctrl-Z.
      stitch_block(plan, st, *b, w.scans[b->index], out);
      if (!b->at_end) {
        ++n;
        continue;
      }
      done(f++, out);
      n = 0;
      start_file();
    }
    if (plan.line_numbers) copy_pending(st, plan.format != log_format::dos);
  }
  stop_pool(sp);
  if (settings.decoders_peak != nullptr)
    *settings.decoders_peak = text.decoders_peak;
}
