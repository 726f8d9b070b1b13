// Writes the report: a header naming the log pattern and the first date,
// one line per entry with its result, echoed to the screen, and a closing
// line; or, with --json, the document json_report.h makes, echoed alike.
#pragma once

#include <string>

#include "platform.h"
#include "run_state.h"

/// The report's text, or its JSON document where the options ask for one;
/// each entry's line echoed to the screen either way.
std::string report_text(platform& p, const std::string& log_file,
                        const run_state& rs, const entry_table& table);

/// Writes the report to the open out_file handle and closes it. False when a
/// write, the flush or the close failed; the caller reports it.
bool write_report(platform& p, int out_handle, const std::string& log_file,
                  const run_state& rs, const entry_table& table);

/// Every text report begins with this text; a file that begins neither so
/// nor as a JSON report is never overwritten.
inline constexpr const char* report_header =
    "Quorvel created this file, based on the logfile: ";

/// True for out_file while it waits to be replaced. The original emptied it
/// before reading anything, so reading it, as a log or as the configuration,
/// must find it empty.
inline bool is_out_file(const run_state& rs, const file_info& f) {
  return rs.out_file_known && is_same_file(f, rs.out_file);
}
