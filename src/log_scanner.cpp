#include "log_scanner.h"

#include <algorithm>
#include <cstring>

#include "dos_text.h"
#include "text_source.h"

// The caller could read the lines from the block, but it waits for memory
// that another core holds for each of them; copied here, where they are at
// hand, they reach it in one stream.
static void copy_lines(const scan_plan& plan, const char* bytes,
                       block_scan& out) {
  if (!plan.line_numbers) return;
  out.places_in_order.clear();
  out.texts.clear();
  for (int entry : out.results.touched) {
    placed_line seen{out.results.lines.places[static_cast<std::size_t>(entry)],
                     no_text_copy};
    if (seen.place.size != unclean_line) {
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

void scan_region_after_header(const scan_plan& plan, const char* bytes,
                              int header_left, block_scan& out) {
  clear_results(out.results, plan);
  if (plan.line_numbers) start_tally(out.results.lines, bytes);
  out.header_seen = 0;
  out.ctrl_z = false;
  const char* p = bytes + out.region_begin;
  const char* end = bytes + out.region_end;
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
        match_line_start(plan, ls, start, out.results);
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
  copy_lines(plan, bytes, out);
}

void scan_block(const scan_plan& plan, const char* bytes, std::size_t size,
                bool at_file_start, block_scan& out) {
  const char* end = bytes + size;
  out.head_end = 0;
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

// Adds bytes of a line, before its line end and any Ctrl-Z, to its text as
// the DOS rules keep it: carriage returns dropped, nothing from a zero byte
// on (`ended` notes one), at most max_sighting_text bytes.
void add_text(std::string& text, bool& truncated, bool& ended, const char* p,
              const char* q) {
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
    ended = *stop == '\0';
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
};

void clear_carried_text(stitch_state& st) {
  st.carried_text.clear();
  st.carried_truncated = st.carried_ended = false;
}

void start_stitch(const scan_plan& plan, stitch_state& st) {
  st.carried = fresh_line(plan);
  st.header_seen = 0;
  st.line_feeds = 0;
  st.carried_number = 1;
  clear_carried_text(st);
}

// Gives the file the stamps the carried line gave, with its number and
// text.
void add_carried_stamps(stitch_state& st, file_outcome& out) {
  scan_results& got = st.carried_stamps;
  for (int entry : got.touched) {
    std::size_t e = static_cast<std::size_t>(entry);
    copy_stamp(out.stamps, entry, got, entry);
    sighting& s = st.sightings->seen[e];
    st.sightings->file[e] = st.file;
    s.line = st.carried_number;
    s.text = st.carried_text;
    s.text_truncated = st.carried_truncated;
    st.pending[e].begin = nullptr;
    got.is_set[e] = 0;
  }
  got.touched.clear();
  out.stamps.month_read = out.stamps.month_read || got.month_read;
  got.month_read = false;
  out.stamps.timestamp_cut = out.stamps.timestamp_cut || got.timestamp_cut;
  got.timestamp_cut = false;
}

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 file_outcome& out) {
  if (st.header_seen < opening_lines(plan)) {
    std::string_view start;
    if (end_line(st.carried, line_end, start)) {
      out.first_date.assign(first_date_of(plan, start));
      out.has_first_date = true;
      ++st.header_seen;
      if (plan.format != log_format::dos && !plan.line_numbers) {
        match_line_start(plan, st.carried, start, out.stamps);
      } else if (plan.format != log_format::dos) {
        match_line_start(plan, st.carried, start, st.carried_stamps);
        add_carried_stamps(st, out);
      }
    }
    st.carried = fresh_line(plan);
  } else if (!plan.line_numbers) {
    finish_log_line(plan, st.carried, line_end, out.stamps);
  } else {
    finish_log_line(plan, st.carried, line_end, st.carried_stamps);
    add_carried_stamps(st, out);
  }
  if (plan.line_numbers) clear_carried_text(st);
}

// Lays a block's stamps over the file's, and where line numbers are wanted
// their lines' numbers; their texts wait in `pending` while the block is
// held, so that an entry seen again in a later block held with it is copied
// once.
void add_block_stamps(const scan_plan& plan, stitch_state& st,
                      const pool_block& b, const block_scan& scan,
                      file_outcome& out) {
  add_results(out.stamps, scan.results);
  if (!plan.line_numbers) return;
  const std::vector<int>& touched = scan.results.touched;
  for (std::size_t i = 0; i < touched.size(); ++i) {
    int entry = touched[i];
    std::size_t e = static_cast<std::size_t>(entry);
    const placed_line& seen = scan.places_in_order[i];
    const line_place& at = seen.place;
    st.sightings->seen[e].line = st.line_feeds + at.line_feeds + 1;
    st.sightings->file[e] = st.file;
    pending_text& t = st.pending[e];
    if (t.begin == nullptr) st.pending_entries.push_back(entry);
    t = {b.bytes + at.begin, b.bytes + b.size, at.size};
    if (seen.text_at != no_text_copy)
      t.begin = scan.texts.data() + seen.text_at;
  }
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
void copy_pending(stitch_state& st) {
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
               find_file_end(t.begin, find_line_feed(t.begin, t.end)));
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
    add_text(st.carried_text, st.carried_truncated, st.carried_ended, from, z);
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

bool scan_pool_block(void* context, std::size_t block, const char* bytes,
                     std::size_t size, bool file_start) {
  block_scans& w = *static_cast<block_scans*>(context);
  block_scan& scan = w.scans[block];
  scan_block(*w.plan, bytes, size, file_start, scan);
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
    st.carried_text.reserve(max_sighting_text);
    st.pending.resize(entries);
    st.pending_entries.reserve(entries);
  }
  auto start_file = [&] {
    out.opened = true;
    out.read_error = out.has_first_date = false;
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
    if (plan.line_numbers) copy_pending(st);
  }
  stop_pool(sp);
  if (settings.decoders_peak != nullptr)
    *settings.decoders_peak = text.decoders_peak;
}
