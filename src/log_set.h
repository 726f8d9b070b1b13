// Turns the log_file pattern into the files to scan: derives and enters the
// log path, searches for the matching files, scans them and prints what
// each gave, in the order of the search.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"
#include "run_state.h"
#include "scan_pool.h"

/// True for "-", the log (or report) that is standard input.
bool names_standard_input(std::string_view typed);

/// The log path: the pattern up to its last separator, where that is not
/// its first character; "." for a pattern with no separator and no drive;
/// otherwise the whole pattern.
std::string cut_log_path(const std::string& pattern, const platform& p);

/// How many threads scan: `asked` (the -j option, 0 if not given) where it
/// is positive, else `setting` (the QUORVEL_THREADS variable, or nullptr)
/// where it is a positive number, else as many as the processors the
/// process may use, up to where more stop paying. Either is capped at 64.
int scan_thread_count(const char* setting, int processors, int asked = 0);

/// Scans the files in order, applies what each gave and prints its lines;
/// returns how many there were, those that failed to open included. For a
/// JSON report a log is named `typed_directory` and its name, "-" for
/// standard input.
int scan_log_set(platform& p, run_state& rs, entry_table& table,
                 const file_list& files, const scan_settings& settings,
                 const log_source& source = platform_source(),
                 const std::string& typed_directory = "");

/// The i-th file as a JSON report names it: `typed_directory` and its
/// name, "-" for standard input.
std::string typed_name(const file_list& files, std::size_t i,
                       const std::string& typed_directory);

/// What a JSON report names the logs with: log_file up to its last
/// separator, or its drive, as typed.
std::string typed_log_directory(const std::string& typed, const platform& p);

/// The one file a stream is (see is_stream), named from where the run
/// started.
file_list stream_list(platform& p, const std::string& typed);

/// True when log_file is one stream rather than a pattern: "-" (standard
/// input), or a name without wildcards of something that is neither a
/// regular file nor a directory (a FIFO, a device, a pipe's name).
bool is_stream(platform& p, const std::string& typed);

/// Scans every file the pattern selects; returns how many were found, those
/// that failed to open included, or -1 when the directory could not be
/// read to its end: then nothing is scanned. `typed` goes to the file system,
/// `shown` (the upper-cased form) into the messages.
int open_log_set(platform& p, run_state& rs, entry_table& table,
                 const std::string& typed, const std::string& shown);
