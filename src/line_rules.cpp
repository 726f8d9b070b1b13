#include "line_rules.h"

#include <algorithm>
#include <cstring>

#include "text_file.h"

scan_plan make_scan_plan(const run_state& rs, const entry_table& table) {
  scan_plan plan;
  plan.names = make_name_matcher(table);
  plan.modifier = make_text_search(rs.modifier);
  plan.month_filter = rs.month_filter;
  plan.month_to_check = rs.month_to_check;
  plan.entry_count = table.entry_count;
  return plan;
}

void clear_results(scan_results& out, int entry_count) {
  out.stamps.resize(static_cast<std::size_t>(entry_count));
  out.is_set.assign(static_cast<std::size_t>(entry_count), 0);
  out.touched.clear();
}

void set_stamp(scan_results& out, int entry, const stamp_text& stamp) {
  out.stamps[static_cast<std::size_t>(entry)] = stamp;
  if (!out.is_set[static_cast<std::size_t>(entry)]) {
    out.is_set[static_cast<std::size_t>(entry)] = 1;
    out.touched.push_back(entry);
  }
}

void add_results(scan_results& into, const scan_results& later) {
  for (int entry : later.touched)
    set_stamp(into, entry, later.stamps[static_cast<std::size_t>(entry)]);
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

bool stamp_counts(const scan_plan& plan, const stamp_text& stamp) {
  return !plan.month_filter || month_matches(view(stamp), plan.month_to_check);
}

// The line holds the modifier, `lowest` is the first entry whose name it
// holds, and its stamp passed the month test.
void give_stamp(const scan_plan& plan, scan_results& out,
                const stamp_text& stamp, int lowest) {
  set_stamp(out, lowest, stamp);
  // Deliberate: once a line has matched it is cut to its stamp for the
  // rest of the table, so a later entry matches only where its name and
  // the modifier lie within the stamp. Names made of date digits rely on it.
  if (view(stamp).find(plan.modifier.text) == std::string_view::npos) return;
  for_each_entry_in(plan.names, view(stamp), [&](int entry) {
    if (entry > lowest) set_stamp(out, entry, stamp);
  });
}

// A line whose text is [b, e), without carriage return or zero byte, then
// its line end if it has one.
void scan_clean_line(const scan_plan& plan, scan_results& out, const char* b,
                     const char* e, bool line_end, bool holds_modifier) {
  if (!holds_modifier && find_text(plan.modifier, b, e) == nullptr) return;
  stamp_text stamp = make_stamp(b, static_cast<std::size_t>(e - b), line_end);
  if (!stamp_counts(plan, stamp)) return;
  int lowest = lowest_entry_in(plan.names, b, e);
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
        continue_text(plan.modifier, ls.modifier_matched, p, q);
}

const char* find_byte(const char* p, const char* end, char c) {
  if (p >= end) return end;
  const char* at = static_cast<const char*>(std::memchr(p, c, end - p));
  return at != nullptr ? at : end;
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
    const char* stop = p;
    while (stop < q && *stop != '\r' && *stop != '\0') ++stop;
    if (stop > p) feed_text(plan, ls, p, stop);
    if (stop == q) break;
    if (*stop == '\0') ls.started = ls.text_ended = true;
    p = stop + 1;
  }
}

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

const char* find_ctrl_z(const char* p, const char* end) {
  return find_byte(p, end, ctrl_z);
}

// Only lines that hold the modifier, or a carriage return that could join
// one, are looked at; the rest are passed over 16 bytes at a time.
void scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out) {
  const char* p = begin;
  const char* next_modifier = nullptr;  // each found when first needed
  const char* next_cr = nullptr;
  const char* next_zero = nullptr;
  while (p < end) {
    if (next_modifier == nullptr || next_modifier < p) {
      next_modifier = find_text(plan.modifier, p, end);
      if (next_modifier == nullptr) next_modifier = end;
    }
    // A carriage return inside a line joins the text around it once it is
    // dropped; such lines, rare, are scanned piece by piece.
    if (next_cr == nullptr || next_cr < p) {
      next_cr = find_lone_cr(p, end);
      if (next_cr == nullptr) next_cr = end;
    }
    const char* event = std::min(next_modifier, next_cr);
    if (event >= end) break;
    const char* b = find_last_line_end(p, event);
    b = b != nullptr ? b + 1 : p;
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
}

void scan_region_after_header(const scan_plan& plan, const char* bytes,
                              int header_left, block_scan& out) {
  clear_results(out.results, plan.entry_count);
  out.header_seen = 0;
  const char* p = bytes + out.region_begin;
  const char* end = bytes + out.region_end;
  const char* z = bytes + out.ctrl_z_at;
  out.ctrl_z = z < end;
  if (out.ctrl_z) end = z;
  while (header_left > 0 && p < end) {
    const char* nl = find_byte(p, end, '\n');
    line_state ls = fresh_line(plan);
    feed_line(plan, ls, p, nl);
    std::string_view start;
    if (end_line(ls, nl < end, start)) {
      std::memcpy(out.first_date.data(), start.data(), start.size());
      out.first_date_size = start.size();
      ++out.header_seen;
      --header_left;
    }
    p = nl < end ? nl + 1 : end;
  }
  out.region_begin = static_cast<std::size_t>(p - bytes);
  scan_region(plan, p, end, out.results);
}

void scan_block(const scan_plan& plan, const char* bytes, std::size_t size,
                bool at_file_start, block_scan& out) {
  const char* end = bytes + size;
  out.ctrl_z_at = static_cast<std::size_t>(find_ctrl_z(bytes, end) - bytes);
  out.head_end = 0;
  if (!at_file_start) {
    const char* nl = find_byte(bytes, end, '\n');
    out.head_end = static_cast<std::size_t>(nl < end ? nl + 1 - bytes : size);
  }
  const char* last = find_last_line_end(bytes + out.head_end, end);
  out.region_begin = out.head_end;
  out.region_end = last != nullptr ? static_cast<std::size_t>(last + 1 - bytes)
                                   : out.head_end;
  scan_region_after_header(plan, bytes, at_file_start ? header_lines : 0, out);
}
