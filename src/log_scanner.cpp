#include "log_scanner.h"

namespace {

// What the caller keeps from block to block of one file: the line in
// progress, which may be one of the header's lines.
struct stitch_state {
  line_state carried;
  int header_seen = 0;
};

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 file_outcome& out) {
  if (st.header_seen < header_lines) {
    std::string_view start;
    if (end_line(st.carried, line_end, start)) {
      out.first_date.assign(start);
      out.has_first_date = true;
      ++st.header_seen;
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
  const char* z = find_ctrl_z(from, stop);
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
                  file_outcome& out) {
  if (!b.opened) {
    out.opened = false;
    return;
  }
  const char* data = b.bytes;
  block_scan& scan = b.scan;
  if (!feed_piece(plan, st, data, data + scan.head_end, out)) return;
  // The block's thread took the header to be over; a header line that
  // fills whole blocks proves it wrong, rarely.
  if (b.number > 0 && st.header_seen < header_lines)
    scan_region_after_header(plan, data, header_lines - st.header_seen, scan);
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

}  // namespace

void scan_log_files(platform& p, const scan_plan& plan, const file_list& files,
                    const scan_settings& settings,
                    const outcome_handler& done) {
  scan_pool sp;
  start_pool(sp, p, plan, files, settings);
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
      stitch_block(plan, st, *b, out);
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
}
