// The slow, obvious log scanner: every line against every entry with two
// plain substring searches and the cut written out. Only the tests and the
// benchmark link it, to prove the real scanner gives the same results; it
// is never linked into the program.
#pragma once

#include <string_view>

#include "platform.h"
#include "run_state.h"

/// Scans the file found by the search the straightforward way; prints the
/// same messages as the program.
void reference_scan_log_file(platform& p, run_state& rs, entry_table& table,
                             const found_file& file);

/// Applies one log line (its text up to the first zero byte, line end
/// included) to the entry table, with the options -w and -i as
/// rs.options gives them.
void reference_match_log_line(const run_state& rs, entry_table& table,
                              std::string_view line);

/// True when text begins with a day number, '/' and a month number, read
/// as "%d/%d" reads them, and the month equals month_to_check.
bool reference_month_matches(std::string_view text, int month_to_check);
