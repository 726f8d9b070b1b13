#include "log_scanner.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "name_matcher.h"
#include "text_file.h"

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

// What every line of one file is matched with.
struct scan_plan {
  name_matcher names;
  modifier_search modifier;
  bool month_filter = false;
  int month_to_check = 0;
};

struct stamp_text {
  std::array<char, stamp_width> bytes;
  std::uint8_t size;
};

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

// One block of the file, with the results of the line carried into it and
// then of its region, the whole lines that a helper scans.
struct block {
  std::unique_ptr<char[]> bytes;  // left uninitialised: only reads fill it
  std::size_t region_begin = 0;
  std::size_t region_end = 0;
  scan_results results;
  bool ctrl_z = false;  // the file ends inside the region
  bool done = false;
};

// Blocks are read in turn into a ring; helpers scan them in any order, and
// their results are applied in file order as each block comes round again.
struct block_ring {
  std::vector<block> blocks;
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable finished;
  std::uint64_t queued = 0;
  std::uint64_t taken = 0;
  std::uint64_t applied = 0;
  bool closing = false;
  bool stopped = false;  // a Ctrl-Z ended the file in a block applied
  std::vector<std::thread> helpers;
};

scan_plan make_scan_plan(const run_state& rs, const entry_table& table) {
  scan_plan plan;
  plan.names = make_name_matcher(table);
  plan.modifier = make_modifier_search(rs.modifier);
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

void set_stamp(scan_results& out, int entry, std::string_view stamp) {
  stamp_text& s = out.stamps[static_cast<std::size_t>(entry)];
  std::memcpy(s.bytes.data(), stamp.data(), stamp.size());
  s.size = static_cast<std::uint8_t>(stamp.size());
  if (!out.is_set[static_cast<std::size_t>(entry)]) {
    out.is_set[static_cast<std::size_t>(entry)] = 1;
    out.touched.push_back(entry);
  }
}

bool stamp_counts(const scan_plan& plan, std::string_view stamp) {
  return !plan.month_filter || month_matches(stamp, plan.month_to_check);
}

// The line holds the modifier, `lowest` is the first entry whose name it
// holds, and its stamp passed the month test.
void give_stamp(const scan_plan& plan, scan_results& out,
                std::string_view stamp, int lowest) {
  set_stamp(out, lowest, stamp);
  // Deliberate: once a line has matched it is cut to its stamp for the
  // rest of the table, so a later entry matches only where its name and
  // the modifier lie within the stamp. Names made of date digits rely on it.
  if (stamp.find(plan.modifier.text) == std::string_view::npos) return;
  for_each_entry_in(plan.names, stamp, [&](int entry) {
    if (entry > lowest) set_stamp(out, entry, stamp);
  });
}

// A line whose text is [b, e), without carriage return or zero byte, then
// its line end if it has one.
void scan_clean_line(const scan_plan& plan, scan_results& out, const char* b,
                     const char* e, bool line_end, bool holds_modifier) {
  if (!holds_modifier && find_modifier(plan.modifier, b, e) == nullptr) return;
  std::array<char, stamp_width> bytes;
  std::size_t size = std::min<std::size_t>(stamp_width, e - b);
  std::memcpy(bytes.data(), b, size);
  // A line shorter than the stamp keeps its line end, on purpose: the
  // report then shows that entry's stamp on a line of its own.
  if (line_end && size < stamp_width) bytes[size++] = '\n';
  std::string_view stamp(bytes.data(), size);
  if (!stamp_counts(plan, stamp)) return;
  int lowest = plan.names.lowest[0];
  run_names(plan.names, 0, b, e, lowest);
  if (lowest != no_entry) give_stamp(plan, out, stamp, lowest);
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
        continue_modifier(plan.modifier, ls.modifier_matched, p, q);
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
    std::string_view stamp = start.substr(0, stamp_width);
    if (stamp_counts(plan, stamp)) give_stamp(plan, out, stamp, ls.lowest);
  }
  ls = fresh_line(plan);
}

// The first carriage return that joins text: one not at the end of a line.
const char* find_joining_cr(const char* p, const char* end) {
  while (p < end) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
    if (cr == nullptr) return end;
    const char* after = cr;
    while (after < end && *after == '\r') ++after;
    if (after < end && *after != '\n') return cr;
    p = after;
  }
  return end;
}

const char* find_byte(const char* p, const char* end, char c) {
  const char* at = static_cast<const char*>(std::memchr(p, c, end - p));
  return at != nullptr ? at : end;
}

// Scans whole lines, the last ending at end[-1], or at a Ctrl-Z in them.
// Only lines that hold the modifier, or a carriage return that could join
// one, are looked at; the rest are passed over at the speed of memchr.
// True when a Ctrl-Z ended the file.
bool scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out) {
  const char* z = find_byte(begin, end, ctrl_z);
  bool ended = z < end;
  end = z;
  const char* p = begin;
  const char* next_modifier = nullptr;  // each found when first needed
  const char* next_cr = nullptr;
  const char* next_zero = nullptr;
  while (p < end) {
    if (next_modifier == nullptr || next_modifier < p) {
      next_modifier = find_modifier(plan.modifier, p, end);
      if (next_modifier == nullptr) next_modifier = end;
    }
    if (next_cr == nullptr || next_cr < p) next_cr = find_joining_cr(p, end);
    const char* event = std::min(next_modifier, next_cr);
    if (event >= end) break;
    const char* b = event;
    while (b > p && b[-1] != '\n') --b;
    const char* nl = static_cast<const char*>(
        std::memchr(event, '\n', static_cast<std::size_t>(end - event)));
    const char* e = nl != nullptr ? nl : end;
    if (next_zero == nullptr || next_zero < b)
      next_zero = find_byte(b, end, '\0');
    if (next_cr < e || next_zero < e) {
      line_state ls = fresh_line(plan);
      feed_line(plan, ls, b, e);
      finish_log_line(plan, ls, nl != nullptr, out);
    } else {
      const char* t = e;
      while (t > b && t[-1] == '\r') --t;
      if (nl != nullptr || t > b)
        scan_clean_line(plan, out, b, t, nl != nullptr, next_modifier < e);
    }
    if (nl == nullptr) break;
    p = nl + 1;
  }
  return ended;
}

void scan_block(const scan_plan& plan, block& b) {
  b.ctrl_z = scan_region(plan, b.bytes.get() + b.region_begin,
                         b.bytes.get() + b.region_end, b.results);
}

void help(block_ring& ring, const scan_plan& plan) {
  std::unique_lock<std::mutex> hold(ring.lock);
  for (;;) {
    ring.work.wait(hold,
                   [&] { return ring.closing || ring.taken < ring.queued; });
    if (ring.taken == ring.queued) return;
    block& b = ring.blocks[ring.taken++ % ring.blocks.size()];
    hold.unlock();
    scan_block(plan, b);
    hold.lock();
    b.done = true;
    ring.finished.notify_all();
  }
}

void start_helpers(block_ring& ring, const scan_plan& plan, int helpers) {
  ring.blocks.resize(static_cast<std::size_t>(helpers) + 2);
  try {
    for (int i = 0; i < helpers; ++i)
      ring.helpers.emplace_back(help, std::ref(ring), std::cref(plan));
  } catch (const std::system_error&) {
    // Without threads the blocks are scanned as they are read.
  }
}

void stop_helpers(block_ring& ring) {
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.closing = true;
  }
  ring.work.notify_all();
  for (std::thread& t : ring.helpers) t.join();
  ring.helpers.clear();
}

void queue_block(block_ring& ring, const scan_plan& plan, block& b) {
  if (ring.helpers.empty()) {
    scan_block(plan, b);
    b.done = true;
    ++ring.queued;
    ++ring.taken;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ++ring.queued;
  }
  ring.work.notify_one();
}

// Waits for the oldest block not yet applied, then applies its results
// unless the file ended before it.
void apply_next_block(block_ring& ring, entry_table& table) {
  block& b = ring.blocks[ring.applied++ % ring.blocks.size()];
  {
    std::unique_lock<std::mutex> hold(ring.lock);
    ring.finished.wait(hold, [&] { return b.done; });
  }
  if (ring.stopped) return;
  for (int entry : b.results.touched) {
    const stamp_text& s = b.results.stamps[static_cast<std::size_t>(entry)];
    table.entry_results[entry].assign(s.bytes.data(), s.size);
  }
  if (b.ctrl_z) ring.stopped = true;
}

// The slot for block n, free once the block that held it is applied.
block& next_block(block_ring& ring, std::uint64_t n, entry_table& table,
                  std::size_t block_size) {
  std::size_t slots = ring.blocks.size();
  if (n - ring.applied >= slots) apply_next_block(ring, table);
  block& b = ring.blocks[n % slots];
  if (!b.bytes) b.bytes.reset(new char[block_size]);
  b.region_begin = b.region_end = 0;
  clear_results(b.results, table.entry_count);
  b.ctrl_z = b.done = false;
  return b;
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
  ring.blocks.resize(1);
  line_state carried = fresh_line(plan);
  int header_lines = 0;
  bool read_error = false;
  bool at_end = false;
  std::uint64_t n = 0;

  // The line in progress when a line end, Ctrl-Z or the end of the file
  // comes: one of the header's three, or a log line.
  auto end_carried = [&](bool line_end, scan_results& out) {
    if (header_lines < 3) {
      std::string_view start;
      if (end_line(carried, line_end, start)) {
        rs.first_date = std::string(start);
        ++header_lines;
      }
      carried = fresh_line(plan);
    } else {
      finish_log_line(plan, carried, line_end, out);
    }
  };

  while (!at_end && !ring.stopped) {
    // Small files need no helpers; a second block is worth them.
    if (n == 1 && helpers > 0) start_helpers(ring, plan, helpers);
    block& b = next_block(ring, n, table, block_size);
    if (ring.stopped) break;
    long got = p.read_file(handle, b.bytes.get(), block_size);
    if (got < 0) {
      read_error = true;
      break;
    }
    std::size_t size = static_cast<std::size_t>(got);
    const char* data = b.bytes.get();
    std::size_t pos = 0;
    if (size == 0) {
      at_end = true;
      if (carried.open) end_carried(false, b.results);
    }
    // The header and the line carried over from the last block, here in
    // turn; the whole lines that follow go to a helper.
    while (pos < size && (header_lines < 3 || carried.open)) {
      const char* from = data + pos;
      const char* stop = find_byte(from, data + size, '\n');
      const char* z = find_byte(from, stop, ctrl_z);
      if (z < stop) {
        feed_line(plan, carried, from, z);
        end_carried(false, b.results);
        at_end = true;
        break;
      }
      feed_line(plan, carried, from, stop);
      pos = static_cast<std::size_t>(stop - data);
      if (stop == data + size) break;
      end_carried(true, b.results);
      ++pos;
    }
    if (!at_end && pos < size) {
      std::size_t last = size;
      while (last > pos && data[last - 1] != '\n') --last;
      b.region_begin = pos;
      if (find_byte(data + last, data + size, ctrl_z) < data + size) {
        b.region_end = size;  // the region sees the Ctrl-Z for itself
        at_end = true;
      } else {
        b.region_end = last;
        feed_line(plan, carried, data + last, data + size);
      }
    }
    queue_block(ring, plan, b);
    ++n;
  }
  while (ring.applied < n) apply_next_block(ring, table);
  stop_helpers(ring);
  // A read error past a Ctrl-Z is past the end of the file.
  if (read_error && !ring.stopped)
    say(p, "Error reading log_file: %s\n", file.name.c_str());
  p.close_file(handle);
}

void scan_log_file(platform& p, run_state& rs, entry_table& table,
                   const found_file& file) {
  unsigned cores = std::thread::hardware_concurrency();
  int helpers = static_cast<int>(std::min(cores > 1 ? cores - 1 : 0, 4u));
  scan_log_file_in_blocks(p, rs, table, file, scan_block_size, helpers);
}
