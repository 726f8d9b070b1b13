#include "log_scanner.h"

#include <algorithm>
#include <cstring>

#include "dos_text.h"
#include "text_source.h"

void scan_region_after_header(const scan_plan& plan, const char* bytes,
                              int header_left, block_scan& out) {
  clear_results(out.results, plan.entry_count);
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
      if (plan.format != log_format::dos)
        match_line_start(plan, ls, start, out.results);
    }
    if (z < nl) {
      out.ctrl_z = true;
      return;
    }
    p = nl + 1;
  }
  out.region_begin = static_cast<std::size_t>(p - bytes);
  out.ctrl_z = scan_region(plan, p, end, out.results);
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
    clear_results(out.results, plan.entry_count);
    out.header_seen = 0;
    out.ctrl_z = out.ends_file = true;
    return;
  }
  scan_region_after_header(plan, bytes, at_file_start ? opening_lines(plan) : 0,
                           out);
  out.ends_file =
      out.ctrl_z || find_file_end(bytes + out.region_end, end) < end;
}

namespace {

// What the caller keeps from block to block of one file: the line in
// progress, which may be one of the header's lines.
struct stitch_state {
  line_state carried;
  int header_seen = 0;
};

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 file_outcome& out) {
  if (st.header_seen < opening_lines(plan)) {
    std::string_view start;
    if (end_line(st.carried, line_end, start)) {
      out.first_date.assign(first_date_of(plan, start));
      out.has_first_date = true;
      ++st.header_seen;
      if (plan.format != log_format::dos)
        match_line_start(plan, st.carried, start, out.stamps);
    }
    st.carried = fresh_line(plan);
    return;
  }
  finish_log_line(plan, st.carried, line_end, out.stamps);
}

// Feeds the carried line a piece that ends with its line end or holds
// none; false when a Ctrl-Z in it ended the file.
bool feed_piece(const scan_plan& plan, stitch_state& st, const char* from,
                const char* to, file_outcome& out) {
  bool line_end = from < to && to[-1] == '\n';
  const char* stop = to - line_end;
  const char* z = find_file_end(from, stop);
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
  add_results(out.stamps, scan.results);
  if (scan.ctrl_z) return;
  if (!feed_piece(plan, st, data + scan.region_end, data + b.size, out)) return;
  if (b.read_error) {
    out.read_error = true;  // the line in progress is dropped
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

void add_block_scan(void* context, std::size_t block) {
  block_scans& w = *static_cast<block_scans*>(context);
  if (w.scans.size() <= block) w.scans.resize(block + 1);
  // Made here, on the caller's thread: the helpers then never allocate.
  scan_results& r = w.scans[block].results;
  clear_results(r, w.plan->entry_count);
  r.touched.reserve(static_cast<std::size_t>(w.plan->entry_count));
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
                    const log_source& source) {
  block_scans w;
  w.plan = &plan;
  w.reads_as_empty = settings.reads_as_empty;
  block_work work;
  work.context = &w;
  std::size_t entries = static_cast<std::size_t>(plan.entry_count);
  work.bytes_per_block =
      sizeof(block_scan) + entries * (sizeof(stamp_text) + 1 + sizeof(int));
  work.add_block = add_block_scan;
  work.wants_file = wants_log;
  work.work_on = scan_pool_block;
  // Declared first: the pool closes its files through it as it stops.
  text_source text;
  start_text_source(
      text, source, std::min(opening_block_most, settings.block_size),
      settings.decoders_most > 0 ? settings.decoders_most
                                 : decoders_for_threads(settings.threads));
  scan_pool sp;
  start_pool(sp, p, text.source, files, settings, work);
  file_outcome out;
  stitch_state st;
  std::vector<pool_block*> held;
  std::size_t f = 0;
  std::uint64_t n = 0;  // the block wanted next
  auto start_file = [&] {
    out.opened = true;
    out.read_error = out.has_first_date = false;
    clear_results(out.stamps, plan.entry_count);
    st.carried = fresh_line(plan);
    st.header_seen = 0;
  };
  start_file();
  while (f < file_count(files)) {
    next_blocks(sp, held, f, n);
    for (pool_block* b : held) {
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
  }
  stop_pool(sp);
  if (settings.decoders_peak != nullptr)
    *settings.decoders_peak = text.decoders_peak;
}
