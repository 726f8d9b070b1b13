// The rules one log line is judged by, the same whichever thread applies
// them: the DOS text rules (carriage returns dropped, a zero byte ending a
// line's text, a Ctrl-Z ending the file), the stamp, the month test and the
// cut rule, over whole lines or over a line that arrives in pieces. Files,
// blocks and threads are the scanner's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "name_matcher.h"
#include "run_state.h"
#include "text_search.h"

/// A log's first lines are its header: never matched; the last of them
/// gives the first date.
inline constexpr int header_lines = 3;

/// What every line of the run is matched with, built once after the
/// configuration is read.
struct scan_plan {
  name_matcher names;
  text_search modifier;
  bool month_filter = false;
  int month_to_check = 0;
  int entry_count = 0;
  log_format format = log_format::dos;
  bool word = false;          ///< names count only as whole words
  bool ignore_case = false;   ///< names and modifier match whatever the case
  bool line_numbers = false;  ///< find each stamp's line and its number
};

scan_plan make_scan_plan(const run_state& rs, const entry_table& table);

struct stamp_text {
  std::array<char, stamp_width> bytes;
  std::uint8_t size;
};

inline std::string_view view(const stamp_text& s) {
  return {s.bytes.data(), s.size};
}

/// The stamps that one stretch of a log gave, the last one per entry.
struct scan_results {
  std::vector<stamp_text> stamps;
  std::vector<char> is_set;
  std::vector<int> touched;  ///< the entries set, in the order first set
};

void clear_results(scan_results& out, int entry_count);
void set_stamp(scan_results& out, int entry, const stamp_text& stamp);
/// Lays the stamps of a later stretch over those of an earlier one.
void add_results(scan_results& into, const scan_results& later);

/// True when text begins with a day number, '/' and a month number, read
/// as "%d/%d" reads them, and the month equals month_to_check.
bool month_matches(std::string_view text, int month_to_check);

/// A line read so far: only what matching needs, never its whole text.
struct line_state {
  bool open = false;        ///< a byte of it was read, a CR perhaps
  bool started = false;     ///< a byte other than CR: the line exists
  bool text_ended = false;  ///< a zero byte ended its text
  std::size_t prefix_size = 0;
  std::array<char, first_date_width> prefix{};
  std::uint32_t name_state = 0;
  int lowest = no_entry;
  std::size_t modifier_matched = 0;
  word_carry words;
};

line_state fresh_line(const scan_plan& plan);

/// Feeds a piece of a line: any bytes but the line end and Ctrl-Z, by the
/// DOS text rules.
void feed_line(const scan_plan& plan, line_state& ls, const char* p,
               const char* q);

/// Ends the line: `start` gets its first characters, its line end counted.
/// False when the line does not exist (nothing but carriage returns before
/// a Ctrl-Z or the end of the file).
bool end_line(line_state& ls, bool line_end, std::string_view& start);

/// Ends a log line that was fed in pieces and gives its stamp where it
/// matches; the state is fresh again afterwards.
void finish_log_line(const scan_plan& plan, line_state& ls, bool line_end,
                     scan_results& out);

/// Matches the whole lines in [begin, end), the last ending at end[-1], up
/// to a Ctrl-Z in them. True when a Ctrl-Z ended the file.
bool scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out);
