#include "line_rules.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dos_text.h"

scan_plan make_scan_plan(const run_state& rs, const entry_table& table) {
  scan_plan plan;
  plan.names =
      make_name_matcher(table, {rs.options.ignore_case, rs.options.word});
  plan.modifier = make_text_search(rs.modifier, rs.options.ignore_case);
  plan.month_filter = rs.month_filter;
  plan.month_to_check = rs.month_to_check;
  plan.entry_count = table.entry_count;
  plan.format = rs.options.format;
  plan.word = rs.options.word;
  plan.ignore_case = rs.options.ignore_case;
  plan.line_numbers = rs.options.json;
  // Only a run that chose no format, and shows the hint, needs to know.
  plan.watch_cut_timestamps = plan.format == log_format::dos &&
                              !rs.options.format_given && !rs.options.quiet;
  if (plan.format == log_format::dos) plan.stamp_room = dos_stamp_room;
  plan.times = plan.format == log_format::auto_detect;
  plan.since = rs.options.since;
  plan.until = rs.options.until;
  plan.time_range = has_time(plan.since) || has_time(plan.until);
  plan.run_start = rs.run_start;
  if (plan.times) plan.zones = std::make_shared<zone_table>();
  return plan;
}

void clear_results(scan_results& out, const scan_plan& plan) {
  std::size_t entries = static_cast<std::size_t>(plan.entry_count);
  assert(plan.stamp_room == dos_stamp_room ||
         plan.stamp_room == any_stamp_room);
  out.stamp_room = plan.stamp_room;
  out.tail_part = entries * stamp_head_room;
  out.stamps.resize(entries * plan.stamp_room);
  if (plan.times) {
    // Only the times set since the last clearing are not "none".
    if (out.times.size() != entries) out.times.assign(entries, line_time{});
    for (int entry : out.touched)
      out.times[static_cast<std::size_t>(entry)] = line_time{};
  }
  out.is_set.assign(entries, 0);
  out.touched.clear();
  out.touched.reserve(entries);
  out.month_read = false;
  out.timestamp_cut = false;
}

bool offer_stamp(scan_results& into, int entry, const scan_results& from,
                 int from_entry, const line_time& t) {
  std::size_t e = static_cast<std::size_t>(entry);
  if (into.is_set[e] && earlier(t, into.times[e])) return false;
  copy_stamp(into, entry, from, from_entry);
  into.times[e] = t;
  return true;
}

bool in_time_range(const scan_plan& plan, const line_time& t) {
  if (!has_time(t)) return false;
  if (has_time(plan.since) && earlier(t, plan.since)) return false;
  return !has_time(plan.until) || earlier(t, plan.until);
}

void start_clock(const scan_plan& plan, scan_results& r, const char* floor,
                 std::int64_t reference, scan_results* early) {
  if (!plan.times) return;
  time_tally& c = r.clock;
  c.context = make_time_context(reference, plan.zones.get());
  c.low = floor;
  c.low_known = false;
  c.time = line_time{};
  c.carried_in = early != nullptr;
  c.early = early;
}

namespace {

// The leading timestamp of the line [s, e) of a stretch, its text as auto
// reads it (carriage returns and zero bytes dropped) in `text`.
leading_timestamp timestamp_at(const char* s, const char* e,
                               std::array<char, max_stamp_width>& text,
                               std::size_t& size) {
  size = 0;
  for (const char* p = s; p < e && size < max_stamp_width; ++p)
    if (*p != '\r' && *p != '\0') text[size++] = *p;
  return find_leading_timestamp({text.data(), size});
}

// Looks back from the line that begins at `begin` for the nearest line with
// a leading timestamp, no further than what is known; `begin` is known then.
void look_back(time_tally& c, const char* begin) {
  std::array<char, max_stamp_width> text;
  std::size_t size;
  for (const char* p = begin; p > c.low;) {
    const char* lf = find_last_line_end(c.low, p - 1);
    const char* s = lf != nullptr ? lf + 1 : c.low;
    if (s == c.low && c.low_known) break;
    leading_timestamp ts = timestamp_at(s, p - 1, text, size);
    if (ts.width > 0) {
      c.time = time_of(ts, c.context);
      c.carried_in = false;
      break;
    }
    p = s;
  }
  c.low = begin;
  c.low_known = true;
}

// A line with a timestamp at `begin` (nullptr: not in this block) sets the
// time its continuation lines take.
inline void set_clock(time_tally& c, const line_time& t, const char* begin) {
  // Field by field: copied whole at once, the struct just stored in two
  // halves is read back in one piece, which stalls the load.
  c.time.seconds = t.seconds;
  c.time.nanos = t.nanos;
  c.time.digits = t.digits;
  c.carried_in = false;
  if (begin != nullptr) {
    c.low = begin;
    c.low_known = true;
  }
}

// The time of a line with leading timestamp `ts` (none: width 0), which
// begins at `begin` where given; gives the results its stamps go to.
scan_results& timed_target(scan_results& out, const char* begin,
                           const leading_timestamp& ts, line_time& t) {
  time_tally& c = out.clock;
  if (ts.width > 0) {
    t = time_of(ts, c.context);
    set_clock(c, t, begin);
    return out;
  }
  if (begin != nullptr) look_back(c, begin);
  t = c.time;
  return c.carried_in && c.early != nullptr ? *c.early : out;
}

}  // namespace

line_time time_after(const scan_plan& plan, scan_results& r, const char* end,
                     bool& carried_in) {
  (void)plan;
  look_back(r.clock, end);
  carried_in = r.clock.carried_in;
  return r.clock.time;
}

const char* first_timed_line(const scan_plan& plan, time_context& c,
                             const char* from, const char* end,
                             leading_timestamp& ts, line_time& t) {
  (void)plan;
  std::array<char, max_stamp_width> text;
  std::size_t size;
  for (const char* s = from; s < end;) {
    const char* e = find_line_feed(s, end);
    ts = timestamp_at(s, e, text, size);
    if (ts.width > 0) {
      t = time_of(ts, c);
      if (has_time(t)) return s;
    }
    s = e + 1;
  }
  return nullptr;
}

// Marks the entry's stamp as set; the caller writes its slot, from the
// first part returned here.
static inline char* stamp_slot(scan_results& out, int entry) {
  char& set = out.is_set[static_cast<std::size_t>(entry)];
  bool is_new = set == 0;
  set = 1;
  out.touched.add(entry, is_new);
  return out.stamps.data() + static_cast<std::size_t>(entry) * stamp_head_room;
}

// Writes the stamp [text, text + size) in the entry's slot, whose first
// part is at head.
static inline void write_slot(scan_results& out, int entry, char* head,
                              const char* text, std::size_t size) {
  head[0] = static_cast<char>(size);
  if (size < stamp_head_room) {
    std::memcpy(head + 1, text, size);
    return;
  }
  std::size_t first = stamp_head_room - 1;
  std::memcpy(head + 1, text, first);
  std::memcpy(out.stamps.data() +
                  stamp_tail_at(out.tail_part, static_cast<std::size_t>(entry)),
              text + first, size - first);
}

void set_stamp(scan_results& out, int entry, std::string_view stamp) {
  assert(stamp.size() < out.stamp_room);
  write_slot(out, entry, stamp_slot(out, entry), stamp.data(), stamp.size());
}

void copy_stamp(scan_results& into, int entry, const scan_results& from,
                int from_entry) {
  stamp_slot(into, entry);
  copy_slot(from.stamps.data(), static_cast<std::size_t>(from_entry),
            into.stamps.data(), static_cast<std::size_t>(entry),
            into.stamp_room, into.tail_part);
}

void start_tally(line_tally& t, const char* block) {
  t.start = t.counted_to = block;
  t.line_feeds = 0;
}

void note_line(line_tally& t, const char* begin, const char* clean_end) {
  note_line(t, begin, clean_end,
            t.line_feeds + static_cast<std::uint32_t>(
                               count_line_feeds(t.counted_to, begin)));
}

void note_line(line_tally& t, const char* begin, const char* clean_end,
               std::uint32_t line_feeds) {
  t.line_feeds = line_feeds;
  t.counted_to = begin;
  t.current = {t.line_feeds, static_cast<std::uint32_t>(begin - t.start),
               clean_end != nullptr
                   ? static_cast<std::uint32_t>(clean_end - begin)
                   : unclean_line};
}

void add_results(scan_results& into, const scan_results& later) {
  for (int entry : later.touched) copy_stamp(into, entry, later, entry);
  into.month_read = into.month_read || later.month_read;
  into.timestamp_cut = into.timestamp_cut || later.timestamp_cut;
}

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

// The month of a text that begins with "%d/%d"; false where it does not.
static bool read_dos_month(std::string_view text, long long& month) {
  std::size_t i = 0;
  long long day = 0;
  if (!read_number(text, i, day)) return false;
  if (i >= text.size() || text[i] != '/') return false;
  ++i;
  return read_number(text, i, month);
}

month_test test_month(const scan_plan& plan, std::string_view stamp) {
  long long month = 0;
  if (plan.format == log_format::auto_detect) {
    // A stamp that is a timestamp is all of it: its month is that one.
    leading_timestamp t = find_leading_timestamp(stamp);
    month = t.month;
    if (t.width == 0 && !read_dos_month(stamp, month))
      return month_test::no_month;
  } else if (!read_dos_month(stamp, month)) {
    return month_test::no_month;
  }
  return month == plan.month_to_check ? month_test::counts
                                      : month_test::other_month;
}

std::string_view first_date_of(const scan_plan& plan, std::string_view start) {
  if (plan.format == log_format::dos) return start.substr(0, first_date_width);
  leading_timestamp t = find_leading_timestamp(start);
  return start.substr(0, t.width > 0 ? t.width : stamp_width);
}

namespace {

// How much of a line whose text starts at `text` its stamp takes: in auto
// its leading timestamp where it has one, else its first 14 characters.
std::size_t width_of_stamp(const scan_plan& plan, const char* text,
                           std::size_t size) {
  if (plan.format == log_format::dos) return stamp_width;
  leading_timestamp t = find_leading_timestamp({text, size});
  return t.width > 0 ? t.width : stamp_width;
}

// The stamp of a line whose text starts at `text`: its first `width`
// characters, or all of a shorter line with its line end, if it has one.
// A short line keeps its line end on purpose: the report then shows that
// entry's stamp on a line of its own.
stamp_text make_stamp(const char* text, std::size_t size, bool line_end,
                      std::size_t width) {
  stamp_text s;
  if (size >= width) {
    std::memcpy(s.bytes.data(), text, width);
    s.size = static_cast<std::uint8_t>(width);
    return s;
  }
  std::memcpy(s.bytes.data(), text, size);
  if (line_end) s.bytes[size++] = '\n';
  s.size = static_cast<std::uint8_t>(size);
  return s;
}

stamp_text make_stamp(const scan_plan& plan, const char* text, std::size_t size,
                      bool line_end) {
  return make_stamp(text, size, line_end, width_of_stamp(plan, text, size));
}

// Looked at only for lines that give a stamp, and only until one is found,
// so the lines that give none cost nothing. An ISO date has its first '-'
// or '/' after four digits, a syslog time a space after the month's three
// letters; a dos line has neither, and costs two comparisons.
void watch_timestamp(const scan_plan& plan, scan_results& out,
                     std::string_view text) {
  if (!plan.watch_cut_timestamps || out.timestamp_cut ||
      text.size() <= stamp_width)
    return;
  bool iso_like = text[4] == '-' || text[4] == '/';
  bool syslog_like = text[3] == ' ' && text[0] >= 'A' && text[0] <= 'S';
  if ((iso_like || syslog_like) &&
      find_leading_timestamp(text).width > stamp_width)
    out.timestamp_cut = true;
}

// The stamp's text, `stamp`, has gone to `lowest`, the first entry whose
// name the line holds; the entries after it that it also goes to.
// The stamp just set for `entry` came from the line being matched.
void place_stamp(const scan_plan& plan, scan_results& out, int entry) {
  if (plan.line_numbers)
    out.lines.places[static_cast<std::size_t>(entry)] = out.lines.current;
}

void share_stamp(const scan_plan& plan, scan_results& out,
                 std::string_view stamp, int lowest) {
  // Deliberate: once a line has matched it is cut to its stamp for the
  // rest of the table, so a later entry matches only where its name and
  // the modifier lie within the stamp. Names made of date digits rely on it.
  if (!text_in(plan.modifier, stamp)) return;
  for_each_entry_in(plan.names, stamp, [&](int entry) {
    if (entry <= lowest) return;
    copy_stamp(out, entry, out, lowest);
    place_stamp(plan, out, entry);
  });
}

// The line holds the modifier, `lowest` is the first entry whose name it
// holds, and its stamp passed the month test.
void give_stamp(const scan_plan& plan, scan_results& out,
                const stamp_text& stamp, int lowest) {
  set_stamp(out, lowest, view(stamp));
  place_stamp(plan, out, lowest);
  share_stamp(plan, out, view(stamp), lowest);
}

// In auto: `entry` takes the stamp of a line of time `t` unless the one it
// has is newer; of equal times the one read later wins.
void offer_line_stamp(const scan_plan& plan, scan_results& out, int entry,
                      std::string_view stamp, const line_time& t) {
  std::size_t e = static_cast<std::size_t>(entry);
  if (out.is_set[e] && earlier(t, out.times[e])) return;
  set_stamp(out, entry, stamp);
  out.times[e] = t;
  place_stamp(plan, out, entry);
}

// give_stamp where each entry keeps its newest stamp.
void give_timed_stamp(const scan_plan& plan, scan_results& out,
                      std::string_view stamp, int lowest, const line_time& t) {
  offer_line_stamp(plan, out, lowest, stamp, t);
  if (!text_in(plan.modifier, stamp)) return;
  for_each_entry_in(plan.names, stamp, [&](int entry) {
    if (entry > lowest) offer_line_stamp(plan, out, entry, stamp, t);
  });
}

// A line with leading timestamp `ts` that a stretch's times are judged
// for, with its stamp's results chosen by its time; false where
// --since/--until leave it out.
bool time_line(const scan_plan& plan, scan_results& out, const char* begin,
               const leading_timestamp& ts, scan_results*& to, line_time& t) {
  to = &timed_target(out, begin, ts, t);
  // Lines of the time carried in are judged once it is known.
  return !plan.time_range || to != &out || in_time_range(plan, t);
}

// The line at b of `size` bytes begins with a dos stamp of the year whose
// zones were used last, on a day of one offset, as most lines of a log do:
// its time `t`, read and worked out with the parts kept in registers.
inline bool quick_dos_time(const char* b, std::size_t size,
                           const time_context& c, line_time& t) {
  leading_timestamp ts;
  return size >= stamp_width && read_dos_stamp(b, ts) &&
         local_time_in_last_year(ts, c, t);
}

// scan_clean_line in auto.
void scan_timed_line(const scan_plan& plan, scan_results& out, const char* b,
                     const char* e, bool line_end, int lowest,
                     std::size_t modifier_end, std::uint32_t line_feeds) {
  std::size_t size = static_cast<std::size_t>(e - b);
  scan_results* to = &out;
  line_time t;
  std::size_t width = stamp_width;
  if (quick_dos_time(b, size, out.clock.context, t)) {
    set_clock(out.clock, t, b);
    if (plan.time_range && !in_time_range(plan, t)) return;
  } else {
    leading_timestamp ts = find_leading_timestamp({b, size});
    if (!time_line(plan, out, b, ts, to, t)) return;
    if (ts.width > 0) width = ts.width;
  }
  if (plan.month_filter) to->month_read = true;
  if (plan.line_numbers) note_line(to->lines, b, e, line_feeds);
  if (size < width) {
    give_timed_stamp(plan, *to, view(make_stamp(b, size, line_end, width)),
                     lowest, t);
    return;
  }
  // Written in place, as scan_clean_line writes a dos stamp.
  std::size_t k = static_cast<std::size_t>(lowest);
  if (!to->is_set[k] || !earlier(t, to->times[k])) {
    char* slot = stamp_slot(*to, lowest);
    if (width == stamp_width) {
      std::memcpy(slot + 1, b, stamp_width);
      slot[0] = static_cast<char>(width);
    } else {
      write_slot(*to, lowest, slot, b, width);
    }
    to->times[k] = t;
    place_stamp(plan, *to, lowest);
  }
  std::string_view stamp(b, width);
  if (modifier_end > width || !text_in(plan.modifier, stamp)) return;
  for_each_entry_in(plan.names, stamp, [&](int entry) {
    if (entry > lowest) offer_line_stamp(plan, *to, entry, stamp, t);
  });
}

// A line whose text is [b, e), without carriage return or zero byte,
// holding the modifier and passing the month test, then its line end if it
// has one; `lowest` is the first entry whose name it holds, and the
// modifier's first occurrence ends `modifier_end` bytes into it. Where line
// numbers are wanted, `line_feeds` came before it in its block.
void scan_clean_line(const scan_plan& plan, scan_results& out, const char* b,
                     const char* e, bool line_end, int lowest,
                     std::size_t modifier_end, std::uint32_t line_feeds) {
  std::size_t size = static_cast<std::size_t>(e - b);
  if (lowest == no_entry) return;
  if (plan.times) {
    scan_timed_line(plan, out, b, e, line_end, lowest, modifier_end,
                    line_feeds);
    return;
  }
  if (plan.month_filter) out.month_read = true;  // its month counted
  if (plan.line_numbers) note_line(out.lines, b, e, line_feeds);
  watch_timestamp(plan, out, std::string_view(b, size));
  std::size_t width = width_of_stamp(plan, b, size);
  if (size < width) {
    give_stamp(plan, out, make_stamp(b, size, line_end, width), lowest);
    return;
  }
  // Written in place, not copied: a copy read back at once waits for the
  // stores that made it, which cost as much as the rest of the line.
  char* slot = stamp_slot(out, lowest);
  // A dos stamp's constant width copies as one move, not a call.
  if (width == stamp_width)
    std::memcpy(slot + 1, b, stamp_width);
  else
    std::memcpy(slot + 1, b, width);
  slot[0] = static_cast<char>(width);
  place_stamp(plan, out, lowest);
  if (modifier_end <= width)
    share_stamp(plan, out, std::string_view(b, width), lowest);
}

// Bytes of a line's text, without carriage return, zero byte or line end.
void feed_text(const scan_plan& plan, line_state& ls, const char* p,
               const char* q) {
  ls.started = true;
  std::size_t room = line_start_width - ls.prefix_size;
  std::size_t take = std::min<std::size_t>(room, q - p);
  std::memcpy(ls.prefix.data() + ls.prefix_size, p, take);
  ls.prefix_size += take;
  ls.name_state =
      run_names(plan.names, ls.name_state, p, q, ls.lowest, ls.words);
  if (ls.modifier_matched < plan.modifier.text.size())
    ls.modifier_matched =
        continue_text(plan.modifier, ls.modifier_matched, p, q);
}

}  // namespace

line_state fresh_line(const scan_plan& plan) {
  line_state ls;
  ls.lowest = plan.names.lowest[0];  // empty names occur in every line
  return ls;
}

void feed_line(const scan_plan& plan, line_state& ls, const char* p,
               const char* q) {
  if (p < q) ls.open = true;
  while (p < q && !ls.text_ended) {
    const char* stop = find_not_text(p, q);
    if (stop > p) feed_text(plan, ls, p, stop);
    if (stop == q) break;
    // In auto a zero byte is dropped as a carriage return is: a crash's
    // padding then does not hide the line written after it.
    if (dos_byte_kind(*stop) == dos_byte::ends_text &&
        plan.format == log_format::dos)
      ls.started = ls.text_ended = true;
    p = stop + 1;
  }
}

bool end_line(line_state& ls, bool line_end, std::string_view& start) {
  if (line_end && !ls.text_ended && ls.prefix_size < line_start_width)
    ls.prefix[ls.prefix_size++] = '\n';
  start = std::string_view(ls.prefix.data(), ls.prefix_size);
  return ls.started || line_end;
}

void match_line_start(const scan_plan& plan, const line_state& ls,
                      std::string_view start, scan_results& out,
                      const char* begin) {
  // A whole word that ends the text has nothing after it.
  int lowest = std::min(ls.lowest, ls.words.waiting);
  if (ls.modifier_matched != plan.modifier.text.size() || lowest == no_entry)
    return;
  // The start already holds the line end where it belongs.
  stamp_text stamp = make_stamp(plan, start.data(), start.size(), false);
  if (plan.times) {
    scan_results* to;
    line_time t;
    if (!time_line(plan, out, begin, find_leading_timestamp(start), to, t))
      return;
    if (plan.month_filter) {
      month_test m = test_month(plan, view(stamp));
      if (m != month_test::no_month) to->month_read = true;
      if (m != month_test::counts) return;
    }
    if (plan.line_numbers && to != &out) to->lines.current = out.lines.current;
    give_timed_stamp(plan, *to, view(stamp), lowest, t);
    return;
  }
  if (plan.month_filter) {
    month_test t = test_month(plan, view(stamp));
    if (t != month_test::no_month) out.month_read = true;
    if (t != month_test::counts) return;
  }
  watch_timestamp(plan, out, start);
  give_stamp(plan, out, stamp, lowest);
}

void finish_log_line(const scan_plan& plan, line_state& ls, bool line_end,
                     scan_results& out, const char* begin) {
  std::string_view start;
  if (end_line(ls, line_end, start))
    match_line_start(plan, ls, start, out, begin);
  ls = fresh_line(plan);
}

namespace {

// A line of a region that the sweep stopped in, and what the stops showed.
struct event_line {
  const char* begin = nullptr;
  const char* end = nullptr;  // its line feed, or where a Ctrl-Z ended it
  bool line_end = false;
  bool holds_modifier = false;
  // Where the modifier first stands in it, once it holds it: a stamp, the
  // line's start, holds the modifier only if it ends there.
  const char* modifier_at = nullptr;
  bool lone_cr = false;
  bool zero = false;
  std::uint32_t line_feeds = 0;  // before it in its block, where counted
};

// A clean line that holds the modifier: [begin, end) is its text.
struct clean_line {
  const char* begin;
  const char* end;
  const char* modifier_at;
  bool line_end;
  std::uint32_t line_feeds;
};

// Clean lines are scanned a group at a time, so that the automaton runs
// over them side by side; `waiting` holds the group until it is full.
struct waiting_lines {
  std::array<clean_line, group_width> line;
  std::size_t count = 0;
};

void scan_waiting(const scan_plan& plan, waiting_lines& waiting,
                  scan_results& out) {
  std::size_t n = waiting.count;
  if (n == 0) return;
  const char* begins[group_width];
  const char* ends[group_width];
  int lowest[group_width];
  for (std::size_t i = 0; i < n; ++i) {
    begins[i] = waiting.line[i].begin;
    ends[i] = waiting.line[i].end;
  }
  lowest_entries_in(plan.names, begins, ends, lowest, n);
  for (std::size_t i = 0; i < n; ++i) {
    const clean_line& l = waiting.line[i];
    std::size_t modifier_end = static_cast<std::size_t>(
        l.modifier_at - l.begin + plan.modifier.text.size());
    scan_clean_line(plan, out, l.begin, l.end, l.line_end, lowest[i],
                    modifier_end, l.line_feeds);
  }
  waiting.count = 0;
}

// Takes the line by reference, and copies only what a clean line needs one
// field at a time: a copy of the whole, just written field by field, would
// wait for those stores to land.
void scan_event_line(const scan_plan& plan, const event_line& line,
                     waiting_lines& waiting, scan_results& out) {
  const char* b = line.begin;
  const char* e = line.end;
  // In auto a zero byte is dropped, and may join a name or the modifier.
  if (line.lone_cr || (line.zero && (line.holds_modifier ||
                                     plan.format != log_format::dos))) {
    // A carriage return inside a line joins the text around it once it is
    // dropped, and a zero byte ends the text: such lines, rare, are fed
    // piece by piece.
    scan_waiting(plan, waiting, out);
    if (plan.line_numbers) note_line(out.lines, b, nullptr, line.line_feeds);
    line_state ls = fresh_line(plan);
    feed_line(plan, ls, b, e);
    finish_log_line(plan, ls, line.line_end, out, b);
    return;
  }
  if (!line.holds_modifier) return;
  while (e > b && e[-1] == '\r') --e;
  if (!line.line_end && e == b) return;
  if (plan.month_filter) {
    std::size_t size = static_cast<std::size_t>(e - b);
    month_test t =
        test_month(plan, view(make_stamp(plan, b, size, line.line_end)));
    if (t != month_test::counts) {
      // Only a line that holds a name was looked at by the month test; a
      // block needs to know of one such line only.
      if (t == month_test::other_month && !out.month_read &&
          lowest_entry_in(plan.names, b, e) != no_entry)
        out.month_read = true;
      return;
    }
  }
  clean_line& w = waiting.line[waiting.count++];
  w.begin = b;
  w.end = e;
  w.modifier_at = line.modifier_at;
  w.line_end = line.line_end;
  w.line_feeds = line.line_feeds;
  if (waiting.count == side_by_side(plan.names))
    scan_waiting(plan, waiting, out);
}

// The sweep's stops, found a batch at a time: a sweep that returned at each
// one would start again, and mispredict its end, once a marker line.
struct event_batch {
  std::array<const char*, 128> at;
  std::array<std::uint32_t, 128> feeds;  // where counted: before each stop
  std::size_t count = 0;
  std::size_t taken = 0;
  const char* rest;        // where the stops not yet found begin
  std::size_t base = 0;    // where counted: the line feeds before the batch
  std::size_t passed = 0;  // and in it
};

// The sweep's stop from `from` on, `from` just past the last stop; with
// count, `feeds` is set to the line feeds before it.
template <bool count>
const char* next_event(const text_search& modifier, event_batch& batch,
                       const char* from, const char* end, std::size_t& feeds) {
  if constexpr (count) {
    // The empty modifier stops at each line feed, and counts it there.
    if (modifier.text.empty()) {
      counted_event x = find_counted_line_event(modifier, from, end);
      feeds += x.line_feeds;
      return x.at;
    }
    while (batch.taken == batch.count) {
      batch.base += batch.passed;
      batch.passed = 0;
      if (batch.rest == end) {
        feeds = batch.base;
        return end;
      }
      batch.count = find_counted_line_events(
          modifier, batch.rest, end, batch.at.data(), batch.feeds.data(),
          batch.at.size(), batch.rest, batch.passed);
      batch.taken = 0;
    }
    feeds = batch.base + batch.feeds[batch.taken];
    return batch.at[batch.taken++];
  }
  while (batch.taken == batch.count) {
    if (batch.rest == end) return end;
    batch.count = find_line_events(modifier, batch.rest, end, batch.at.data(),
                                   batch.at.size(), batch.rest);
    batch.taken = 0;
  }
  return batch.at[batch.taken++];
}

// scan_region's sweep; with count, it counts the line feeds it passes for
// the lines' numbers, the block's bytes touched once.
template <bool count>
bool sweep_region(const scan_plan& plan, const char* begin, const char* end,
                  scan_results& out) {
  const text_search& modifier = plan.modifier;
  const char* done = begin;  // the lines before it are scanned
  event_line line;
  waiting_lines waiting;
  std::size_t feeds = 0;  // in the block before `from`, where counted
  event_batch batch;
  batch.rest = begin;
  if constexpr (count) {
    feeds =
        out.lines.line_feeds + count_line_feeds(out.lines.counted_to, begin);
    batch.base = feeds;
  }
  for (const char* from = begin;;) {
    const char* x = next_event<count>(modifier, batch, from, end, feeds);
    if (line.begin != nullptr && (x > line.end || x == end)) {
      scan_event_line(plan, line, waiting, out);
      done = line.end + 1;
      line.begin = nullptr;
    }
    if (x == end) {
      scan_waiting(plan, waiting, out);
      if constexpr (count) {
        out.lines.line_feeds = static_cast<std::uint32_t>(feeds);
        out.lines.counted_to = end;
      }
      return false;
    }
    if (line.begin == nullptr) {
      line.line_feeds = static_cast<std::uint32_t>(feeds);
      line.end = find_line_around(done, x, end, line.begin);
      line.line_end = line.end < end;
      line.holds_modifier = modifier.text.empty();
      line.modifier_at = line.begin;
      line.lone_cr = line.zero = false;
    }
    dos_byte kind = dos_byte_kind(*x);
    if (kind == dos_byte::ends_file) {
      line.end = x;
      line.line_end = false;
      scan_event_line(plan, line, waiting, out);
      scan_waiting(plan, waiting, out);
      return true;
    }
    if (kind == dos_byte::ends_text) {
      line.zero = true;
    } else if (kind == dos_byte::dropped) {
      line.lone_cr = true;
    } else if (!line.holds_modifier && text_at(modifier, x)) {
      line.holds_modifier = true;
      line.modifier_at = x;
    } else if (count && modifier.text.empty()) {
      ++feeds;  // the empty modifier stops at each line feed
    }
    from = x + 1;
  }
}

}  // namespace

// One sweep stops where the modifier may start, at carriage returns inside
// lines, zero bytes and a Ctrl-Z; only the lines it stops in are looked at.
bool scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out) {
  if (!plan.modifier.fits_in_a_line) return find_file_end(begin, end) < end;
  if (plan.line_numbers) return sweep_region<true>(plan, begin, end, out);
  return sweep_region<false>(plan, begin, end, out);
}
