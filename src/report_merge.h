// Merges JSON reports of one configuration into the report one run over all
// their logs would have written: per entry the sighting that run would have
// kept, the first date it would have shown, the logs counted together. The
// scan is a fold over the logs in their order, so reports of parts of a log
// set fold the same way. The run driver writes the result as any report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "run_state.h"

/// One report as read back.
struct read_report {
  std::string modifier;
  bool month_filter = false;
  long long month = 0;
  std::string host;  ///< empty where the report names none
  long long logs_read = 0;
  bool has_first_date = false;
  std::string first_date;
  std::string first_date_file;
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
/// the same names in the same order, the same month filter.
bool same_configuration(const read_report& r, const run_state& rs,
                        const entry_table& table);

/// True where a run would keep `later`, read after `earlier`, over it: its
/// file comes later in the run's order, or the file is the same and its
/// line is later. Equal keys go to the one read later.
bool later_sighting(const sighting& later, const sighting& earlier,
                    file_order order, const platform& p);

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
