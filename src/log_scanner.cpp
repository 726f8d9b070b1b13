#include "log_scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "name_matcher.h"
#include "text_file.h"
#include "text_search.h"

static void skip_white_space(std::string_view text, std::size_t& i) {
  while (i < text.size() && is_white_space(text[i])) ++i;
}

// Reads an optionally signed decimal number at its full value; false when
// no digit follows. The texts read are stamps, so it cannot overflow.
static bool read_number(std::string_view text, std::size_t& i,
                        long long& value) {
  skip_white_space(text, i);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  std::size_t first_digit = i;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    value = value * 10 + (text[i++] - '0');
  if (negative) value = -value;
  return i > first_digit;
}

bool month_matches(std::string_view text, int month_to_check) {
  std::size_t i = 0;
  long long day = 0;
  long long month = 0;
  if (!read_number(text, i, day)) return false;
  if (i >= text.size() || text[i] != '/') return false;
  ++i;
  if (!read_number(text, i, month)) return false;
  return month == month_to_check;
}

namespace {

constexpr std::size_t cache_line = 64;
// What the blocks and the automaton may hold together, beyond the program
// itself: with any config a run stays within 16 MiB.
constexpr std::size_t scan_memory = 11 << 20;

// What every line of one file is matched with.
struct scan_plan {
  name_matcher names;
  text_search modifier;
  bool month_filter = false;
  int month_to_check = 0;
};

struct stamp_text {
  std::array<char, stamp_width> bytes;
  std::uint8_t size;
};

std::string_view view(const stamp_text& s) { return {s.bytes.data(), s.size}; }

// The stamp of a line whose text starts at `text`: its first 14
// characters, or all of a shorter line with its line end, if it has one.
// A short line keeps its line end on purpose: the report then shows that
// entry's stamp on a line of its own.
stamp_text make_stamp(const char* text, std::size_t size, bool line_end) {
  stamp_text s;
  if (size >= stamp_width) {
    std::memcpy(s.bytes.data(), text, stamp_width);
    s.size = stamp_width;
    return s;
  }
  std::memcpy(s.bytes.data(), text, size);
  if (line_end) s.bytes[size++] = '\n';
  s.size = static_cast<std::uint8_t>(size);
  return s;
}

// The stamps that one stretch of the file gave, last one per entry.
struct scan_results {
  std::vector<stamp_text> stamps;
  std::vector<char> is_set;
  std::vector<int> touched;
};

// A line read so far: only what matching needs, never its whole text.
struct line_state {
  bool open = false;        // a byte of it was read, a CR perhaps
  bool started = false;     // a byte other than CR: the line exists
  bool text_ended = false;  // a zero byte ended its text
  std::size_t prefix_size = 0;
  std::array<char, first_date_width> prefix{};
  std::uint32_t name_state = 0;
  int lowest = no_entry;
  std::size_t modifier_matched = 0;
};

// One block of the file. Helpers read blocks in turn and scan the whole
// lines in each; the caller then stitches the lines that cross block edges
// and applies every result in file order.
struct block {
  std::unique_ptr<char[]> storage;  // left uninitialised: only reads fill it
  char* bytes = nullptr;            // within storage, on a cache line
  std::uint64_t number = 0;         // which block of the file it holds
  long got = 0;                     // what the read returned
  std::size_t head_end = 0;         // the first line end, or got: no line end
  std::size_t region_begin = 0;     // the whole lines after it
  std::size_t region_end = 0;
  scan_results results;  // what the region gave
  bool ctrl_z = false;   // the file ends inside the region
  bool done = false;     // scanned
  bool stitched = true;  // applied, so its helper may read into it again
};

// Each helper reads into a block of its own, which stays in its cache.
struct block_ring {
  std::vector<block> blocks;  // one a helper
  platform* p = nullptr;
  int handle = -1;
  std::size_t block_size = 0;
  int entry_count = 0;
  std::mutex read_lock;  // one read at a time, so blocks come in file order
  std::uint64_t next_read = 0;            // under read_lock
  std::atomic<bool> reading_done{false};  // the end, an error or a Ctrl-Z
  std::mutex lock;  // over the blocks' number, done and stitched
  std::condition_variable finished;
  std::condition_variable free;
  bool closing = false;  // under lock
  std::vector<std::thread> helpers;
};

scan_plan make_scan_plan(const run_state& rs, const entry_table& table) {
  scan_plan plan;
  plan.names = make_name_matcher(table);
  plan.modifier = make_text_search(rs.modifier);
  plan.month_filter = rs.month_filter;
  plan.month_to_check = rs.month_to_check;
  return plan;
}

line_state fresh_line(const scan_plan& plan) {
  line_state ls;
  ls.lowest = plan.names.lowest[0];  // empty names occur in every line
  return ls;
}

void clear_results(scan_results& out, int entry_count) {
  out.stamps.resize(static_cast<std::size_t>(entry_count));
  out.is_set.assign(static_cast<std::size_t>(entry_count), 0);
  out.touched.clear();
}

// Marks the entry's stamp as set; the caller writes it.
stamp_text& stamp_slot(scan_results& out, int entry) {
  if (!out.is_set[static_cast<std::size_t>(entry)]) {
    out.is_set[static_cast<std::size_t>(entry)] = 1;
    out.touched.push_back(entry);
  }
  return out.stamps[static_cast<std::size_t>(entry)];
}

void set_stamp(scan_results& out, int entry, const stamp_text& stamp) {
  stamp_slot(out, entry) = stamp;
}

bool stamp_counts(const scan_plan& plan, const stamp_text& stamp) {
  return !plan.month_filter || month_matches(view(stamp), plan.month_to_check);
}

// The stamp's text, `stamp`, has gone to `lowest`, the first entry whose
// name the line holds; the entries after it that it also goes to.
void share_stamp(const scan_plan& plan, scan_results& out,
                 std::string_view stamp, int lowest) {
  // Deliberate: once a line has matched it is cut to its stamp for the
  // rest of the table, so a later entry matches only where its name and
  // the modifier lie within the stamp. Names made of date digits rely on it.
  if (stamp.find(plan.modifier.text) == std::string_view::npos) return;
  for_each_entry_in(plan.names, stamp, [&](int entry) {
    if (entry > lowest) set_stamp(out, entry, out.stamps[lowest]);
  });
}

// The line holds the modifier, `lowest` is the first entry whose name it
// holds, and its stamp passed the month test.
void give_stamp(const scan_plan& plan, scan_results& out,
                const stamp_text& stamp, int lowest) {
  set_stamp(out, lowest, stamp);
  share_stamp(plan, out, view(stamp), lowest);
}

// A line whose text is [b, e), without carriage return or zero byte,
// holding the modifier and passing the month test, then its line end if it
// has one; `lowest` is the first entry whose name it holds.
void scan_clean_line(const scan_plan& plan, scan_results& out, const char* b,
                     const char* e, bool line_end, int lowest) {
  std::size_t size = static_cast<std::size_t>(e - b);
  if (lowest == no_entry) return;
  if (size < stamp_width) {
    give_stamp(plan, out, make_stamp(b, size, line_end), lowest);
    return;
  }
  // Written in place, not copied: a copy read back at once waits for the
  // stores that made it, which cost as much as the rest of the line.
  stamp_text& stamp = stamp_slot(out, lowest);
  std::memcpy(stamp.bytes.data(), b, stamp_width);
  stamp.size = stamp_width;
  share_stamp(plan, out, std::string_view(b, stamp_width), lowest);
}

// Bytes of a line's text, without carriage return, zero byte or line end.
void feed_text(const scan_plan& plan, line_state& ls, const char* p,
               const char* q) {
  ls.started = true;
  std::size_t room = first_date_width - ls.prefix_size;
  std::size_t take = std::min<std::size_t>(room, q - p);
  std::memcpy(ls.prefix.data() + ls.prefix_size, p, take);
  ls.prefix_size += take;
  ls.name_state = run_names(plan.names, ls.name_state, p, q, ls.lowest);
  if (ls.modifier_matched < plan.modifier.text.size())
    ls.modifier_matched =
        continue_text(plan.modifier, ls.modifier_matched, p, q);
}

// A piece of a line: any bytes but the line end and Ctrl-Z.
void feed_line(const scan_plan& plan, line_state& ls, const char* p,
               const char* q) {
  if (p < q) ls.open = true;
  while (p < q && !ls.text_ended) {
    const char* stop = p;
    while (stop < q && *stop != '\r' && *stop != '\0') ++stop;
    if (stop > p) feed_text(plan, ls, p, stop);
    if (stop == q) break;
    if (*stop == '\0') ls.started = ls.text_ended = true;
    p = stop + 1;
  }
}

// The line's first characters, its line end counted; empty when the line
// does not exist (nothing but carriage returns before a Ctrl-Z or the end).
bool end_line(line_state& ls, bool line_end, std::string_view& start) {
  if (line_end && !ls.text_ended && ls.prefix_size < first_date_width)
    ls.prefix[ls.prefix_size++] = '\n';
  start = std::string_view(ls.prefix.data(), ls.prefix_size);
  return ls.started || line_end;
}

void finish_log_line(const scan_plan& plan, line_state& ls, bool line_end,
                     scan_results& out) {
  std::string_view start;
  if (end_line(ls, line_end, start) &&
      ls.modifier_matched == plan.modifier.text.size() &&
      ls.lowest != no_entry) {
    // The prefix already holds the line end where it belongs.
    stamp_text stamp = make_stamp(start.data(), start.size(), false);
    if (stamp_counts(plan, stamp)) give_stamp(plan, out, stamp, ls.lowest);
  }
  ls = fresh_line(plan);
}

const char* find_byte(const char* p, const char* end, char c) {
  if (p >= end) return end;
  const char* at = static_cast<const char*>(std::memchr(p, c, end - p));
  return at != nullptr ? at : end;
}

// A line of a region that the sweep stopped in, and what the stops showed.
struct event_line {
  const char* begin = nullptr;
  const char* end = nullptr;  // its line feed, or where a Ctrl-Z ended it
  bool line_end = false;
  bool holds_modifier = false;
  bool lone_cr = false;
  bool zero = false;
};

// Clean lines are scanned two at a time, so that the automaton runs over
// both side by side; `waiting` holds the first until the second comes.
void scan_waiting(const scan_plan& plan, event_line& waiting,
                  scan_results& out) {
  if (waiting.begin == nullptr) return;
  scan_clean_line(plan, out, waiting.begin, waiting.end, waiting.line_end,
                  lowest_entry_in(plan.names, waiting.begin, waiting.end));
  waiting.begin = nullptr;
}

void scan_event_line(const scan_plan& plan, event_line line,
                     event_line& waiting, scan_results& out) {
  const char* b = line.begin;
  const char* e = line.end;
  if (line.lone_cr || (line.zero && line.holds_modifier)) {
    // A carriage return inside a line joins the text around it once it is
    // dropped, and a zero byte ends the text: such lines, rare, are fed
    // piece by piece.
    scan_waiting(plan, waiting, out);
    line_state ls = fresh_line(plan);
    feed_line(plan, ls, b, e);
    finish_log_line(plan, ls, line.line_end, out);
    return;
  }
  if (!line.holds_modifier) return;
  while (e > b && e[-1] == '\r') --e;
  if (!line.line_end && e == b) return;
  if (plan.month_filter &&
      !stamp_counts(
          plan, make_stamp(b, static_cast<std::size_t>(e - b), line.line_end)))
    return;
  line.end = e;
  if (waiting.begin == nullptr) {
    waiting = line;
    return;
  }
  const char* begins[2] = {waiting.begin, line.begin};
  const char* ends[2] = {waiting.end, line.end};
  int lowest[2];
  lowest_entries_in(plan.names, begins, ends, lowest);
  scan_clean_line(plan, out, waiting.begin, waiting.end, waiting.line_end,
                  lowest[0]);
  scan_clean_line(plan, out, line.begin, line.end, line.line_end, lowest[1]);
  waiting.begin = nullptr;
}

// Scans whole lines, the last ending at end[-1], or at a Ctrl-Z in them.
// One sweep stops where the modifier may start, at carriage returns inside
// lines, zero bytes and a Ctrl-Z; only the lines it stops in are looked at.
// True when a Ctrl-Z ended the file.
bool scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out) {
  const text_search& modifier = plan.modifier;
  if (!modifier.fits_in_a_line) return find_byte(begin, end, ctrl_z) < end;
  const char* done = begin;  // the lines before it are scanned
  event_line line;
  event_line waiting;
  for (const char* from = begin;;) {
    const char* x = find_line_event(modifier, from, end);
    if (line.begin != nullptr && (x > line.end || x == end)) {
      scan_event_line(plan, line, waiting, out);
      done = line.end + 1;
      line.begin = nullptr;
    }
    if (x == end) {
      scan_waiting(plan, waiting, out);
      return false;
    }
    if (line.begin == nullptr) {
      const char* lf = find_last_line_end(done, x);
      line.begin = lf != nullptr ? lf + 1 : done;
      line.end = find_byte(x, end, '\n');
      line.line_end = line.end < end;
      line.holds_modifier = modifier.text.empty();
      line.lone_cr = line.zero = false;
    }
    if (*x == ctrl_z) {
      line.end = x;
      line.line_end = false;
      scan_event_line(plan, line, waiting, out);
      scan_waiting(plan, waiting, out);
      return true;
    }
    if (*x == '\0') {
      line.zero = true;
    } else if (*x == '\r') {
      line.lone_cr = true;
    } else if (!line.holds_modifier && std::memcmp(x, modifier.text.data(),
                                                   modifier.text.size()) == 0) {
      line.holds_modifier = true;
    }
    from = x + 1;
  }
}

void read_block(block_ring& ring, block& b) {
  if (!b.storage) {
    // The system copies into a buffer on a cache-line boundary several
    // times faster than into one a few bytes off it.
    std::size_t room = ring.block_size + cache_line;
    b.storage.reset(new char[room]);
    void* at = b.storage.get();
    b.bytes =
        static_cast<char*>(std::align(cache_line, ring.block_size, at, room));
  }
  b.got = ring.p->read_file(ring.handle, b.bytes, ring.block_size);
  if (b.got <= 0) ring.reading_done = true;
}

// Finds the whole lines of a block after `from` and scans them.
void scan_block(const scan_plan& plan, block& b, std::size_t from,
                int entry_count) {
  clear_results(b.results, entry_count);
  b.ctrl_z = false;
  std::size_t size = b.got > 0 ? static_cast<std::size_t>(b.got) : 0;
  const char* data = b.bytes;
  b.head_end = static_cast<std::size_t>(
      find_byte(data + from, data + size, '\n') - data);
  b.region_begin = b.region_end = size;
  if (b.head_end == size) return;
  std::size_t last = size;
  while (data[last - 1] != '\n') --last;
  b.region_begin = b.head_end + 1;
  b.region_end = last;
  b.ctrl_z =
      scan_region(plan, data + b.region_begin, data + b.region_end, b.results);
}

void help(block_ring& ring, const scan_plan& plan, block& b) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(ring.lock);
      ring.free.wait(hold, [&] { return ring.closing || b.stitched; });
      if (ring.closing) return;
    }
    std::unique_lock<std::mutex> reading(ring.read_lock);
    if (ring.reading_done) return;
    {
      std::lock_guard<std::mutex> hold(ring.lock);
      b.number = ring.next_read++;
      b.done = b.stitched = false;
    }
    read_block(ring, b);
    reading.unlock();
    scan_block(plan, b, 0, ring.entry_count);
    {
      std::lock_guard<std::mutex> hold(ring.lock);
      b.done = true;
    }
    ring.finished.notify_all();
  }
}

void start_helpers(block_ring& ring, const scan_plan& plan, int helpers,
                   std::uint64_t next) {
  ring.blocks.resize(static_cast<std::size_t>(helpers));
  ring.next_read = next;
  try {
    for (block& b : ring.blocks)
      ring.helpers.emplace_back(help, std::ref(ring), std::cref(plan),
                                std::ref(b));
  } catch (const std::system_error&) {
    // With fewer helpers, or none, the caller reads and scans blocks itself.
  }
}

void stop_helpers(block_ring& ring) {
  ring.reading_done = true;
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.closing = true;
  }
  ring.free.notify_all();
  for (std::thread& t : ring.helpers) t.join();
  ring.helpers.clear();
}

// Block n of the file, once the helper that read it has scanned it.
block& scanned_block(block_ring& ring, std::uint64_t n) {
  std::unique_lock<std::mutex> hold(ring.lock);
  block* found = nullptr;
  ring.finished.wait(hold, [&] {
    for (block& b : ring.blocks)
      if (!b.stitched && b.done && b.number == n) found = &b;
    return found != nullptr;
  });
  return *found;
}

void block_stitched(block_ring& ring, block& b) {
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    b.stitched = true;
  }
  ring.free.notify_all();
}

void apply_results(const scan_results& results, entry_table& table) {
  for (int entry : results.touched) {
    const stamp_text& s = results.stamps[static_cast<std::size_t>(entry)];
    table.entry_results[entry].assign(s.bytes.data(), s.size);
  }
}

// What the caller keeps from block to block: the line in progress, which
// may be one of the header's three lines, and how the file ended.
struct stitch_state {
  line_state carried;
  int header_lines = 0;
  bool read_error = false;
  scan_results line_results;  // of the carried line, applied at once
};

void end_carried(const scan_plan& plan, stitch_state& st, bool line_end,
                 run_state& rs, entry_table& table) {
  if (st.header_lines < 3) {
    std::string_view start;
    if (end_line(st.carried, line_end, start)) {
      rs.first_date = std::string(start);
      ++st.header_lines;
    }
    st.carried = fresh_line(plan);
    return;
  }
  clear_results(st.line_results, table.entry_count);
  finish_log_line(plan, st.carried, line_end, st.line_results);
  apply_results(st.line_results, table);
}

// Feeds the carried line a piece that ends with its line end or holds
// none; false when a Ctrl-Z in it ended the file.
bool feed_piece(const scan_plan& plan, stitch_state& st, const char* from,
                const char* to, run_state& rs, entry_table& table) {
  bool line_end = from < to && to[-1] == '\n';
  const char* stop = to - line_end;
  const char* z = find_byte(from, stop, ctrl_z);
  feed_line(plan, st.carried, from, z);
  if (z < stop)
    end_carried(plan, st, false, rs, table);
  else if (line_end)
    end_carried(plan, st, true, rs, table);
  return z == stop;
}

// The header's lines, one at a time; where they end, or nullptr when a
// Ctrl-Z ended the file.
const char* feed_header(const scan_plan& plan, stitch_state& st,
                        const char* from, const char* to, run_state& rs,
                        entry_table& table) {
  while (from < to && st.header_lines < 3) {
    const char* stop = find_byte(from, to, '\n');
    if (stop < to) ++stop;
    if (!feed_piece(plan, st, from, stop, rs, table)) return nullptr;
    from = stop;
  }
  return from;
}

// Applies one block in file order, from `from` on: the line carried into
// it, its region's results, and the start of the line it carries on.
// False once the file has ended.
bool stitch_block(const scan_plan& plan, stitch_state& st, const block& b,
                  std::size_t from, run_state& rs, entry_table& table) {
  if (b.got < 0) {
    st.read_error = true;  // the line in progress is dropped
    return false;
  }
  if (b.got == 0) {
    if (st.carried.open) end_carried(plan, st, false, rs, table);
    return false;
  }
  std::size_t size = static_cast<std::size_t>(b.got);
  const char* data = b.bytes;
  std::size_t head = b.head_end < size ? b.head_end + 1 : size;
  if (!feed_piece(plan, st, data + from, data + head, rs, table)) return false;
  if (b.head_end == size) return true;
  apply_results(b.results, table);
  if (b.ctrl_z) return false;
  return feed_piece(plan, st, data + b.region_end, data + size, rs, table);
}

}  // namespace

void scan_log_file_in_blocks(platform& p, run_state& rs, entry_table& table,
                             const found_file& file, std::size_t block_size,
                             int helpers) {
  int handle = p.open_file(file.path, open_mode::read);
  if (handle < 0) {
    say(p, "Cannot open log_file: %s\n", file.name.c_str());
    return;
  }
  say(p, "Reading %s%c%s...\n", rs.log_path.c_str(), p.separator(),
      file.name.c_str());

  scan_plan plan = make_scan_plan(rs, table);
  block_ring ring;
  block own;  // for the header, and for every block when there are no helpers
  ring.p = &p;
  ring.handle = handle;
  ring.block_size = block_size;
  ring.entry_count = table.entry_count;
  stitch_state st;
  st.carried = fresh_line(plan);
  clear_results(st.line_results, table.entry_count);

  // The header is read here, line by line; the block it ends in is then
  // finished here too, and helpers take the blocks after it.
  bool going = true;
  std::uint64_t n = 0;
  while (going && st.header_lines < 3) {
    block& b = own;
    read_block(ring, b);
    if (b.got <= 0) {
      going = stitch_block(plan, st, b, 0, rs, table);
      break;
    }
    const char* data = b.bytes;
    const char* rest = feed_header(plan, st, data, data + b.got, rs, table);
    ++n;
    if (rest == nullptr) going = false;
    if (!going || st.header_lines < 3) continue;
    std::size_t from = static_cast<std::size_t>(rest - data);
    scan_block(plan, b, from, table.entry_count);
    going = stitch_block(plan, st, b, from, rs, table);
  }
  // A file that ended within the header's block needs no helpers.
  std::size_t fit =
      (scan_memory - std::min(scan_memory, matcher_size(plan.names))) /
      block_size;
  helpers = static_cast<int>(std::min<std::size_t>(helpers, fit));
  if (going && helpers > 0 && own.got == static_cast<long>(block_size)) {
    own.storage.reset();
    start_helpers(ring, plan, helpers, n);
  }
  for (; going; ++n) {
    block* b = &own;
    if (ring.helpers.empty()) {
      read_block(ring, own);
      scan_block(plan, own, 0, table.entry_count);
    } else {
      b = &scanned_block(ring, n);
    }
    going = stitch_block(plan, st, *b, 0, rs, table);
    block_stitched(ring, *b);
  }
  stop_helpers(ring);
  if (st.read_error) say(p, "Error reading log_file: %s\n", file.name.c_str());
  p.close_file(handle);
}

void scan_log_file(platform& p, run_state& rs, entry_table& table,
                   const found_file& file) {
  // Ten helpers keep pace with reading from the page cache even where
  // every line matches; fewer where a large automaton leaves less room.
  unsigned cores = std::thread::hardware_concurrency();
  int helpers = static_cast<int>(std::min(cores > 1 ? cores - 1 : 0, 10u));
  scan_log_file_in_blocks(p, rs, table, file, scan_block_size, helpers);
}
