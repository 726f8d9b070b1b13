// The state the phases of a run hand on to each other: the entry table that
// the configuration fills, the scanner updates and the report lists, and
// the run state with the modifier, the month filter and the log details.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "log_timestamp.h"
#include "platform.h"

inline constexpr int max_entries = 1000;
/// A slot holds a text of at most slot_size - 1 characters.
inline constexpr int slot_size = 40;
inline constexpr std::size_t max_name_length = slot_size - 1;
inline constexpr std::size_t max_modifier_length = 40;
/// The leading characters of a matching log line that form its stamp.
inline constexpr std::size_t stamp_width = 14;
/// The leading characters of a log's third line kept as its first date.
inline constexpr std::size_t first_date_width = 15;

inline constexpr const char* not_found = "Not Found";

/// The most of a line a JSON report gives; a longer one is cut there.
inline constexpr std::size_t max_sighting_text = 4096;

/// Where an entry's stamp came from: kept only for a JSON report.
struct sighting {
  std::string file;        ///< the log as opened, "-" for standard input
  std::uint64_t line = 0;  ///< its line number, 1 for the first
  std::string text;        ///< the whole line as read, cut at max_sighting_text
  bool text_truncated = false;
  line_time time;              ///< in auto, where the line has one
  bool has_file_time = false;  ///< the log's modification time, not a stream's
  std::int64_t file_time = 0;  ///< nanoseconds since 1970 UTC
  /// In a merged report: the host whose report gave it.
  std::string host{};
};

struct entry_table {
  std::array<std::string, max_entries> entry_names;
  std::array<std::string, max_entries> entry_results;
  int entry_count = 0;
  /// One per entry, in table order, where the report is JSON; else empty.
  std::vector<sighting> entry_sightings;
  /// In auto, one per entry: its stamp's time, none where it has none.
  std::vector<line_time> entry_times;
};

enum class log_format { dos, auto_detect };

/// A log that could not be opened, or not read to its end.
struct log_failure {
  std::string file;  ///< as opened, as a JSON report names it
  bool opened = false;
  std::string reason;  ///< the system's words
};

/// What the command line's options ask for; the defaults are the original's.
struct run_options {
  bool quiet = false;
  int threads = 0;  ///< 0: QUORVEL_THREADS, else the processors
  file_order order = file_order::usual;
  log_format format = log_format::dos;
  bool format_given = false;  ///< --log-format was on the command line
  bool word = false;
  bool ignore_case = false;
  bool json = false;
  /// Exit 3 where no log was read, or one could not be opened or read, or
  /// the log path could not be entered.
  bool strict = false;
  bool progress = true;  ///< --no-progress turns the progress line off
  /// --merge: log_file names JSON reports to merge, not logs.
  bool merge = false;
  /// --host=NAME: what a JSON report gives as its host; else the system's.
  std::string host;
  bool host_given = false;
  /// --since/--until: no time where not given.
  line_time since;
  line_time until;
};

struct run_state {
  run_options options;
  /// When the run began: the progress line waits a second from here.
  std::chrono::steady_clock::time_point started =
      std::chrono::steady_clock::now();
  std::string modifier;
  bool month_filter = false;
  int month_to_check = 0;  ///< a signed 8-bit value, see work_out_month
  std::string log_path;    ///< as shown: cut from the upper-cased log_file
  std::string first_date;
  bool has_first_date = false;  ///< a log gave first_date, empty or not
  /// The log that gave first_date, named as a sighting's file is.
  std::string first_date_file;
  std::string host;  ///< the host a JSON report says it was made on
  /// A merge: the reports it read, as opened. A merged report lists them
  /// and names each sighting's host.
  bool merged = false;
  std::vector<std::string> merged_from;
  /// The failed logs of the reports merged, each a JSON object with its
  /// host.
  std::vector<std::string> merged_logs_failed;
  /// In auto: the earliest first date by time of the logs that have one.
  bool has_first_time = false;
  line_time first_time;
  std::string first_timed;
  std::string first_timed_file;  ///< the log that gave first_timed
  /// The modification time of first_date_file, in nanoseconds since 1970
  /// UTC; none for a stream. first_timed_file's likewise.
  bool has_first_date_file_time = false;
  std::int64_t first_date_file_time = 0;
  bool has_first_timed_file_time = false;
  std::int64_t first_timed_file_time = 0;
  std::int64_t run_start = 0;  ///< seconds since 1970 UTC
  std::string typed_log_file;   ///< log_file as typed, for the JSON report
  int logs_read = 0;            ///< as the summary counts them
  std::vector<log_failure> logs_failed;  ///< in file order
  bool directory_failed = false;         ///< the log path could not be entered
  /// With the month filter on: a line that the month test looked at had a
  /// month it could read; without one, the run warns that nothing counted.
  bool month_read = false;
  /// In dos, a line that gave a stamp began with a longer timestamp, which
  /// the stamp cut: the logs want --log-format=auto.
  bool timestamp_cut = false;
  /// Set while the report goes to a temporary that replaces out_file at the
  /// end: out_file then still holds what it held before the run.
  bool out_file_known = false;
  file_info out_file;
};
