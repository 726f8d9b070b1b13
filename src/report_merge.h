// Merges JSON reports of one configuration into the report one run over all
// their logs would have written: per entry the sighting that run would have
// kept, the first date it would have shown, the logs counted together. The
// scan is a fold over the logs in their order, so reports of parts of a log
// set fold the same way. The run driver writes the result as any report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json_reader.h"
#include "platform.h"
#include "run_state.h"

/// One report as read back.
struct read_report {
  std::string modifier;
  bool month_filter = false;
  long long month = 0;
  json_value options;  ///< the run's choices, as written
  std::string host;    ///< empty where the report names none
  long long logs_read = 0;
  bool has_first_date = false;
  std::string first_date;
  std::string first_date_file;
  bool has_first_time = false;
  line_time first_time;
  bool has_first_date_file_time = false;
  std::int64_t first_date_file_time = 0;  ///< nanoseconds since 1970 UTC
  std::vector<std::string> names;
  /// One per entry: line 0 where the entry was not found.
  std::vector<sighting> sightings;
  std::vector<std::string> stamps;
  /// Each failed log as JSON, the report's host added where it had none.
  bool has_logs_failed = false;
  std::vector<std::string> logs_failed;
};

/// False where `text` is not a JSON report this program could have written.
bool read_report_text(std::string_view text, read_report& out);

/// True where the report is of the run's configuration: the same modifier,
/// the same names in the same order, the same month filter and options.
bool same_configuration(const read_report& r, const run_state& rs,
                        const entry_table& table);

/// True where a run would keep `later`, read after `before`, over it: with
/// times (auto), the later time; then the log later in the run's order
/// (time order: its modification time, then its name; name order: its
/// name), then the whole path, then the later line. Equal keys go to the
/// one read later.
bool later_sighting(const sighting& later, const sighting& before,
                    const run_options& o, const platform& p);

/// "2026-12-23T11:16:00.123Z" as the reports write a time, into t; false
/// for anything that would not be written back the same.
bool read_utc_text(std::string_view text, line_time& t);

/// Folds a report, read after those before it, into the table and the run
/// state: the winning sightings with their stamps, the first date, the
/// count of logs.
void merge_report(const platform& p, read_report&& r, run_state& rs,
                  entry_table& table);

/// Reads, checks and merges every report `typed` selects (a wildcard, a
/// file, or "-" for standard input), printing as a run prints its logs.
/// Returns how many were merged, or -1 after a message where one could not
/// be read or is not a report of this configuration.
int open_report_set(platform& p, run_state& rs, entry_table& table,
                    const std::string& typed, const std::string& shown);
