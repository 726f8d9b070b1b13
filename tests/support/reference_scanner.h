// The slow, obvious log scanner: every line against every entry with two
// plain substring searches and the cut written out. Only the tests and the
// benchmark link it, to prove the real scanner gives the same results; it
// is never linked into the program.
#pragma once

#include <string_view>

#include "platform.h"
#include "run_state.h"

/// Scans the file found by the search the straightforward way; prints the
/// same messages as the program. For a JSON report the sightings name the
/// file by its path.
void reference_scan_log_file(platform& p, run_state& rs, entry_table& table,
                             const found_file& file);

/// Applies one log line (its text up to the first zero byte, line end
/// included) to the entry table, with the options -w and -i as rs.options
/// gives them; notes in rs.month_read a month read. For a JSON report an
/// entry given the line's stamp is also given `where` it was seen.
/// In auto, `when` is the line's time (its own or inherited): an entry
/// keeps the newest stamp, of equal times the later, and --since/--until
/// leave out the lines outside them.
void reference_match_log_line(run_state& rs, entry_table& table,
                              std::string_view line,
                              const sighting& where = {},
                              const line_time& when = {});

/// The month of a text that begins with a day number, '/' and a month
/// number, read as "%d/%d" reads them; false where it does not.
bool reference_read_month(std::string_view text, long long& month);

/// The width and month of the timestamp a line starts with, in the forms
/// of --log-format=auto; false where it starts with none.
bool reference_timestamp(std::string_view line, std::size_t& width, int& month);

/// The time of a line's leading timestamp in auto, read with the C
/// library's calendar; `reference` (seconds) gives a syslog stamp its year.
/// False where the line has no leading timestamp; `t` is no time where it
/// has one of a date that does not exist.
bool reference_time(std::string_view line, std::int64_t reference,
                    line_time& t);
