// Scans one log file: the third line gives the log's first date; every
// later line that holds the modifier gives its stamp, its first 14
// characters, to the first entry in table order whose name it holds, and
// to later entries only where name and modifier lie within the stamp.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"
#include "run_state.h"

/// Scans the file found by the search; prints its own messages.
void scan_log_file(platform& p, run_state& rs, entry_table& table,
                   const found_file& file);

/// Applies one log line (its text up to the first zero byte, line end
/// included) to the entry table.
void match_log_line(const run_state& rs, entry_table& table,
                    std::string_view line);

/// True when text begins with a day number, '/' and a month number, read
/// as "%d/%d" reads them, and the month equals month_to_check.
bool month_matches(std::string_view text, int month_to_check);
