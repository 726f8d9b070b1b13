#include "log_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "log_stitch.h"
#include "text_source.h"

namespace {

// The work the pool runs on every block, and the state it leaves for the
// caller, one per block of the pool.
struct block_scans {
  const scan_plan* plan = nullptr;
  std::size_t large_size = 0;  ///< of the blocks after a file's opening one
  const file_info* reads_as_empty = nullptr;
  std::vector<block_scan> scans;
  /// A file that one thread read whole, in one block or two, is joined
  /// there: its outcome then waits with its last block.
  std::vector<file_outcome> outcomes;  ///< of the blocks that join
  /// Where a large block keeps only its edges: their room, per block.
  std::vector<std::vector<char>> edges;
  /// 1 + the file whose opening block held all its header lines: no later
  /// block of it is scanned again for them, so its bytes may go.
  std::atomic<std::size_t> header_done{0};
};

// Room for the ends of the two lines a block's edges cut: lines longer than
// this keep their block's buffer.
constexpr std::size_t edge_room = 2048;

void start_outcome(const scan_plan& plan, file_outcome& out) {
  out.opened = true;
  out.read_error = out.has_first_date = out.has_first_time = false;
  out.has_modified = false;
  out.error = 0;
  out.packed = false;
  clear_results(out.stamps, plan);
}

void add_block_scan(void* context, std::size_t block, std::size_t size,
                    bool joins) {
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
  }
  if (!w.plan->line_numbers && size >= w.large_size) {
    if (w.edges.size() <= block) w.edges.resize(block + 1);
    w.edges[block].resize(edge_room);
  }
  if (joins) {
    if (w.outcomes.size() <= block) w.outcomes.resize(block + 1);
    file_outcome& out = w.outcomes[block];
    start_outcome(*w.plan, out);
    if (w.plan->times)
      out.packed_times.resize(static_cast<std::size_t>(w.plan->entry_count));
    if (w.plan->line_numbers) {
      out.stamps.lines.places.resize(
          static_cast<std::size_t>(w.plan->entry_count));
      out.kept_texts.reserve(2 * max_sighting_text);
      out.carried_text.reserve(max_sighting_text);
    }
  }
}

void drop_block_scan(void* context, std::size_t block) {
  block_scans& w = *static_cast<block_scans*>(context);
  w.scans[block] = block_scan{};
  if (block < w.outcomes.size()) w.outcomes[block] = file_outcome{};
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
  if (b.number == 0 && scan.header_seen >= opening_lines(*w.plan))
    w.header_done.store(b.file + 1, std::memory_order_release);
  return scan.ends_file;
}

// The caller joins a block's head to the line before it and its tail to
// the line after; the whole lines between are done with once scanned.
bool keep_block_edges(void* context, pool_block& b) {
  block_scans& w = *static_cast<block_scans*>(context);
  if (w.header_done.load(std::memory_order_acquire) != b.file + 1 ||
      b.index >= w.edges.size())
    return false;
  block_scan& scan = w.scans[b.index];
  std::vector<char>& room = w.edges[b.index];
  std::size_t head = scan.head_end;
  std::size_t tail = b.size - scan.region_end;
  if (room.empty() || head > scan.region_end || head + tail > room.size())
    return false;
  std::memcpy(room.data(), b.bytes, head);
  std::memcpy(room.data() + head, b.bytes + scan.region_end, tail);
  scan.region_begin = scan.region_end = head;
  b.bytes = room.data();
  b.size = head + tail;
  return true;
}

// Another thread wrote a joined outcome: what the caller reads of it is
// asked for at once, before it is handed on, each line a wait otherwise.
void ask_for_outcome(const file_outcome& out) {
  auto ask = [](const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at);
  };
  std::size_t touched = out.stamps.touched.size();
  ask(out.stamps.touched.data(), touched * sizeof(int));
  ask(out.stamps.stamps.data(), touched * stamp_head_room);
  if (!out.stamps.lines.places.empty())
    ask(out.stamps.lines.places.data(), touched * sizeof(line_place));
  if (!out.packed_times.empty())
    ask(out.packed_times.data(), touched * sizeof(line_time));
}

// The joined file's stamps laid out in the order of its touched entries,
// in `spare`, a table of stamps as large that is read and done with; the
// two then change places, so that nothing is allocated.
void pack_outcome(const scan_plan& plan, file_outcome& out,
                  std::vector<char>& spare, std::vector<line_place>& places) {
  scan_results& r = out.stamps;
  for (std::size_t i = 0; i < r.touched.size(); ++i)
    copy_slot(r.stamps.data(), static_cast<std::size_t>(r.touched[i]),
              spare.data(), i, r.stamp_room, r.tail_part);
  if (plan.times)
    for (std::size_t i = 0; i < r.touched.size(); ++i)
      out.packed_times[i] = r.times[static_cast<std::size_t>(r.touched[i])];
  if (plan.line_numbers) {
    for (std::size_t i = 0; i < r.touched.size(); ++i)
      places[i] = r.lines.places[static_cast<std::size_t>(r.touched[i])];
    r.lines.places.swap(places);
  }
  r.stamps.swap(spare);
  out.packed = true;
}

// A file read whole by one thread is joined there, as the caller would
// have: the caller then only hands the outcome on.
void join_pool_file(void* context, pool_block& first, pool_block& last) {
  block_scans& w = *static_cast<block_scans*>(context);
  file_outcome& out = w.outcomes[last.index];
  start_outcome(*w.plan, out);
  stitch_state st;
  start_stitch(*w.plan, st);
  st.file = first.file;
  if (w.plan->line_numbers) {
    // The outcome's room, made on the caller's thread: nothing allocated.
    st.joined = true;
    st.carried_text.swap(out.carried_text);
    st.carried_text.clear();
    out.kept_texts.clear();
  }
  stitch_block(*w.plan, st, first, w.scans[first.index], out);
  if (&last != &first) {
    st.joined_offset = first.size;
    stitch_block(*w.plan, st, last, w.scans[last.index], out);
  }
  if (w.plan->line_numbers) st.carried_text.swap(out.carried_text);
  // The last block's own stamps and places are laid over the outcome's by
  // now.
  scan_results& spare = w.scans[last.index].results;
  pack_outcome(*w.plan, out, spare.stamps, spare.lines.places);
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
    work.bytes_per_block += entries * 2 * sizeof(line_place);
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
  work.drop_block = drop_block_scan;
  if (!plan.line_numbers) {
    work.keep_edges = keep_block_edges;
    work.edge_room = edge_room;
  }
  work.join_file = join_pool_file;
  // The outcome a block holds for a file joined; blocks not much larger
  // than it, as a set of small files has with many names, go without.
  // In auto its times twice: by entry, and in order for the caller; where
  // line numbers are wanted, the places and the carried lines' texts.
  work.bytes_per_join = sizeof(file_outcome) +
                        entries * (plan.stamp_room + 1 + sizeof(int) +
                                   (plan.times ? 2 * sizeof(line_time) : 0));
  if (plan.line_numbers)
    work.bytes_per_join +=
        entries * sizeof(line_place) + 3 * (max_sighting_text + 1);
  work.join_least = 2 * work.bytes_per_join;
  work.beside_grows = plan.line_numbers;
  // Declared first: the pool closes its files through it as it stops.
  text_source text;
  start_text_source(
      text, source, std::min(opening_block_most, settings.block_size),
      settings.decoders_most > 0 ? settings.decoders_most
                                 : decoders_for_threads(settings.threads));
  text.decoders_fail = settings.decoders_fail;
  scan_settings pool_settings = settings;
  if (names_look_compressed(files)) {
    pool_settings.compressed_decoders = text.decoders_most;
    pool_settings.decoder_size = gzip_reader_size();
    make_decoders_ahead(text);
  }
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
    for (const sighting& s : sightings->seen)
      st.text_bytes += text_memory(s.text);
  }
  // The line each entry was last seen in is kept for the run, up to
  // max_sighting_text bytes of it: as those texts grow, the blocks give way.
  auto note_memory = [&] {
    sp.memory_beside = entries * sizeof(sighting) + st.text_bytes +
                       st.carried_text.capacity();
  };
  if (plan.line_numbers) note_memory();
  auto start_file = [&] {
    start_outcome(plan, out);
    start_stitch(plan, st);
    st.file = f;
  };
  start_file();
  bool joined = false;  // the file's outcome waits with its last block
  const pool_block* first = nullptr;  // of the file
  while (f < file_count(files)) {
    next_blocks(sp, held, f, n);
    for (std::size_t k = 0; k < held.size(); ++k) {
      pool_block* b = held[k];
      if (plan.line_numbers && k + 1 < held.size())
        ask_for_lines(w.scans[held[k + 1]->index]);
      if (b->number == 0 && b->opened && started) started(f);
      if (b->number == 0) {
        joined = b->joined;
        first = b;
      }
      // A file ends in the block its thread found the end in: the end of
      // the bytes, a read error or a Ctrl-Z.
      if (!joined) stitch_block(plan, st, *b, w.scans[b->index], out);
      if (!b->at_end) {
        ++n;
        continue;
      }
      if (joined) {
        ask_for_outcome(w.outcomes[b->index]);
        if (plan.line_numbers)
          add_joined_sightings(plan, st, *first, *b, w.outcomes[b->index]);
      }
      done(f++, joined ? w.outcomes[b->index] : out);
      joined = false;
      n = 0;
      start_file();
    }
    if (plan.line_numbers) {
      copy_pending(st, plan.format != log_format::dos);
      note_memory();
    }
  }
  stop_pool(sp);
  if (settings.decoders_peak != nullptr)
    *settings.decoders_peak = text.decoders_peak;
}
