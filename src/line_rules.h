// The rules one log line is judged by, the same whichever thread applies
// them: the DOS text rules (carriage returns dropped, a zero byte ending a
// line's text, a Ctrl-Z ending the file), the stamp, the month test and the
// cut rule, over whole lines or over a line that arrives in pieces, in
// either log format. Files, blocks and threads are the scanner's business.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "log_timestamp.h"
#include "name_matcher.h"
#include "run_state.h"
#include "text_search.h"

/// A dos log's first lines are its header: never matched; the last of them
/// gives the first date.
inline constexpr int header_lines = 3;
/// The most of a line's start that a stamp or a first date is made from.
inline constexpr std::size_t line_start_width =
    first_date_width > max_stamp_width ? first_date_width : max_stamp_width;

/// The bytes a stamp takes in the results, its size first: a dos stamp is at
/// most 14 characters, any other at most max_stamp_width.
inline constexpr std::size_t dos_stamp_room = 16;
inline constexpr std::size_t any_stamp_room = 1 + max_stamp_width;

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
  /// Note a stamp-giving line whose timestamp the dos stamp cuts.
  bool watch_cut_timestamps = false;
  /// The bytes a stamp takes in the results: its size and its characters.
  /// A dos run's stamps are short, and so its tables stay small for the
  /// caches; a plan made by hand gets room for any stamp.
  std::size_t stamp_room = any_stamp_room;
  /// In auto: of the lines that give an entry its stamp, the newest by its
  /// time wins, and with a range only lines of a time within it count.
  bool times = false;
  bool time_range = false;
  line_time since;  ///< no time: no lower bound
  line_time until;  ///< no time: no upper bound
  std::int64_t run_start = 0;  ///< seconds: a stream's syslog year
  std::shared_ptr<zone_table> zones;  ///< where plan.times
};

scan_plan make_scan_plan(const run_state& rs, const entry_table& table);

/// The lines at a log's start that give its first date, the last of them:
/// the header in dos, the first line in auto, which is matched as well.
inline int opening_lines(const scan_plan& plan) {
  return plan.format == log_format::dos ? header_lines : 1;
}

/// The first date that the last opening line gives, from its start as
/// end_line gives it.
std::string_view first_date_of(const scan_plan& plan, std::string_view start);

struct stamp_text {
  std::array<char, max_stamp_width> bytes;
  std::uint8_t size;
};

inline std::string_view view(const stamp_text& s) {
  return {s.bytes.data(), s.size};
}

/// Where a stamp came from in the block scanned, where line numbers are
/// wanted: the line feeds before its line, where the line begins and, where
/// its bytes up to its line end are its text, their number.
struct line_place {
  std::uint32_t line_feeds = 0;
  std::uint32_t begin = 0;
  std::uint32_t size = 0;  ///< or unclean_line
};

/// A line with a carriage return or zero byte inside.
inline constexpr std::uint32_t unclean_line = 0xffffffff;

/// Where line numbers are wanted: the line feeds of a block counted as far
/// as its last matching line, and each stamp's line.
struct line_tally {
  const char* start = nullptr;  ///< of the block
  const char* counted_to = nullptr;
  std::uint32_t line_feeds = 0;    ///< in [start, counted_to)
  line_place current;              ///< the line being matched
  std::vector<line_place> places;  ///< per entry, sized by the caller
};

/// Counts from `block` on.
void start_tally(line_tally& t, const char* block);
/// The line that begins at `begin` is the one being matched; its text is
/// [begin, clean_end) where clean_end is not nullptr.
void note_line(line_tally& t, const char* begin, const char* clean_end);
/// The same where the line feeds before `begin` in the block are known.
void note_line(line_tally& t, const char* begin, const char* clean_end,
               std::uint32_t line_feeds);

/// Where a stretch's lines get their times: a line without a leading
/// timestamp has the time of the nearest earlier line of its log that has
/// one, found by looking back no further than the last line whose time is
/// known. Before any such line in the stretch, lines have the time carried
/// in from before it, which a block's thread does not know: their stamps
/// go to `early`, to be judged once that time is known.
struct scan_results;
struct time_tally {
  time_context context;
  const char* low = nullptr;  ///< the earliest line not looked back at
  bool low_known = false;     ///< the line at `low` is looked at already
  line_time time;             ///< what the lines from `low` on inherit
  bool carried_in = false;    ///< `time` is not known yet
  scan_results* early = nullptr;
};

/// Entries in the order they were added, with room kept for one more, so
/// that an entry is written in its place and counted only where it is new:
/// a branch on that could not be foretold.
struct entry_list {
  std::vector<int> room;
  std::size_t count = 0;

  const int* begin() const { return room.data(); }
  const int* end() const { return room.data() + count; }
  const int* data() const { return room.data(); }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  int operator[](std::size_t i) const { return room[i]; }
  void clear() { count = 0; }
  void reserve(std::size_t n) {
    if (room.size() <= n) room.resize(n + 1);
  }
  /// Adds `entry` where `is_new`; reserve made room for it.
  void add(int entry, bool is_new) {
    assert(count < room.size());
    room[count] = entry;
    count += is_new;
  }
  void push_back(int entry) {
    reserve(count + 1);
    room[count++] = entry;
  }
};

/// The first part of a stamp's slot: its size and its first characters,
/// all of a stamp of 15 or fewer, as every dos and syslog stamp is.
inline constexpr std::size_t stamp_head_room = dos_stamp_room;

/// The stamps that one stretch of a log gave, the last one per entry.
struct scan_results {
  /// Each entry's stamp in a slot of plan.stamp_room bytes: its size, then
  /// its characters. Every slot's first stamp_head_room bytes come first,
  /// then, from tail_part on, the rest of each where slots are larger: a
  /// table of short stamps then takes as few cache lines as a dos run's,
  /// and the caller reads each line of it from the core that wrote it.
  std::vector<char> stamps;
  std::size_t stamp_room = 0;
  std::size_t tail_part = 0;
  std::vector<char> is_set;
  entry_list touched;  ///< the entries set, in the order first set
  /// With the month filter on: a line that the month test looked at (one
  /// holding the modifier and a name) had a month it could read.
  bool month_read = false;
  /// Where the plan watches for it: a line that gave a stamp began with a
  /// timestamp longer than the stamp (ISO 8601 or syslog cut by dos).
  bool timestamp_cut = false;
  line_tally lines;  ///< used only where plan.line_numbers
  /// Where plan.times: each entry's stamp's time, and the clock lines are
  /// timed by.
  std::vector<line_time> times;
  time_tally clock;
};

/// The stretch of a log that starts at `floor` is timed with `reference`
/// for syslog years; at a log's start its first lines have no time, else
/// (`early` given) the one carried in, not known yet.
void start_clock(const scan_plan& plan, scan_results& r, const char* floor,
                 std::int64_t reference, scan_results* early);
/// A line that begins at `end` would have this time; carried_in where no
/// line of the stretch has a timestamp.
line_time time_after(const scan_plan& plan, scan_results& r, const char* end,
                     bool& carried_in);
/// The first line from `from` to `end` with a leading timestamp that gives
/// a time: its start, or nullptr.
const char* first_timed_line(const scan_plan& plan, time_context& c,
                             const char* from, const char* end,
                             leading_timestamp& ts, line_time& t);
/// Within --since/--until where they are given.
bool in_time_range(const scan_plan& plan, const line_time& t);
/// Gives `entry` the stamp that `from` holds for `from_entry` where its time,
/// `t`, is not older than the one `into` holds; true where it did.
bool offer_stamp(scan_results& into, int entry, const scan_results& from,
                 int from_entry, const line_time& t);

/// Where slot i of a table laid out as scan_results.stamps has the rest of
/// a stamp longer than its first part.
inline std::size_t stamp_tail_at(std::size_t tail_part, std::size_t i) {
  return tail_part + i * (any_stamp_room - stamp_head_room);
}

inline bool stamp_has_tail(const char* head) {
  return static_cast<unsigned char>(head[0]) >= stamp_head_room;
}

/// Copies slot i of the table `from` to slot j of `to`, both of slots of
/// `room` bytes laid out as scan_results.stamps, their rest from tail_part.
inline void copy_slot(const char* from, std::size_t i, char* to, std::size_t j,
                      std::size_t room, std::size_t tail_part) {
  const char* head = from + i * stamp_head_room;
  std::memcpy(to + j * stamp_head_room, head, stamp_head_room);
  if (room > stamp_head_room && stamp_has_tail(head))
    std::memcpy(to + stamp_tail_at(tail_part, j),
                from + stamp_tail_at(tail_part, i),
                any_stamp_room - stamp_head_room);
}

/// Slot i of r as one piece of r.stamp_room bytes at `to`: its size, then
/// its characters.
inline void read_slot(const scan_results& r, std::size_t i, char* to) {
  const char* head = r.stamps.data() + i * stamp_head_room;
  std::memcpy(to, head, stamp_head_room);
  if (r.stamp_room > stamp_head_room && stamp_has_tail(head))
    std::memcpy(to + stamp_head_room,
                r.stamps.data() + stamp_tail_at(r.tail_part, i),
                any_stamp_room - stamp_head_room);
}

void clear_results(scan_results& out, const scan_plan& plan);
void set_stamp(scan_results& out, int entry, std::string_view stamp);
/// Gives `entry` the stamp that `from` holds for `from_entry`.
void copy_stamp(scan_results& into, int entry, const scan_results& from,
                int from_entry);
/// Lays the stamps of a later stretch over those of an earlier one.
void add_results(scan_results& into, const scan_results& later);

enum class month_test { no_month, other_month, counts };

/// The month test on a stamp: in auto its leading timestamp's month where
/// it has one, else (and in dos) the second number of a "%d/%d" start,
/// read as the standard formatted input reads it.
month_test test_month(const scan_plan& plan, std::string_view stamp);

/// A line read so far: only what matching needs, never its whole text.
struct line_state {
  bool open = false;        ///< a byte of it was read, a CR perhaps
  bool started = false;     ///< a byte other than CR: the line exists
  bool text_ended = false;  ///< a zero byte ended its text
  std::size_t prefix_size = 0;
  std::array<char, line_start_width> prefix{};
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

/// Gives the stamp of an ended line, whose start end_line gave, where it
/// matches.
/// `begin`, where given, is where the line begins in the stretch, to look
/// back from for its time; elsewhere it has its own or out.clock's.
void match_line_start(const scan_plan& plan, const line_state& ls,
                      std::string_view start, scan_results& out,
                      const char* begin = nullptr);

/// Ends a log line that was fed in pieces and gives its stamp where it
/// matches; the state is fresh again afterwards.
void finish_log_line(const scan_plan& plan, line_state& ls, bool line_end,
                     scan_results& out, const char* begin = nullptr);

/// Matches the whole lines in [begin, end), the last ending at end[-1], up
/// to a Ctrl-Z in them. True when a Ctrl-Z ended the file.
bool scan_region(const scan_plan& plan, const char* begin, const char* end,
                 scan_results& out);
